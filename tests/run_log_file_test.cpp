/*
 * Checks how the run log in the data folder is saved, read back and recovered after a run that was
 * cut off. save_run_log and load_run_log must round-trip byte for byte in a fixed pretty layout,
 * with paths that are not UTF-8 kept as percent-escaped bytes beside readable text. save_run_plan
 * writes a plan holding file identities and keeps the log it replaces beside it as
 * last_run.before.json, and save_putting_back writes an undo in progress. load_run_log then reads
 * either one as what the interrupted run actually did, judged by where the files are now.
 * Parameterised tables pin down which texts the reader accepts and which it refuses as no log at
 * all.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "sortbay.hpp"
#include "store/json_file.hpp"
#include "support/files.hpp"
#include "support/storage_fixture.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

using RunLogFile = StorageTest;

// MOVED and TRASHED share an original; a trashed file has no moved_to.
const Entry MOVED{"/d/a", "/d/S/a", "r", false};
const Entry TRASHED{"/d/a", std::nullopt, "r", false};

RunLog log_of(std::uint64_t time, std::vector<Entry> entries) {
    return RunLog{.time = time, .entries = std::move(entries)};
}


// The third name holds a quote and a backslash, and its destination is a numbered name; it is the
// one entry marked restored.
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

// The path is worked out without creating anything, since the data home still does not exist
// afterwards.
TEST_F(RunLogFile, PathIsLastRunJsonInTheDataFolder) {
    EXPECT_EQ(run_log_path(), data_home() / "Sortbay" / "last_run.json");
    EXPECT_FALSE(std::filesystem::exists(data_home()));
}

TEST_F(RunLogFile, SavedLogLoadsBackEqual) {
    // The sample has a move, a trash and a restored entry with an awkward name, so equality checks
    // that each field survives.
    save_run_log(sample_log());
    EXPECT_EQ(load_run_log(), sample_log());
}

TEST_F(RunLogFile, EmptyListIsWrittenAsBracketsAndReadsAsALog) {
    save_run_log(RunLog{.time = 5, .entries = {}});
    // An empty list is written as "[]" on one line, with no newline after the closing brace.
    EXPECT_EQ(read_text(run_log_path()), "{\n  \"time\": 5,\n  \"entries\": []\n}");
    EXPECT_EQ(load_run_log(), (RunLog{.time = 5, .entries = {}}));
}

TEST_F(RunLogFile, WrittenInThePrettyLayoutByteForByte) {
    save_run_log(RunLog{
        .time = 42,
        .entries = {Entry{"/d/a.txt", "/d/Documents/a.txt", "Docs", true}, Entry{"/d/b.exe", std::nullopt, "Old", false}},
    });
    // Two-space indentation, members in the order original, moved_to, rule, restored, null for a
    // trashed file, and no newline at the end of the file.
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

TEST_F(RunLogFile, APathThatIsNotUtf8IsWrittenAsTextAndByteForByte) {
    const RunLog log{.time = 1, .entries = {Entry{"/d/caf\xe9 100%.txt", std::nullopt, "r", false}}};
    ASSERT_TRUE(save_run_log(log));
    // The byte that is not UTF-8 is replaced in original by readable text and kept exactly in
    // original_bytes as a percent escape, where the literal percent sign becomes %25. Loading
    // takes the path from original_bytes, so the log comes back equal.
    EXPECT_EQ(read_text(run_log_path()),
              "{\n"
              "  \"time\": 1,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"original\": \"/d/caf\xEF\xBF\xBD 100%.txt\",\n"
              "      \"original_bytes\": \"/d/caf%E9 100%25.txt\",\n"
              "      \"moved_to\": null,\n"
              "      \"rule\": \"r\",\n"
              "      \"restored\": false\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(load_run_log(), log);
}

TEST_F(RunLogFile, TodaysLogsLoadUnchangedAndAreWrittenBackByteForByte) {
    // The fixture from the source tree is a log as the program writes it. It must load to exactly
    // these entries, including relative paths, a rule name with quotes and names with control
    // characters, and saving it again must reproduce every byte.
    const std::string written_before = read_text(std::filesystem::path(SORTBAY_SOURCE_DIR) / "tests/fixtures/last_run.json");
    ASSERT_FALSE(written_before.empty());
    write_text(run_log_path(), written_before);
    const std::string home = "/home/anna/Downloads/";
    const std::string odd = "\"quoted\" back\\slash\ttab\nline\x01\x1f\x7f";
    const RunLog expected{
        .time = 1765500000,
        .entries =
            {
                Entry{home + "Quarterly report.pdf", home + "Documents/Quarterly report.pdf", "Documents", false},
                Entry{home + "Ελληνικά — 日本語 😀.jpg", home + "Pictures/2024/Ελληνικά — 日本語 😀.jpg", "Images", true},
                Entry{home + "setup-1.2.exe", std::nullopt, "Recycle old installers", false},
                Entry{home + odd + ".txt", home + "Documents/" + odd + " (1).txt", "Documents", false},
                Entry{"Downloads/relative.zip", "Downloads/Archives/relative.zip", "Archives \"zipped\"", false},
                Entry{home + "100% done.mp3", home + "Media/100% done.mp3", "Video and audio", false},
            },
    };
    const std::optional<RunLog> loaded = load_run_log();
    // The comparison comes before the ASSERT so that a mismatch is reported with both logs; the
    // rewrite then uses the loaded log, not the expected one.
    EXPECT_EQ(loaded, expected);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_run_log(*loaded));
    EXPECT_EQ(read_text(run_log_path()), written_before);
}

TEST_F(RunLogFile, ALogAboveTheOldReadBoundLoads) {
    // What a run of a million files writes, in size: padding between the tokens keeps the
    // memory the test needs small.
    const std::string head = R"({"time": 3, "entries": [{"original": "/d/a", "moved_to": "/d/S/a", "rule": "r"}])";
    {
        std::filesystem::create_directories(run_log_path().parent_path());
        std::ofstream out(run_log_path(), std::ios::binary);
        out << head;
        // 300 blocks of 1 MiB of spaces put the closing brace about 300 MiB into the file; the
        // file is removed at the end to free the disk space.
        const std::string blanks(1 << 20, ' ');
        for (int mib = 0; mib < 300; ++mib) {
            out << blanks;
        }
        out << "}\n";
    }
    EXPECT_EQ(load_run_log(), log_of(3, {MOVED}));
    std::filesystem::remove(run_log_path());
}

TEST_F(RunLogFile, AMillionEntriesLoadWholeOrNotAtAll) {
    std::string text = R"({"time": 1, "entries": [)";
    // A million entries in the array form, all of which must load, with the last one equal to
    // MOVED.
    for (int index = 0; index < 1'000'000; ++index) {
        text += index == 0 ? R"(["/d/a", "/d/S/a", "r"])" : R"(, ["/d/a", "/d/S/a", "r"])";
    }
    write_text(run_log_path(), text + "]}");
    const std::optional<RunLog> loaded = load_run_log();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries.size(), 1'000'000u);
    EXPECT_EQ(loaded->entries.back(), MOVED);

    // The same text without its closing "]}" must give no log at all, not the entries read so far.
    write_text(run_log_path(), text);
    EXPECT_EQ(load_run_log(), std::nullopt) << "cut off before its end";
}

// A plan left by a run that was cut off, read after a restart that kept the files' device
// number, or after one that numbered the file system anew (btrfs subvolumes, FUSE).
class PlanLeftByARunCutOff : public StorageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlanLeftByARunCutOff, ReadsAsWhatThatRunDid) {
    const std::filesystem::path d = home() / "d";
    std::filesystem::create_directories(d / "S");
    const std::vector<std::string> names = {"a", "b", "c", "e", "f", "g", "h", "i", "j"};
    for (const std::string& name : names) {
        write_text(d / name, name);
    }
    write_text(d / "S" / "a", "the user's own a");
    RunLog planned{.time = 5, .entries = {}};
    std::vector<std::optional<FileId>> files;
    for (const std::string& name : names) {
        const bool trashed = name == "c" || name == "h";
        planned.entries.push_back(Entry{d / name, trashed ? std::nullopt : std::optional<LogPath>(d / "S" / name), "r"});
        files.push_back(regular_file_id(d / name));
        ASSERT_TRUE(files.back());
        // With the parameter set, every recorded device number is one off, so the files must be
        // found without relying on it.
        if (GetParam()) {
            files.back()->device += 1;
        }
    }
    ASSERT_TRUE(save_run_plan(planned, files, std::nullopt));

    // Cut off after these: a got a numbered name, c went to the trash, e moved as planned.
    // f was moved and then saved by an editor that writes a new file; g was moved and put
    // elsewhere by the user, who saved a file of his own under its planned name: both names
    // were free when the run planned them. i was moved and then deleted, and a link took
    // j's name. b and h were never reached.
    std::filesystem::rename(d / "a", d / "S" / "a (1)");
    std::filesystem::remove(d / "c");
    std::filesystem::rename(d / "e", d / "S" / "e");
    std::filesystem::rename(d / "f", d / "S" / "f");
    write_text(d / "S" / ".f.swp", "f, edited");
    std::filesystem::rename(d / "S" / ".f.swp", d / "S" / "f");
    std::filesystem::rename(d / "g", home() / "g");
    write_text(d / "S" / "g", "the user's own g");
    std::filesystem::remove(d / "i");
    std::filesystem::remove(d / "j");
    std::filesystem::create_symlink(home() / "g", d / "S" / "j");

    // Only entries the run is shown to have carried out come back: a under the numbered name it
    // was found at, c because its original is gone, e, and f and g under their planned names. b
    // and h are still at their originals, i is gone from both places, and j's name holds only a
    // link, so all four are left out.
    EXPECT_EQ(load_run_log(),
              (RunLog{.time = 5,
                      .entries = {Entry{d / "a", d / "S" / "a (1)", "r"}, Entry{d / "c", std::nullopt, "r"},
                                  Entry{d / "e", d / "S" / "e", "r"}, Entry{d / "f", d / "S" / "f", "r"},
                                  Entry{d / "g", d / "S" / "g", "r"}}}));
}

INSTANTIATE_TEST_SUITE_P(Restarts, PlanLeftByARunCutOff, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "DeviceNumberedAnew" : "SameDeviceNumber");
});

// A plan carries the last run before it; what it reads as depends on whether the run
// handled any file before it was cut off.
struct PlanWithPreviousCase {
    std::string name;
    bool previous;  // a last run before this one
    bool handled;   // the run moved its file before it was cut off
    bool kept_log_replaced = false;  // the file kept beside the plan, written anew since
};

void PrintTo(const PlanWithPreviousCase& c, std::ostream* out) {
    *out << c.name;
}

class PlanWithPrevious : public StorageTest, public ::testing::WithParamInterface<PlanWithPreviousCase> {};

TEST_P(PlanWithPrevious, ReadsAsThisRunOnceItHandledAFileElseAsTheRunBefore) {
    const PlanWithPreviousCase& c = GetParam();
    const std::filesystem::path d = home() / "d";
    write_text(d / "a", "a");
    const RunLog earlier{.time = 3,
                         .entries = {Entry{d / "old", d / "S" / "old", "r", true}, Entry{d / "x", std::nullopt, "t"}}};
    const RunLog planned{.time = 5, .entries = {Entry{d / "a", d / "S" / "a", "r"}}};
    const std::vector<std::optional<FileId>> files = {regular_file_id(d / "a")};
    if (c.previous) {
        ASSERT_TRUE(save_run_log(earlier));
    }
    // The plan is handed the current log's bytes, so it can stand for that log until a file is
    // handled.
    ASSERT_TRUE(save_run_plan(planned, files, read_run_log_bytes()));
    if (c.handled) {
        std::filesystem::create_directories(d / "S");
        std::filesystem::rename(d / "a", d / "S" / "a");
    }
    const std::filesystem::path kept = run_log_path().parent_path() / "last_run.before.json";
    if (c.kept_log_replaced) {
        // Writing the same text as a new file keeps the bytes but gives the kept log a new
        // identity.
        const std::string text = read_text(kept);
        std::filesystem::remove(kept);
        write_text(kept, text);
    }

    // A handled file makes the plan the log. Otherwise the kept log stands only if it is still the
    // file the plan recorded, so the rewritten copy with the same text gives no log.
    const std::optional<RunLog> expected = c.handled                       ? std::optional<RunLog>(planned)
                                           : c.previous && !c.kept_log_replaced ? std::optional<RunLog>(earlier)
                                                                                : std::nullopt;
    EXPECT_EQ(load_run_log(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanWithPrevious,
    ::testing::Values(PlanWithPreviousCase{"NothingHandledGivesTheRunBefore", true, false},
                      PlanWithPreviousCase{"NothingHandledAndNoRunBeforeGivesNoLog", false, false},
                      PlanWithPreviousCase{"AFileHandledGivesThisRun", true, true},
                      PlanWithPreviousCase{"NothingHandledAndTheKeptLogReplacedGivesNoLog", true, false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(RunLogFile, APlanKeepsTheLogItReplacesBesideItUntilTheRunEnds) {
    const RunLog earlier{.time = 3, .entries = {Entry{"/d/old", std::nullopt, "t"}}};
    ASSERT_TRUE(save_run_log(earlier));
    const std::optional<FileId> log_file = regular_file_id(run_log_path());
    const std::optional<std::string> bytes = read_run_log_bytes();
    const RunLog planned{.time = 5, .entries = {Entry{"/d/a", "/d/S/a", "r"}}};
    // The identity 1, 2, 3 is not that of any real file, and nothing is at /d/S/a, so the plan
    // shows no handled file.
    const std::vector<std::optional<FileId>> files = {FileId{.device = 1, .inode = 2, .stamp = 3}};

    ASSERT_TRUE(save_run_plan(planned, files, bytes));

    const std::filesystem::path kept = run_log_path().parent_path() / "last_run.before.json";
    EXPECT_EQ(regular_file_id(kept), log_file) << "the same file under a second name";
    // The plan lists planned entries with each file's device, inode and stamp, and records the
    // kept log's inode and stamp for the reader to compare with the file under
    // last_run.before.json.
    EXPECT_EQ(read_text(run_log_path()),
              "{\n"
              "  \"time\": 5,\n"
              "  \"planned\": [\n"
              "    {\n"
              "      \"original\": \"/d/a\",\n"
              "      \"moved_to\": \"/d/S/a\",\n"
              "      \"rule\": \"r\",\n"
              "      \"restored\": false,\n"
              "      \"device\": 1,\n"
              "      \"inode\": 2,\n"
              "      \"stamp\": 3\n"
              "    }\n"
              "  ],\n"
              "  \"previous_inode\": " + std::to_string(log_file->inode) + ",\n"
              "  \"previous_stamp\": " + std::to_string(log_file->stamp) + "\n"
              "}");
    EXPECT_EQ(load_run_log(), earlier) << "the plan's file is not where it was planned to go";

    // Putting the earlier bytes back and dropping the kept copy ends the run as if no plan had
    // been made.
    ASSERT_TRUE(restore_run_log(bytes));
    drop_kept_log();
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(load_run_log(), earlier);
}

// Runs killed one after another before their first move: each plan keeps what the one
// before it stands for, and the last run is still the first one.
TEST_F(RunLogFile, RunsKilledBeforeTheirFirstMoveOneAfterAnotherLeaveTheLogBeforeThem) {
    const std::filesystem::path d = home() / "d";
    write_text(d / "a", "a");
    const RunLog earlier{.time = 3, .entries = {Entry{d / "old", d / "S" / "old", "r"}}};
    ASSERT_TRUE(save_run_log(earlier));
    const RunLog planned{.time = 5, .entries = {Entry{d / "a", d / "S" / "a", "r"}}};
    const std::vector<std::optional<FileId>> files = {regular_file_id(d / "a")};
    for (int run = 0; run < 3; ++run) {
        // From the second round on, the bytes handed over are those of the previous plan, yet each
        // load still gives the first log.
        ASSERT_TRUE(save_run_plan(planned, files, read_run_log_bytes()));
        EXPECT_EQ(load_run_log(), earlier) << run;
    }
}

// The log as an undo left it when it was cut off part-way: the files it was about to put
// back are told apart by where they are now.
TEST_F(RunLogFile, AnUndoCutOffReadsWithTheFilesItPutBackRestored) {
    const std::filesystem::path d = home() / "d";
    std::vector<Entry> entries;
    std::vector<std::optional<FileId>> files;
    // Every entry except the trashed one and "earlier", which is already marked restored, gets a
    // file in S and that file's identity; those two get none.
    for (const char* name : {"back", "numbered", "waiting", "gone", "replaced", "edited", "earlier", "trashed"}) {
        const bool trashed = std::string_view(name) == "trashed";
        entries.push_back(Entry{d / name, trashed ? std::nullopt : std::optional<LogPath>(d / "S" / name), "r",
                                std::string_view(name) == "earlier"});
        if (!trashed && std::string_view(name) != "earlier") {
            write_text(d / "S" / name, name);
            files.push_back(regular_file_id(d / "S" / name));
        } else {
            files.push_back(std::nullopt);
        }
    }
    const RunLog log{.time = 5, .entries = entries};
    ASSERT_TRUE(save_putting_back(log, files));

    // Put back before the cut-off: "back"; "numbered", beside a file that took its name;
    // "replaced", whose name in S the user has since given to a file of his own. Not yet:
    // "waiting"; "edited", which the user saved in S with an editor that writes a new
    // file. "gone" was deleted.
    std::filesystem::rename(d / "S" / "back", d / "back");
    write_text(d / "numbered", "a newer download");
    std::filesystem::rename(d / "S" / "numbered", d / "numbered (1)");
    std::filesystem::remove(d / "S" / "gone");
    std::filesystem::rename(d / "S" / "replaced", d / "replaced");
    write_text(d / "S" / "replaced", "the user's own");
    write_text(d / "S" / ".edited.swp", "edited");
    std::filesystem::rename(d / "S" / ".edited.swp", d / "S" / "edited");

    const std::optional<RunLog> loaded = load_run_log();
    ASSERT_TRUE(loaded);
    std::vector<bool> restored;
    for (const Entry& entry : loaded->entries) {
        restored.push_back(entry.restored);
    }
    // back, numbered and replaced were put back and are found by identity, even under a numbered
    // name or with another file in S, and earlier keeps its mark. waiting and edited still have a
    // file in S, gone is nowhere, and the trashed entry is never marked.
    EXPECT_EQ(restored, (std::vector<bool>{true, true, false, false, true, false, true, false}));
    RunLog unmarked = *loaded;
    for (std::size_t index = 0; index < unmarked.entries.size(); ++index) {
        unmarked.entries[index].restored = log.entries[index].restored;
    }
    EXPECT_EQ(unmarked, log) << "only the flags are settled";
}

// 32 MB of {"a": in an unknown member: the reading stops at the nesting bound instead of
// keeping every level and its keys (some 900 MB), in a child whose memory is bounded.
TEST_F(RunLogFile, ADeeplyNestedUnknownMemberIsRefusedWithinLittleMemory) {
    write_text(run_log_path(), R"({"time": 1, "entries": [], "x": )" + deeply_nested_value(32u << 20) + "}");
    // The load runs in a child process limited to 128 MiB: its exit code is 1 for a log, 0 for
    // none, and OUT_OF_MEMORY if the limit was hit.
    const int loaded =
        test::exit_code_within_memory(std::uint64_t{128} << 20, [] { return load_run_log() ? 1 : 0; });
    EXPECT_EQ(loaded, 0) << (loaded == test::OUT_OF_MEMORY ? "ran out of memory" : "");
}

TEST_F(RunLogFile, SaveCreatesMissingParentFolders) {
    // XDG_DATA_HOME points at two folders that do not exist yet, so the save must create both
    // before writing Sortbay/last_run.json.
    setenv("XDG_DATA_HOME", (root() / "deep" / "er").c_str(), 1);
    save_run_log(sample_log());
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / "deep" / "er" / "Sortbay" / "last_run.json"));
}

TEST_F(RunLogFile, LogPathThatIsAFolderReadsAsNoLogAndSaveKeepsIt) {
    // A folder at the log's path reads as no log; the save does not replace it and leaves no other
    // file beside it in the data folder.
    std::filesystem::create_directories(run_log_path() / "inside");
    EXPECT_EQ(load_run_log(), std::nullopt);
    save_run_log(sample_log());
    EXPECT_TRUE(std::filesystem::is_directory(run_log_path() / "inside"));
    EXPECT_EQ(names_in(run_log_path().parent_path()), std::vector<std::string>{"last_run.json"});
}

TEST_F(RunLogFile, HugeSparseFileReadsAsNoLog) {
    save_run_log(sample_log());
    // resize_file turns the saved log into a sparse file of 1 TiB, which must read as no log.
    std::filesystem::resize_file(run_log_path(), std::uintmax_t{1} << 40);
    EXPECT_EQ(load_run_log(), std::nullopt);
}

TEST_F(RunLogFile, RuleNameMayHoldANul) {
    RunLog log = sample_log();
    // A NUL is allowed inside a rule name, unlike in paths, where NulInOriginal and NulInMovedTo
    // make the whole log unreadable.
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

class RunLogReading : public StorageTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RunLogReading, GivesTheExpectedLogOrNone) {
    // Each case writes its text as the whole log file; an expected nullopt means the file reads as
    // no log at all.
    write_text(run_log_path(), GetParam().text);
    EXPECT_EQ(load_run_log(), GetParam().expected);
}

// The object form of MOVED.
const char* const ONE = R"({"original": "/d/a", "moved_to": "/d/S/a", "rule": "r"})";

std::string with_entry(const std::string& entry) {
    return R"({"time": 1, "entries": [)" + entry + "]}";
}

std::string nested_arrays(std::size_t depth) {
    // nested_arrays(3) gives "[[[]]]", a value three levels deep.
    return std::string(depth, '[') + std::string(depth, ']');
}

// The log object is the first level of nesting, an entry the third.
std::string with_unknown_member(std::size_t depth) {
    // Inside the log object the arrays reach level depth + 1, so MAX_JSON_DEPTH - 1 is exactly at
    // the bound and MAX_JSON_DEPTH one past it.
    return R"({"time": 1, "entries": [], "x": )" + nested_arrays(depth) + "}";
}
std::string with_unknown_entry_member(std::size_t depth) {
    // Inside an entry, which sits at level 3, the arrays reach depth + 3: MAX_JSON_DEPTH - 3 is at
    // the bound and MAX_JSON_DEPTH - 2 beyond it.
    return with_entry(R"({"original": "/d/a", "moved_to": "/d/S/a", "rule": "r", "x": )" + nested_arrays(depth) + "}");
}

// The reader takes the object form with members in any order, or the array form [time, [[original,
// moved_to, rule, restored]]], where restored may be left off. moved_to may be null or absent for
// a trashed file. Unknown keys, other letter cases of known ones among them, are skipped with
// their values, even numbers no double can hold, and original_bytes in lower-case hex takes the
// place of original.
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
        ReadCase{"PathBytesInLowercaseHex",
                 with_entry(R"({"original": "/d/?", "original_bytes": "/d/%ff%4A", "rule": "r"})"),
                 log_of(1, {Entry{"/d/\xffJ", std::nullopt, "r", false}})},
        ReadCase{"UnknownMemberNestedToTheBound", with_unknown_member(MAX_JSON_DEPTH - 1), log_of(1, {})},
        ReadCase{"UnknownEntryMemberNestedToTheBound", with_unknown_entry_member(MAX_JSON_DEPTH - 3),
                 log_of(1, {MOVED})},
        ReadCase{"NumberLikeTextInStringsKept",
                 with_entry(R"({"original": "/d/\"1e999", "rule": "2e999", "x": 3e999})"),
                 log_of(1, {Entry{"/d/\"1e999", std::nullopt, "2e999", false}})}),
    [](const auto& info) { return info.param.name; });

// Each case is refused as a whole: a byte order mark, anything but blanks after the value, keys
// repeated even inside skipped objects, or a time that is not a plain non-negative integer within
// 64 bits, so -0, 1.0 and 1e3 fail. So are arrays of the wrong length, lone or reversed
// surrogates, a NUL in a path, bad percent escapes, bytes given for a null path, entries and
// planned together, and identity fields given only in part or as text.
INSTANTIATE_TEST_SUITE_P(
    Faults, RunLogReading,
    ::testing::Values(
        ReadCase{"EmptyFile", "", std::nullopt}, ReadCase{"OnlyWhitespace", " \n\t ", std::nullopt},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"time\": 1, \"entries\": []}", std::nullopt},
        ReadCase{"CutOff", R"({"time": 1, "entries": [{"original": "/d/a", "ru)", std::nullopt},
        ReadCase{"TextAfterTheValue", R"({"time": 1, "entries": []} x)", std::nullopt},
        ReadCase{"SecondValue", R"({"time": 1, "entries": []} {})", std::nullopt},
        ReadCase{"NotUtf8InASkippedValue", "{\"time\": 1, \"entries\": [], \"x\": \"\xC3\x28\"}", std::nullopt},
        ReadCase{"UnknownMemberNestedBeyondTheBound", with_unknown_member(MAX_JSON_DEPTH), std::nullopt},
        ReadCase{"UnknownEntryMemberNestedBeyondTheBound", with_unknown_entry_member(MAX_JSON_DEPTH - 2),
                 std::nullopt},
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
        ReadCase{"TimeBeyondADouble", R"({"time": 1e999, "entries": []})", std::nullopt},
        ReadCase{"PathBytesCutOffAfterPercent", with_entry(R"({"original": "/d/a", "original_bytes": "/d/%4", "rule": "r"})"),
                 std::nullopt},
        ReadCase{"PathBytesNotHex", with_entry(R"({"original": "/d/a", "original_bytes": "/d/%GG", "rule": "r"})"),
                 std::nullopt},
        ReadCase{"PathBytesWithNul", with_entry(R"({"original": "/d/a", "original_bytes": "/d/%00/x", "rule": "r"})"),
                 std::nullopt},
        ReadCase{"PathBytesForATrashedFile",
                 with_entry(R"({"original": "/d/a", "moved_to": null, "moved_to_bytes": "/d/%FF", "rule": "r"})"),
                 std::nullopt},
        ReadCase{"PathBytesTwice",
                 with_entry(R"({"original": "/d/a", "original_bytes": "/d/a", "original_bytes": "/d/b", "rule": "r"})"),
                 std::nullopt},
        ReadCase{"EntriesAndPlanBoth", R"({"time": 1, "entries": [], "planned": []})", std::nullopt},
        ReadCase{"PlanEntryWithHalfAnIdentity",
                 R"({"time": 1, "planned": [{"original": "/d/a", "rule": "r", "device": 1}]})", std::nullopt},
        ReadCase{"PlanWithHalfTheKeptLogsIdentity", R"({"time": 1, "planned": [], "previous_inode": 1})",
                 std::nullopt},
        ReadCase{"KeptLogsIdentityAsText",
                 R"({"time": 1, "planned": [], "previous_inode": "1", "previous_stamp": 2})", std::nullopt}),
    [](const auto& info) { return info.param.name; });

using test::OddName;

// OddName gives a case name and the raw bytes of a file name.
class OddPaths : public StorageTest, public ::testing::WithParamInterface<OddName> {};

TEST_P(OddPaths, LoadBackByteForByteFromAFileOfValidUtf8) {
    const std::string name = GetParam().bytes;
    // Each name is used for a moved entry and, with "2" appended, for a trashed and restored one;
    // whatever the name's bytes, the file must be valid UTF-8 and load back equal.
    const RunLog log{
        .time = 9,
        .entries = {Entry{"/d/" + name, "/d/Sub/" + name, "r", false}, Entry{"/d/" + name + "2", std::nullopt, "r", true}},
    };
    ASSERT_TRUE(save_run_log(log));
    EXPECT_TRUE(is_valid_utf8(read_text(run_log_path())));
    EXPECT_EQ(load_run_log(), log);
}

// The names cover bytes that are not UTF-8, percent signs that must not be read as escapes, an
// actual replacement character, control characters, quotes and backslashes, and an emoji.
INSTANTIATE_TEST_SUITE_P(
    Names, OddPaths,
    ::testing::Values(OddName{"Latin1", "caf\xe9.txt"}, OddName{"LoneContinuationByte", "\x80"},
                      OddName{"CutSequence", "a\xe2\x82"}, OddName{"Overlong", "\xc0\xaf.txt"},
                      OddName{"EncodedSurrogate", "\xed\xa0\x80.txt"}, OddName{"BeyondUnicode", "\xf4\x90\x80\x80"},
                      OddName{"PercentSigns", "100% %41 %zz.txt"}, OddName{"PercentBesideBadBytes", "%41\xff%"},
                      OddName{"ReplacementCharacter", "\xef\xbf\xbd.txt"},
                      OddName{"ControlCharacters", "a\nb\tc\x01\x1f\x7f"},
                      OddName{"QuotesAndBackslashes", "\"q\\\".zip"}, OddName{"Emoji", "\xf0\x9f\x98\x80.jpg"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sortbay
