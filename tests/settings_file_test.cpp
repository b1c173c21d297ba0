/*
 * Exercises Settings::load and Settings::save against settings.json in the fixture's data home. It
 * covers round trips, the exact written layout and escaping, saves that fail or meet odd paths,
 * and bounds on file size and nesting depth. Two parameter tables then list accepted forms and
 * faulty texts. Every faulty text yields plain defaults, not a partial read, and loading never
 * rewrites the file; saves that cannot finish leave the old file and no extra file behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sortbay.hpp"
#include "store/json_file.hpp"
#include "support/storage_fixture.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

using SettingsFile = StorageTest;

// Values sit at the edges: both integer maximums, a non-ASCII folder, a disabled rule, a move into
// a subfolder and a zero interval. A round trip therefore covers each width and the empty
// extremes.
Settings custom_settings() {
    Settings settings;
    settings.auto_update = false;
    settings.last_update_check = 18446744073709551615u;
    settings.folder = "/home/u/Téléchargements";
    settings.rules = {Rule{"Old", false, "exe", 4294967295u, 7, Recycle{}},
                      Rule{"Docs", true, "pdf, txt", 0, 18446744073709551615u, MoveTo{"Docs/2024"}}};
    settings.schedule_enabled = true;
    // Stored as is: loading does not clamp, as the ScheduleMinutesZero case below also shows.
    settings.schedule_minutes = 0;
    settings.quiet_minutes = 3;
    return settings;
}

TEST_F(SettingsFile, NoFileGivesTheDefaultsAndWritesNothing) {
    EXPECT_EQ(Settings::load(), Settings{});
    // Loading with no file creates no folders.
    EXPECT_FALSE(std::filesystem::exists(data_home()));
}

TEST_F(SettingsFile, SavedSettingsLoadBackEqual) {
    // Saving twice checks that a second save replaces the first rather than adding to it.
    Settings{}.save();
    EXPECT_EQ(Settings::load(), Settings{});
    custom_settings().save();
    EXPECT_EQ(Settings::load(), custom_settings());
}

TEST_F(SettingsFile, WrittenInThePrettyLayoutByteForByte) {
    Settings settings = custom_settings();
    // Replaced so the expected text stays plain ASCII. The layout uses two-space indents and keys
    // in field order, writes Recycle as a bare string and MoveTo as a one-member object, and ends
    // without a trailing newline.
    settings.folder = "/d";
    settings.save();
    EXPECT_EQ(read_text(settings_path()),
              "{\n"
              "  \"auto_update\": false,\n"
              "  \"last_update_check\": 18446744073709551615,\n"
              "  \"folder\": \"/d\",\n"
              "  \"rules\": [\n"
              "    {\n"
              "      \"name\": \"Old\",\n"
              "      \"enabled\": false,\n"
              "      \"extensions\": \"exe\",\n"
              "      \"min_age_days\": 4294967295,\n"
              "      \"min_size_mb\": 7,\n"
              "      \"action\": \"Recycle\"\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"Docs\",\n"
              "      \"enabled\": true,\n"
              "      \"extensions\": \"pdf, txt\",\n"
              "      \"min_age_days\": 0,\n"
              "      \"min_size_mb\": 18446744073709551615,\n"
              "      \"action\": {\n"
              "        \"MoveTo\": \"Docs/2024\"\n"
              "      }\n"
              "    }\n"
              "  ],\n"
              "  \"schedule_enabled\": true,\n"
              "  \"schedule_minutes\": 0,\n"
              "  \"quiet_minutes\": 3\n"
              "}");
}

TEST_F(SettingsFile, EmptyRuleListIsWrittenAsBracketsAndStaysEmpty) {
    Settings settings;
    settings.rules.clear();
    settings.save();
    // An empty list is written as [] on one line rather than opened and closed across lines.
    EXPECT_NE(read_text(settings_path()).find("\n  \"rules\": [],\n"), std::string::npos);
    EXPECT_EQ(Settings::load().rules, std::vector<Rule>{});
}

TEST_F(SettingsFile, OnlyTheEscapesJsonRequiresAreWritten) {
    Settings settings;
    settings.folder = "a\\b\"c\td\x01\x1f\b\f\n\r/\x7f\xC3\xA9";
    settings.save();
    // The expected text is split because the raw string cannot hold the bytes that follow, which
    // use ordinary escapes.
    EXPECT_NE(read_text(settings_path()).find(R"("folder": "a\\b\"c\td\u0001\u001f\b\f\n\r/)"
                                              "\x7f\xC3\xA9\",\n"),
              std::string::npos);
    EXPECT_EQ(Settings::load().folder, settings.folder);
}

TEST_F(SettingsFile, RecycleGivenAsObjectIsWrittenBackAsTheString) {
    // The object form with null is read as Recycle, with every omitted field at its default. The
    // save then writes the string form.
    write_text(settings_path(), R"({"rules": [{"name": "R", "action": {"Recycle": null}}]})");
    Settings settings = Settings::load();
    ASSERT_EQ(settings.rules, (std::vector<Rule>{Rule{"R", true, "", 0, 0, Recycle{}}}));
    settings.save();
    EXPECT_NE(read_text(settings_path()).find("\"action\": \"Recycle\"\n"), std::string::npos);
}

TEST_F(SettingsFile, FaultyFileIsLeftUntouchedByLoading) {
    // A repeated key makes the file faulty, so loading returns defaults and must leave the text as
    // it was.
    const std::string text = R"({"folder": "x", "folder": "y"})";
    write_text(settings_path(), text);
    EXPECT_EQ(Settings::load(), Settings{});
    EXPECT_EQ(read_text(settings_path()), text);
}

TEST_F(SettingsFile, SettingsPathThatIsAFolderGivesDefaultsAndSurvivesASave) {
    std::filesystem::create_directories(settings_path() / "inside");
    EXPECT_EQ(Settings::load(), Settings{});
    // A folder standing where the file goes survives the save. The listing shows that no second
    // file was left beside it.
    custom_settings().save();
    EXPECT_TRUE(std::filesystem::is_directory(settings_path() / "inside"));
    EXPECT_EQ(names_in(data_home() / "Sortbay"), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, DataFolderThatCannotBeCreatedWritesNothing) {
    // A plain file takes the place of the Sortbay folder, so the save cannot create it. Nothing is
    // written, and loading still finds nothing.
    write_text(data_home() / "Sortbay", "a plain file");
    custom_settings().save();
    EXPECT_EQ(read_text(data_home() / "Sortbay"), "a plain file");
    EXPECT_EQ(Settings::load(), Settings{});
}

TEST_F(SettingsFile, SaveThatFailsHalfwayKeepsTheOldFileByteForByte) {
    custom_settings().save();
    const std::string before = read_text(settings_path());

    // A settings file of defaults is longer than 64 bytes, so this save fails partway through. The
    // old bytes must survive with no second file left in the folder.
    with_file_size_limit(64, [] { Settings{}.save(); });

    EXPECT_EQ(read_text(settings_path()), before);
    EXPECT_EQ(names_in(data_home() / "Sortbay"), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(Settings::load(), custom_settings());
}

TEST_F(SettingsFile, SaveIntoAFolderWithoutWriteAccessKeepsTheOldFile) {
    // Folder permissions do not bind root, so the test could not fail the way it means to.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write anywhere";
    }
    custom_settings().save();
    const std::string before = read_text(settings_path());
    // Read and execute only, so no file can be created or renamed within the folder.
    ASSERT_EQ(chmod((data_home() / "Sortbay").c_str(), 0555), 0);
    Settings{}.save();
    // Restored before the checks, so the folder is writable again whatever they find.
    chmod((data_home() / "Sortbay").c_str(), 0755);
    EXPECT_EQ(read_text(settings_path()), before);
}

// The settings path is a symbolic link to a file elsewhere. Saving must write through it: the link
// stays a link, the target gets the new content and keeps its 0644 mode, and no extra file appears
// next to the target.
TEST_F(SettingsFile, SettingsKeptInADotfilesFolderAreSavedThroughTheLink) {
    const std::filesystem::path kept = home() / "dotfiles" / "sortbay.json";
    write_text(kept, "{}");
    ASSERT_EQ(chmod(kept.c_str(), 0644), 0);
    std::filesystem::create_directories(settings_path().parent_path());
    std::filesystem::create_symlink(kept, settings_path());

    custom_settings().save();

    EXPECT_TRUE(std::filesystem::is_symlink(settings_path()));
    EXPECT_EQ(Settings::load(), custom_settings());
    struct stat info;
    ASSERT_EQ(stat(kept.c_str(), &info), 0);
    // 07777 keeps the permission, sticky and set-id bits and drops the file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(names_in(kept.parent_path()), std::vector<std::string>{"sortbay.json"});
}

TEST_F(SettingsFile, ZeroByteFileGivesTheDefaults) {
    write_text(settings_path(), "");
    EXPECT_EQ(Settings::load(), Settings{});
}

// 50u << 20 is 52,428,800 spaces. Whitespace alone is no value (see OnlyWhitespace), so this must
// still give defaults after a large read.
TEST_F(SettingsFile, FiftyMegabytesOfWhitespaceGiveTheDefaults) {
    write_text(settings_path(), std::string(50u << 20, ' '));
    EXPECT_EQ(Settings::load(), Settings{});
}

TEST_F(SettingsFile, HugeSparseFileGivesTheDefaultsWithoutReadingIt) {
    custom_settings().save();
    // 1 << 40 bytes, one tebibyte. The test can finish in reasonable time only if loading refuses
    // by length rather than reading it all.
    std::filesystem::resize_file(settings_path(), std::uintmax_t{1} << 40);
    EXPECT_EQ(Settings::load(), Settings{});
}

std::string nested_arrays(std::size_t depth) {
    // nested_arrays(3) is "[[[]]]".
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(SettingsFile, ASkippedValueIsReadToTheNestingBoundAndRefusedBeyondWithoutCrashing) {
    // The settings object is the first level.
    write_text(settings_path(), R"({"folder": "x", "skipped": )" + nested_arrays(MAX_JSON_DEPTH - 1) + "}");
    EXPECT_EQ(Settings::load().folder, "x");

    // One level past the bound, or a million, makes the whole file faulty rather than just the
    // skipped member.
    for (const std::size_t depth : {MAX_JSON_DEPTH, std::size_t{1'000'000}}) {
        write_text(settings_path(), R"({"folder": "x", "skipped": )" + nested_arrays(depth) + "}");
        EXPECT_EQ(Settings::load(), Settings{}) << depth;
    }
    // The bound also holds under a key the reader knows, and for brackets that are never closed.
    write_text(settings_path(), R"({"folder": "x", "rules": )" + nested_arrays(1'000'000) + "}");
    EXPECT_EQ(Settings::load(), Settings{});
    write_text(settings_path(), R"({"folder": "x", "skipped": )" + std::string(1'000'000, '['));
    EXPECT_EQ(Settings::load(), Settings{});
}

// 32 MB of {"a": in a member that is skipped: the reading stops at the nesting bound instead
// of building every level (some 950 MB), in a child whose memory is bounded.
TEST_F(SettingsFile, ADeeplyNestedSkippedValueIsRefusedWithinLittleMemory) {
    // 32u << 20 is 33,554,432 bytes of nesting built by the support code.
    write_text(settings_path(), R"({"folder": "x", "skipped": )" + deeply_nested_value(32u << 20) + "}");
    // The load runs in a child process limited to 128 MiB. An exit code of 0 means defaults came
    // back, and OUT_OF_MEMORY tells a memory failure apart from a wrong result.
    const int loaded = test::exit_code_within_memory(std::uint64_t{128} << 20, [] {
        return Settings::load() == Settings{} ? 0 : 1;
    });
    EXPECT_EQ(loaded, 0) << (loaded == test::OUT_OF_MEMORY ? "ran out of memory" : "");
}

struct ReadCase {
    std::string name;
    std::string text;
    Settings expected;
};

void PrintTo(const ReadCase& read_case, std::ostream* out) {
    *out << read_case.name;
}

class SettingsReading : public StorageTest, public ::testing::WithParamInterface<ReadCase> {};

// Each case writes its text verbatim and compares the whole loaded Settings, so any stray field
// fails it.
TEST_P(SettingsReading, GivesTheExpectedSettings) {
    write_text(settings_path(), GetParam().text);
    EXPECT_EQ(Settings::load(), GetParam().expected);
}

// Starts from defaults and applies one change, so each expectation names only what differs from
// Settings{}.
template <class Change>
Settings defaults_with(Change change) {
    Settings settings;
    change(settings);
    return settings;
}

Settings with_rules(std::vector<Rule> rules) {
    return defaults_with([&](Settings& s) { s.rules = std::move(rules); });
}

// Settings may also be an array taken in field order, and shorter arrays leave the rest at
// defaults. A rule may be a six-element array ending in its action. Keys are case-sensitive, so
// "Rules" and "Folder" are skipped as unknown, even with a null value. Keys are compared after
// unescaping. Numbers beyond a double, or 400 digits long, are skipped when they sit in unknown
// members.
INSTANTIATE_TEST_SUITE_P(
    Forms, SettingsReading,
    ::testing::Values(
        ReadCase{"EmptyObject", "{}", Settings{}}, ReadCase{"EmptyArray", " [ ] ", Settings{}},
        ReadCase{"EmptyRuleList", R"({"rules": []})", with_rules({})},
        ReadCase{"KeysMatchLetterCase", R"({"Rules": [], "folder": "f", "Folder": null})",
                 defaults_with([](Settings& s) { s.folder = "f"; })},
        ReadCase{"ThreeElementArray", R"([false, 5, "f"])", defaults_with([](Settings& s) {
                     s.auto_update = false;
                     s.last_update_check = 5;
                     s.folder = "f";
                 })},
        ReadCase{"SevenElementArray", R"([true, 0, "", [], true, 1, 2])", defaults_with([](Settings& s) {
                     s.rules.clear();
                     s.schedule_enabled = true;
                     s.schedule_minutes = 1;
                     s.quiet_minutes = 2;
                 })},
        ReadCase{"RuleAsSixElementArray", R"({"rules": [["R", false, "a", 1, 2, "Recycle"]]})",
                 with_rules({Rule{"R", false, "a", 1, 2, Recycle{}}})},
        ReadCase{"ArrayFormSettingsWithObjectRules", R"([true, 0, "", [{"action": {"MoveTo": ""}, "name": "R"}]])",
                 with_rules({Rule{"R", true, "", 0, 0, MoveTo{""}}})},
        ReadCase{"RuleKeysMissingTakeDefaults", R"({"rules": [{"name": "R", "action": {"MoveTo": "S"}}]})",
                 with_rules({Rule::make("R", "", "S")})},
        ReadCase{"UnknownKeysSkippedWithAnyValue",
                 R"({"theme": {"a": [1, -2.5e3, null, {"b": "\u00e9"}]}, "rules": [{"name": "R", "x": [],
                     "action": "Recycle"}], "quiet_minutes": 0})",
                 defaults_with([](Settings& s) {
                     s.rules = {Rule{"R", true, "", 0, 0, Recycle{}}};
                     s.quiet_minutes = 0;
                 })},
        ReadCase{"ScheduleMinutesZero", R"({"schedule_minutes": 0})",
                 defaults_with([](Settings& s) { s.schedule_minutes = 0; })},
        ReadCase{"ScheduleMinutesThree", R"({"schedule_minutes": 3})",
                 defaults_with([](Settings& s) { s.schedule_minutes = 3; })},
        ReadCase{"LargestThirtyTwoBitValue", R"({"quiet_minutes": 4294967295})",
                 defaults_with([](Settings& s) { s.quiet_minutes = 4294967295u; })},
        ReadCase{"EscapedKeyMatches", R"({"fold\u0065r": "f"})", defaults_with([](Settings& s) { s.folder = "f"; })},
        ReadCase{"NumbersBeyondADoubleSkipped",
                 R"({"x": 1e999, "rules": [{"name": "R", "y": [-1e999, )" + std::string(400, '1') +
                     R"(], "action": "Recycle"}], "folder": "f"})",
                 defaults_with([](Settings& s) {
                     s.rules = {Rule{"R", true, "", 0, 0, Recycle{}}};
                     s.folder = "f";
                 })},
        ReadCase{"NumberLikeTextInStringsKept", R"({"folder": "a\"1e999\\", "x": 1E+999})",
                 defaults_with([](Settings& s) { s.folder = "a\"1e999\\"; })}),
    [](const auto& info) { return info.param.name; });

// Each text holds a readable folder beside its one fault, so a reader that kept going
// would show it.
std::string with_rule_action(const std::string& action) {
    // The action text is spliced in raw, so a case can pass any JSON, or even a value followed by
    // a further member.
    return R"({"folder": "kept", "rules": [{"name": "R", "action": )" + action + "}]}";
}

// Every text here holds the readable folder "kept", yet each expects plain defaults, so one fault
// anywhere refuses the whole file. Equal numbers are refused in other spellings, such as 60.0 or
// 6e1. Action names are case-sensitive. A null folder is refused, unlike null under the unknown
// key "Folder". Repeated keys are refused even with equal values or an escaped spelling. Bytes
// after the value are refused, including NULs. The last case shows a malformed number is refused
// even in a skipped member.
INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsReading,
    ::testing::Values(
        ReadCase{"OnlyWhitespace", " \r\n\t", Settings{}},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"folder\": \"kept\"}", Settings{}},
        ReadCase{"NotUtf8InASkippedValue", "{\"folder\": \"kept\", \"x\": \"\xED\xA0\x80\"}", Settings{}},
        ReadCase{"RuleWithoutAction", R"({"folder": "kept", "rules": [{"name": "A", "action": "Recycle"}, {"name": "B"}]})",
                 Settings{}},
        ReadCase{"RuleWithoutName", R"({"folder": "kept", "rules": [{"action": "Recycle"}]})", Settings{}},
        ReadCase{"ActionBareMoveTo", with_rule_action(R"("MoveTo")"), Settings{}},
        ReadCase{"ActionNameInOtherCase", with_rule_action(R"({"moveTo": "S"})"), Settings{}},
        ReadCase{"ActionStringInOtherCase", with_rule_action(R"("recycle")"), Settings{}},
        ReadCase{"MoveToNull", with_rule_action(R"({"MoveTo": null})"), Settings{}},
        ReadCase{"RecycleWithAValue", with_rule_action(R"({"Recycle": "S"})"), Settings{}},
        ReadCase{"ActionEmptyObject", with_rule_action("{}"), Settings{}},
        ReadCase{"ActionSecondMember", with_rule_action(R"({"MoveTo": "S", "x": 1})"), Settings{}},
        ReadCase{"ActionNull", with_rule_action("null"), Settings{}},
        ReadCase{"ActionArray", with_rule_action(R"(["MoveTo", "S"])"), Settings{}},
        ReadCase{"ActionNumber", with_rule_action("1"), Settings{}},
        ReadCase{"MinutesWithFraction", R"({"folder": "kept", "schedule_minutes": 60.0})", Settings{}},
        ReadCase{"MinutesWithExponent", R"({"folder": "kept", "schedule_minutes": 6e1})", Settings{}},
        ReadCase{"MinutesNegative", R"({"folder": "kept", "schedule_minutes": -1})", Settings{}},
        ReadCase{"MinutesBeyond32Bits", R"({"folder": "kept", "schedule_minutes": 4294967296})", Settings{}},
        ReadCase{"SizeBeyond64Bits",
                 R"({"folder": "kept", "rules": [["R", true, "", 0, 18446744073709551616, "Recycle"]]})",
                 Settings{}},
        ReadCase{"BooleanAsNumber", R"({"folder": "kept", "auto_update": 0})", Settings{}},
        ReadCase{"FolderNull", R"({"auto_update": false, "folder": null})", Settings{}},
        ReadCase{"RulesNotAnArray", R"({"folder": "kept", "rules": {}})", Settings{}},
        ReadCase{"RuleAsString", R"({"folder": "kept", "rules": ["R"]})", Settings{}},
        ReadCase{"EightElementArray", R"([true, 0, "kept", [], false, 60, 10, 0])", Settings{}},
        ReadCase{"FiveElementRule", R"({"folder": "kept", "rules": [["R", true, "", 0, 0]]})", Settings{}},
        ReadCase{"SevenElementRule", R"({"folder": "kept", "rules": [["R", true, "", 0, 0, "Recycle", 1]]})",
                 Settings{}},
        ReadCase{"SecondValue", R"({"folder": "kept"} {})", Settings{}},
        ReadCase{"TextAfterTheValue", R"({"folder": "kept"}x)", Settings{}},
        ReadCase{"TrailingCommaInRules", R"({"folder": "kept", "rules": [{"name": "R", "action": "Recycle"},]})", Settings{}},
        ReadCase{"RepeatedTopLevelKey", R"({"folder": "kept", "quiet_minutes": 1, "quiet_minutes": 1})", Settings{}},
        ReadCase{"RepeatedRuleKey", with_rule_action(R"("Recycle", "name": "R")"), Settings{}},
        ReadCase{"RepeatedKeyWrittenWithAnEscape", R"({"folder": "kept", "fold\u0065r": "kept"})", Settings{}},
        ReadCase{"LoneHighSurrogate", R"({"folder": "kept\ud83d"})", Settings{}},
        ReadCase{"LoneLowSurrogate", R"({"folder": "kept", "x": "\udfff"})", Settings{}},
        ReadCase{"TopLevelString", R"("kept")", Settings{}},
        ReadCase{"SingleQuotes", R"({'folder': 'kept'})", Settings{}},
        ReadCase{"RawNulAndGarbageAfterTheValue", R"({"folder": "kept"})" + std::string(1, '\0') + "}{garbage",
                 Settings{}},
        ReadCase{"ZeroFilledTail", R"({"folder": "kept"})" + std::string(4096, '\0'), Settings{}},
        ReadCase{"MinutesBeyondADouble", R"({"folder": "kept", "quiet_minutes": 1e999})", Settings{}},
        ReadCase{"SizeOf400Digits",
                 R"({"folder": "kept", "rules": [["R", true, "", 0, )" + std::string(400, '9') + R"(, "Recycle"]]})",
                 Settings{}},
        ReadCase{"InvalidNumberBesideAHugeOne", R"({"folder": "kept", "x": 1e999, "y": 01})", Settings{}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sortbay
