#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sortbay.hpp"
#include "support/storage_fixture.hpp"

namespace sortbay {
namespace {

using RunLogFile = StorageTest;

RunLog sample_log() {
    return RunLog{
        .time = 1'700'000'000,
        .entries =
            {
                Entry{"/home/u/Downloads/a.pdf", "/home/u/Downloads/Documents/a.pdf", "Documents", false},
                Entry{"/home/u/Downloads/setup.exe", std::nullopt, "Recycle old installers", false},
                Entry{"/home/u/Downloads/\"odd\\name\".zip", "/home/u/Downloads/Archives/x (1).zip", "Archives",
                      true},
            },
    };
}

TEST_F(RunLogFile, PathIsLastRunJsonInTheDataFolder) {
    EXPECT_EQ(run_log_path(), data_home() / "Sortbay" / "last_run.json");
    EXPECT_FALSE(std::filesystem::exists(data_home()));
}

TEST_F(RunLogFile, SavedLogLoadsBackEqual) {
    save_run_log(sample_log());
    EXPECT_EQ(load_run_log(), sample_log());
}

TEST_F(RunLogFile, EmptyListIsWrittenAsBracketsAndReadsAsALog) {
    save_run_log(RunLog{.time = 5, .entries = {}});
    EXPECT_EQ(read_text(run_log_path()), "{\n  \"time\": 5,\n  \"entries\": []\n}");
    EXPECT_EQ(load_run_log(), (RunLog{.time = 5, .entries = {}}));
}

TEST_F(RunLogFile, WrittenInThePrettyLayoutByteForByte) {
    save_run_log(RunLog{
        .time = 42,
        .entries = {Entry{"/d/a.txt", "/d/Documents/a.txt", "Docs", true}, Entry{"/d/b.exe", std::nullopt, "Old", false}},
    });
    EXPECT_EQ(read_text(run_log_path()),
              "{\n"
              "  \"time\": 42,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"original\": \"/d/a.txt\",\n"
              "      \"moved_to\": \"/d/Documents/a.txt\",\n"
              "      \"rule\": \"Docs\",\n"
              "      \"restored\": true\n"
              "    },\n"
              "    {\n"
              "      \"original\": \"/d/b.exe\",\n"
              "      \"moved_to\": null,\n"
              "      \"rule\": \"Old\",\n"
              "      \"restored\": false\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST_F(RunLogFile, PathThatIsNotUtf8LeavesTheOldFileByteForByte) {
    save_run_log(sample_log());
    const std::string before = read_text(run_log_path());

    RunLog bad = sample_log();
    bad.entries[1].moved_to = "/home/u/Downloads/Media/\xff\xfe.mp3";
    save_run_log(bad);

    EXPECT_EQ(read_text(run_log_path()), before);
    EXPECT_EQ(names_in(run_log_path().parent_path()), std::vector<std::string>{"last_run.json"});
}

TEST_F(RunLogFile, PathThatIsNotUtf8WritesNoFileWhereThereWasNone) {
    save_run_log(RunLog{.time = 1, .entries = {Entry{"/d/\x80", std::nullopt, "r", false}}});
    EXPECT_FALSE(std::filesystem::exists(run_log_path()));
}

TEST_F(RunLogFile, SaveCreatesMissingParentFolders) {
    setenv("XDG_DATA_HOME", (root() / "deep" / "er").c_str(), 1);
    save_run_log(sample_log());
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / "deep" / "er" / "Sortbay" / "last_run.json"));
}

TEST_F(RunLogFile, LogPathThatIsAFolderReadsAsNoLogAndSaveKeepsIt) {
    std::filesystem::create_directories(run_log_path() / "inside");
    EXPECT_EQ(load_run_log(), std::nullopt);
    save_run_log(sample_log());
    EXPECT_TRUE(std::filesystem::is_directory(run_log_path() / "inside"));
    EXPECT_EQ(names_in(run_log_path().parent_path()), std::vector<std::string>{"last_run.json"});
}

TEST_F(RunLogFile, HugeSparseFileReadsAsNoLog) {
    save_run_log(sample_log());
    std::filesystem::resize_file(run_log_path(), std::uintmax_t{1} << 40);
    EXPECT_EQ(load_run_log(), std::nullopt);
}

TEST_F(RunLogFile, RuleNameMayHoldANul) {
    RunLog log = sample_log();
    log.entries[0].rule = std::string("a\0b", 3);
    save_run_log(log);
    EXPECT_EQ(load_run_log(), log) << "a name is only text";
}

struct ReadCase {
    std::string name;
    std::string text;
    std::optional<RunLog> expected;
};

void PrintTo(const ReadCase& read_case, std::ostream* out) {
    *out << read_case.name;
}

const Entry MOVED{"/d/a", "/d/S/a", "r", false};
const Entry TRASHED{"/d/a", std::nullopt, "r", false};

RunLog log_of(std::uint64_t time, std::vector<Entry> entries) {
    return RunLog{.time = time, .entries = std::move(entries)};
}

class RunLogReading : public StorageTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RunLogReading, GivesTheExpectedLogOrNone) {
    write_text(run_log_path(), GetParam().text);
    EXPECT_EQ(load_run_log(), GetParam().expected);
}

const char* const ONE = R"({"original": "/d/a", "moved_to": "/d/S/a", "rule": "r"})";

std::string with_entry(const std::string& entry) {
    return R"({"time": 1, "entries": [)" + entry + "]}";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RunLogReading,
    ::testing::Values(
        ReadCase{"ObjectForm", with_entry(ONE), log_of(1, {MOVED})},
        ReadCase{"MembersInAnyOrder", R"({"entries": [{"rule": "r", "moved_to": "/d/S/a", "original": "/d/a"}], "time": 1})",
                 log_of(1, {MOVED})},
        ReadCase{"ArrayForm", R"([1, [["/d/a", "/d/S/a", "r"]]])", log_of(1, {MOVED})},
        ReadCase{"FourElementEntry", R"([1, [["/d/a", null, "r", true]]])",
                 log_of(1, {Entry{"/d/a", std::nullopt, "r", true}})},
        ReadCase{"MovedToNull", with_entry(R"({"original": "/d/a", "moved_to": null, "rule": "r"})"),
                 log_of(1, {TRASHED})},
        ReadCase{"MovedToMissing", with_entry(R"({"original": "/d/a", "rule": "r"})"), log_of(1, {TRASHED})},
        ReadCase{"UnknownKeysAtBothLevelsSkipped",
                 R"({"Time": "x", "time": 1, "extra": {"a": [1, {"b": null}], "c": -2.5e3},
                     "entries": [{"original": "/d/a", "rule": "r", "moved_to": "/d/S/a", "RULE": [], "x": {}}]})",
                 log_of(1, {MOVED})},
        ReadCase{"LargestTime", R"({"time": 18446744073709551615, "entries": []})",
                 log_of(18446744073709551615u, {})},
        ReadCase{"TrailingBlanksAndLineBreaks", "{\"time\": 1, \"entries\": []}\r\n \t\n", log_of(1, {})},
        ReadCase{"EscapedSurrogatePair", with_entry(R"({"original": "/d/\ud83d\ude00", "rule": "r"})"),
                 log_of(1, {Entry{"/d/\U0001F600", std::nullopt, "r", false}})},
        ReadCase{"NumbersBeyondADoubleSkipped",
                 R"({"x": [1e999, -1e999, )" + std::string(400, '9') + R"(], "time": 1, "entries": []})",
                 log_of(1, {})},
        ReadCase{"NumberLikeTextInStringsKept",
                 with_entry(R"({"original": "/d/\"1e999", "rule": "2e999", "x": 3e999})"),
                 log_of(1, {Entry{"/d/\"1e999", std::nullopt, "2e999", false}})}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Faults, RunLogReading,
    ::testing::Values(
        ReadCase{"EmptyFile", "", std::nullopt}, ReadCase{"OnlyWhitespace", " \n\t ", std::nullopt},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"time\": 1, \"entries\": []}", std::nullopt},
        ReadCase{"CutOff", R"({"time": 1, "entries": [{"original": "/d/a", "ru)", std::nullopt},
        ReadCase{"TextAfterTheValue", R"({"time": 1, "entries": []} x)", std::nullopt},
        ReadCase{"SecondValue", R"({"time": 1, "entries": []} {})", std::nullopt},
        ReadCase{"NotUtf8InASkippedValue", "{\"time\": 1, \"entries\": [], \"x\": \"\xC3\x28\"}", std::nullopt},
        ReadCase{"NoTime", R"({"entries": []})", std::nullopt},
        ReadCase{"NoEntries", R"({"time": 1})", std::nullopt},
        ReadCase{"TimeTwice", R"({"time": 1, "entries": [], "time": 1})", std::nullopt},
        ReadCase{"MovedToTwiceBothNull",
                 with_entry(R"({"original": "/d/a", "moved_to": null, "moved_to": null, "rule": "r"})"), std::nullopt},
        ReadCase{"RepeatedKeyInASkippedObject", R"({"time": 1, "entries": [], "x": {"a": 1, "a": 1}})",
                 std::nullopt},
        ReadCase{"NegativeTime", R"({"time": -1, "entries": []})", std::nullopt},
        ReadCase{"NegativeZeroTime", R"({"time": -0, "entries": []})", std::nullopt},
        ReadCase{"TimeWithFraction", R"({"time": 1.0, "entries": []})", std::nullopt},
        ReadCase{"TimeWithExponent", R"({"time": 1e3, "entries": []})", std::nullopt},
        ReadCase{"TimeInQuotes", R"({"time": "1", "entries": []})", std::nullopt},
        ReadCase{"TimeBeyond64Bits", R"({"time": 18446744073709551616, "entries": []})", std::nullopt},
        ReadCase{"ThreeElementLog", R"([1, [], 2])", std::nullopt},
        ReadCase{"OneElementLog", R"([1])", std::nullopt},
        ReadCase{"TwoElementEntry", R"([1, [["/d/a", null]]])", std::nullopt},
        ReadCase{"FiveElementEntry", R"([1, [["/d/a", null, "r", false, 0]]])", std::nullopt},
        ReadCase{"EntryWithoutOriginal", with_entry(R"({"moved_to": null, "rule": "r"})"), std::nullopt},
        ReadCase{"EntryWithoutRule", with_entry(R"({"original": "/d/a"})"), std::nullopt},
        ReadCase{"RestoredNull", with_entry(R"({"original": "/d/a", "rule": "r", "restored": null})"), std::nullopt},
        ReadCase{"MovedToNumber", with_entry(R"({"original": "/d/a", "moved_to": 3, "rule": "r"})"), std::nullopt},
        ReadCase{"EntryAsString", with_entry(R"("/d/a")"), std::nullopt},
        ReadCase{"EntriesNotAnArray", R"({"time": 1, "entries": {}})", std::nullopt},
        ReadCase{"TopLevelNumber", "1", std::nullopt},
        ReadCase{"TrailingComma", R"({"time": 1, "entries": [],})", std::nullopt},
        ReadCase{"Comment", "{\"time\": 1, /* c */ \"entries\": []}", std::nullopt},
        ReadCase{"LoneHighSurrogate", with_entry(R"({"original": "/d/\ud800", "rule": "r"})"), std::nullopt},
        ReadCase{"LoneLowSurrogate", with_entry(R"({"original": "/d/a", "rule": "\udc00"})"), std::nullopt},
        ReadCase{"SurrogatesReversed", with_entry(R"({"original": "/d/\ude00\ud83d", "rule": "r"})"),
                 std::nullopt},
        ReadCase{"RawNulAndGarbageAfterTheValue",
                 R"({"time": 1, "entries": []})" + std::string(1, '\0') + "}{garbage", std::nullopt},
        ReadCase{"ZeroFilledTail", R"({"time": 1, "entries": []})" + std::string(4096, '\0'), std::nullopt},
        ReadCase{"NulInOriginal", with_entry(R"({"original": "/d/a\u0000/etc/passwd", "rule": "r"})"),
                 std::nullopt},
        ReadCase{"NulInMovedTo", with_entry(R"({"original": "/d/a", "moved_to": "/d/S/a\u0000b", "rule": "r"})"),
                 std::nullopt},
        ReadCase{"TimeBeyondADouble", R"({"time": 1e999, "entries": []})", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sortbay
