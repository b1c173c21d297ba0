/*
 * Tests for scan_folder, which turns the folder in app.folder_text and the rules in app.settings
 * into a Preview: planned items in name order, a count of files skipped and a count no rule took.
 * The Scan fixture gives each test a fresh temporary folder and an App pointed at it. add()
 * creates files with a chosen age and size, and scan() runs the scan, expecting it to succeed.
 * ScanFolderText and ScanClash reuse the fixture with parameter tables for folder-text errors and
 * for destination-name clashes.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <limits>
#include <ostream>
#include <set>
#include <utility>

#include "sortbay.hpp"
#include "support/files.hpp"

namespace sortbay {

// gtest finds this overload by argument-dependent lookup in namespace sortbay, so a failing
// comparison of PlanItems prints one readable line each. An item with no destination prints
// "trash".
void PrintTo(const PlanItem& item, std::ostream* out) {
    *out << item.source() << " (" << item.file_name() << ", " << item.rule_name() << ") -> "
         << (item.destination() ? item.destination()->string() : "trash") << ", " << item.size() << " bytes";
}

namespace {

// Ages are in seconds, so a count of days is written as N * 24 * HOUR.
constexpr double HOUR = 3600;

// Fields not named here keep Rule's default member values.
Rule rule(std::string name, std::string extensions, Action action) {
    return Rule{.name = std::move(name), .extensions = std::move(extensions), .action = std::move(action)};
}

class Scan : public testing::Test {
protected:
    Scan() {
        app.folder_text = dir.path().string();
        // Set to 0 so files that add() has just written are not skipped as recent. Tests that need
        // a quiet period set it themselves.
        app.settings.quiet_minutes = 0;
    }

    // A negative age_seconds gives a file dated in the future. The age is set last because writing
    // and resizing the file touch its times.
    std::filesystem::path add(const std::string& name, double age_seconds = HOUR, std::uint64_t size = 0) {
        const std::filesystem::path path = dir / name;
        test::write_file(path);
        test::set_size(path, size);
        test::set_age(path, age_seconds);
        return path;
    }

    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. On failure the error text is logged and an empty Preview comes back, so the calling
    // test keeps running with the failure recorded.
    Preview scan() {
        auto result = scan_folder(app);
        EXPECT_TRUE(result.has_value()) << result.error();
        return result.value_or(Preview{});
    }

    // The plan holds `name` alone, and `skipped` files were left alone.
    void expect_only_planned(const std::string& name, std::uint64_t skipped) {
        const Preview preview = scan();
        // An ASSERT failure returns only from this helper, not from the calling test.
        ASSERT_EQ(preview.items.size(), 1u);
        EXPECT_EQ(preview.items[0].file_name(), name);
        EXPECT_EQ(preview.skipped, skipped);
    }

    // Runs a fresh scan and returns the file names in plan order.
    std::vector<std::string> planned_names() {
        std::vector<std::string> names;
        for (const PlanItem& item : scan().items) {
            names.emplace_back(item.file_name());
        }
        return names;
    }

    test::TempDir dir;
    // Default-constructed. Some tests rely on its built-in rules:
    // DefaultRulesMoveKnownTypesAndCountTheRest on the whole set, and
    // RecycleRuleGivesNoDestination on rules[0] being the disabled recycle rule.
    App app;
};

TEST_F(Scan, EmptyFolderGivesAnEmptyPlan) {
    EXPECT_EQ(scan(), Preview{});
}

TEST_F(Scan, DefaultRulesMoveKnownTypesAndCountTheRest) {
    add("setup.exe", HOUR, 10);
    add("b.zip");
    add("Report.PDF");
    add("photo.jpg");
    add("song.mp3");
    add("Makefile");
    add("x.unknown");

    const Preview preview = scan();
    const std::filesystem::path& d = dir.path();
    // Items are ordered by lowercased name: b.zip, photo.jpg, report.pdf, setup.exe, song.mp3. The
    // song.mp3 rule is named "Video and audio" but its subfolder is Media.
    const std::vector<PlanItem> expected{
        make_plan_item({d / "b.zip", "b.zip", "Archives", d / "Archives/b.zip", 0}),
        make_plan_item({d / "photo.jpg", "photo.jpg", "Images", d / "Images/photo.jpg", 0}),
        make_plan_item({d / "Report.PDF", "Report.PDF", "Documents", d / "Documents/Report.PDF", 0}),
        make_plan_item({d / "setup.exe", "setup.exe", "Installers", d / "Installers/setup.exe", 10}),
        make_plan_item({d / "song.mp3", "song.mp3", "Video and audio", d / "Media/song.mp3", 0}),
    };
    EXPECT_EQ(preview.items, expected);
    EXPECT_EQ(preview.skipped, 0u);
    // Makefile and x.unknown match no default rule.
    EXPECT_EQ(preview.unmatched, 2u);
    EXPECT_FALSE(std::filesystem::exists(d / "Images")) << "a scan changes nothing on disk";
}

// Items copied out of a Preview must keep their paths and rule names after that Preview is
// destroyed at the end of the inner block.
TEST_F(Scan, ItemsOutliveThePlanTheyCameFrom) {
    add("a.pdf");
    add("b.log");
    app.settings.rules.push_back(rule("Logs", "log", Recycle{}));
    std::vector<PlanItem> kept;
    {
        const Preview preview = scan();
        kept = {preview.items[0], preview.items[1]};
    }
    EXPECT_EQ(kept[0].source(), dir / "a.pdf");
    EXPECT_EQ(kept[0].destination(), dir / "Documents/a.pdf");
    EXPECT_EQ(kept[1].rule_name(), "Logs");
    EXPECT_TRUE(kept[1].goes_to_trash());
}

TEST_F(Scan, RecycleRuleGivesNoDestination) {
    // With rules[0] enabled, the 61-day installer is recycled and the 59-day one falls through to
    // the Installers move, so the age limit lies between them.
    app.settings.rules[0].enabled = true;
    add("old.msi", 61 * 24 * HOUR);
    add("new.msi", 59 * 24 * HOUR);

    const Preview preview = scan();
    ASSERT_EQ(preview.items.size(), 2u);
    EXPECT_EQ(preview.items[0].file_name(), "new.msi");
    EXPECT_EQ(preview.items[0].destination(), dir / "Installers/new.msi");
    EXPECT_EQ(preview.items[1].file_name(), "old.msi");
    EXPECT_EQ(preview.items[1].rule_name(), "Recycle old installers");
    EXPECT_EQ(preview.items[1].destination(), std::nullopt);
}

// Of a file, hidden file, folder, symlinks, FIFO and socket, only counted.txt is planned. The
// others count as neither skipped nor unmatched, so they are left out of the listing entirely.
TEST_F(Scan, OnlyVisibleRegularFilesAreCounted) {
    app.settings.rules = {rule("All", "", MoveTo{"All"})};
    add("counted.txt");
    add(".hidden");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("counted.txt", dir / "link-to-file");
    std::filesystem::create_directory_symlink("folder", dir / "link-to-folder");
    std::filesystem::create_symlink("missing", dir / "dangling");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Binding a Unix socket to a path creates a socket file in the test folder.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket").string();
    // sun_path must also hold the terminating NUL, which the zero-initialised address already
    // supplies after copy().
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    const Preview preview = scan();
    // Closed only after the scan, so the socket is bound while the folder is listed.
    close(sock);
    ASSERT_EQ(preview.items.size(), 1u);
    EXPECT_EQ(preview.items[0].file_name(), "counted.txt");
    EXPECT_EQ(preview.skipped, 0u);
    EXPECT_EQ(preview.unmatched, 0u);
}

struct FolderTextCase {
    std::string name;
    // Only the first "{dir}" is replaced, by GetParam's caller below.
    std::string text;  // "{dir}" stands for the test folder
    std::string error;
};

class ScanFolderText : public Scan, public testing::WithParamInterface<FolderTextCase> {};

TEST_P(ScanFolderText, GivesTheUsersErrorText) {
    add("file.txt");
    std::string text = GetParam().text;
    if (const auto at = text.find("{dir}"); at != std::string::npos) {
        // 5 is the length of "{dir}".
        text.replace(at, 5, dir.path().string());
    }
    app.folder_text = text;
    const auto result = scan_folder(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().error);
}

// The explicit length keeps the embedded NUL, which a constructor taking a plain literal would cut
// off. The case expects text with a NUL after a real folder to be rejected, not read as that
// folder.
INSTANTIATE_TEST_SUITE_P(Cases, ScanFolderText,
                         testing::Values(FolderTextCase{"Empty", "", "Choose a folder to tidy."},
                                         FolderTextCase{"AsciiBlanks", " \t\n", "Choose a folder to tidy."},
                                         FolderTextCase{"UnicodeBlanks", "\xE3\x80\x80\xC2\xA0", "Choose a folder to tidy."},
                                         FolderTextCase{"Missing", "{dir}/missing", "This folder does not exist."},
                                         FolderTextCase{"AFile", "{dir}/file.txt", "This folder does not exist."},
                                         FolderTextCase{"BelowAFile", "{dir}/file.txt/below", "This folder does not exist."},
                                         FolderTextCase{"NulAfterAFolder", std::string("{dir}\0/elsewhere", 15),
                                                        "This folder does not exist."}),
    [](const auto& info) { return info.param.name; });

TEST_F(Scan, UnreadableFolderGivesTheSystemText) {
    // Root bypasses permission bits, so the locked folder would be readable and the test would not
    // hold.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every folder";
    }
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    app.folder_text = (dir / "locked").string();
    const auto result = scan_folder(app);
    ASSERT_FALSE(result.has_value());
    // The message joins fixed text with the system's error string and number.
    EXPECT_EQ(result.error(), "Cannot read this folder: Permission denied (os error 13)");
}

TEST_F(Scan, FolderTextIsTrimmedAndMayBeRelative) {
    add("a.pdf");
    const std::filesystem::path before = std::filesystem::current_path();
    // The relative folder name only resolves from the parent of the test folder.
    std::filesystem::current_path(dir.path().parent_path());
    app.folder_text = "\xE3\x80\x80 " + dir.path().filename().string() + " \n";
    const Preview preview = scan();
    // The working directory is restored before any ASSERT can return early and leave it changed
    // for later tests.
    std::filesystem::current_path(before);

    ASSERT_EQ(preview.items.size(), 1u);
    // Planned paths stay relative when the folder text is relative.
    EXPECT_EQ(preview.items[0].source(), dir.path().filename() / "a.pdf");
    EXPECT_EQ(preview.items[0].destination(), dir.path().filename() / "Documents/a.pdf");
}

TEST_F(Scan, QuietPeriodSkipsRecentFilesToTheSecond) {
    app.settings.quiet_minutes = 10;
    // The 10-minute quiet period is 600 s. A file 598.5 s old is inside it and skipped, while one
    // 600.2 s old is planned, so fractions of a second count.
    add("recent.pdf", 598.5);
    add("quiet-over.pdf", 600.2);
    expect_only_planned("quiet-over.pdf", 1);
}

TEST_F(Scan, FutureFilesHaveAgeZero) {
    app.settings.rules = {rule("Old", "", MoveTo{"Old"}), rule("Any", "", MoveTo{"Any"})};
    app.settings.rules[0].min_age_days = 1;
    // Taken as age 0, the future file fails Old's 1-day minimum and falls to Any.
    add("future.txt", -10 * 24 * HOUR);
    add("ancient.txt", 400 * 24 * HOUR);
    const Preview preview = scan();
    ASSERT_EQ(preview.items.size(), 2u);
    EXPECT_EQ(preview.items[0].rule_name(), "Old");  // ancient.txt
    EXPECT_EQ(preview.items[1].rule_name(), "Any");  // future.txt

    app.settings.quiet_minutes = 1;
    // Only the future file, at age 0, is under the 1-minute quiet period. ancient.txt is not.
    EXPECT_EQ(scan().skipped, 1u) << "a file from the future is within any quiet period";
}

TEST_F(Scan, PartialDownloadsAreSkippedWhateverTheRules) {
    app.settings.rules = {rule("All", "", MoveTo{"All"})};
    add("video.MP4.crdownload");
    add("a.PART");
    add("b.!ut");
    add("c.tmp2");
    add("d.Aria2");
    // The four partial-download suffixes are recognised in any letter case and skipped even though
    // "All" takes every type. c.tmp2 is not one of them.
    expect_only_planned("c.tmp2", 4);
}

TEST_F(Scan, FilesOpenInAnotherProgramAreSkipped) {
    add("busy.pdf");
    add("free.pdf");
    // While holder lives, busy.pdf counts as open elsewhere.
    test::OpenElsewhere holder(dir / "busy.pdf");
    expect_only_planned("free.pdf", 1);
}

TEST_F(Scan, FilesWithoutExtensionNeedARuleOfAnyType) {
    // " ,; " holds only separators, so the Separators rule lists no type and matches any file,
    // including names with no extension. "Typed" matches notes.TXT regardless of case.
    app.settings.rules = {rule("Typed", "txt", MoveTo{"Typed"}), rule("Separators", " ,; ", MoveTo{"Any"})};
    add("Makefile");
    add("ends-with-dot.");
    add("notes.TXT");
    const Preview preview = scan();
    ASSERT_EQ(preview.items.size(), 3u);
    EXPECT_EQ(preview.items[0].rule_name(), "Separators");  // ends-with-dot.
    EXPECT_EQ(preview.items[1].rule_name(), "Separators");  // Makefile
    EXPECT_EQ(preview.items[2].rule_name(), "Typed");       // notes.TXT
}

TEST_F(Scan, TypesWithInnerDotsNeverMatch) {
    // The extension of x.tar.gz is only "gz", so a type containing a dot cannot equal it.
    app.settings.rules = {rule("Tarballs", "tar.gz", MoveTo{"Tarballs"})};
    add("x.tar.gz");
    EXPECT_EQ(scan().unmatched, 1u);
}

TEST_F(Scan, ExtensionIsLowercasedOnItsOwn) {
    // In the whole name "ΑΣ.Σ" the last sigma ends a word ("ς"), but the extension alone is "σ".
    add("\xCE\x91\xCE\xA3.\xCE\xA3");
    app.settings.rules = {rule("Final", "\xCF\x82", MoveTo{"Final"})};
    EXPECT_EQ(scan().unmatched, 1u);
    app.settings.rules = {rule("Sigma", "\xCF\x83", MoveTo{"Sigma"})};
    EXPECT_EQ(scan().items.size(), 1u);
}

TEST_F(Scan, PlanIsInLowercaseNameOrderAndEqualKeysKeepTheListingOrder) {
    app.settings.rules = {rule("Images", "jpg", MoveTo{"Images"})};
    add("b.jpg");
    add("A.jpg");
    add("a.JPG");
    add("\xC3\x84.jpg");  // Ä sorts after every ASCII letter by code point

    // A.jpg and a.JPG have equal lowercase keys, so their plan order must follow the listing
    // order. The test reads that order instead of assuming one.
    auto listed = list_files(dir.path());
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> equal_keys;
    for (const ListedFile& file : *listed) {
        if (file.name == "A.jpg" || file.name == "a.JPG") {
            equal_keys.push_back(file.name);
        }
    }
    ASSERT_EQ(equal_keys.size(), 2u);
    EXPECT_EQ(planned_names(), (std::vector<std::string>{equal_keys[0], equal_keys[1], "b.jpg", "\xC3\x84.jpg"}));

    // The first of two names that differ in case only gets the plain destination.
    const Preview preview = scan();
    EXPECT_EQ(preview.items[0].destination(), dir / "Images" / equal_keys[0]);
    const NameParts second = split_name(equal_keys[1]);
    // The number goes between stem and extension, and the second file keeps its own extension's
    // case.
    EXPECT_EQ(preview.items[1].destination(), dir / "Images" / (second.stem + " (1)" + second.extension));
}

TEST_F(Scan, DestinationsAvoidExistingAndPlannedNames) {
    std::filesystem::create_directories(dir / "Images");
    test::write_file(dir / "Images/photo.jpg");
    add("photo.jpg");
    add("photo (1).JPG");

    // "photo (1).JPG" sorts first because a space is below a dot, and takes that free name.
    // photo.jpg clashes with the existing file, finds "photo (1).jpg" already planned ignoring
    // case, and gets "photo (2).jpg".
    const Preview preview = scan();
    ASSERT_EQ(preview.items.size(), 2u);
    EXPECT_EQ(preview.items[0].destination(), dir / "Images/photo (1).JPG");
    // "photo (1).jpg" is free on disk but already planned, in other letter case.
    EXPECT_EQ(preview.items[1].destination(), dir / "Images/photo (2).jpg");
}

TEST_F(Scan, DestinationFolderContentsCountAsPathExistsSeesThem) {
    std::filesystem::create_directories(dir / "Images");
    std::filesystem::create_symlink("missing", dir / "Images/dangling.jpg");
    std::filesystem::create_directory(dir / "Images/folder.jpg");
    test::write_file(dir / "Documents");  // a plain file where the subfolder should be
    add("dangling.jpg");
    add("folder.jpg");
    add("notes.pdf");

    const Preview preview = scan();
    ASSERT_EQ(preview.items.size(), 3u);
    // std::filesystem::exists follows links, so a dangling link does not block the name, while the
    // folder.jpg directory does.
    EXPECT_EQ(preview.items[0].destination(), dir / "Images/dangling.jpg") << "a dangling link is not an existing path";
    EXPECT_EQ(preview.items[1].destination(), dir / "Images/folder (1).jpg");
    // A plain file named Documents does not change the plan.
    EXPECT_EQ(preview.items[2].destination(), dir / "Documents/notes.pdf") << "the run reports the clash";
}

struct ClashCase {
    std::string name;
    std::vector<Rule> rules;
    std::vector<std::pair<std::string, double>> files;  // name and age in days
    // Destinations below the folder, lowercased: which of two names equal but for case is
    // listed first depends on the file system.
    std::multiset<std::string> destinations;
};

class ScanClash : public Scan, public testing::WithParamInterface<ClashCase> {};

// Destinations are made relative and lowercased before comparing, so the test holds whichever of
// two case-variant names is listed first. Each rule here moves files, so destination() is never
// empty.
TEST_P(ScanClash, GivesEveryFileItsOwnDestination) {
    app.settings.rules = GetParam().rules;
    for (const auto& [name, days] : GetParam().files) {
        add(name, days * 24 * HOUR);
    }
    std::multiset<std::string> destinations;
    for (const PlanItem& item : scan().items) {
        destinations.insert(to_lower(item.destination()->lexically_relative(dir.path()).string()));
    }
    EXPECT_EQ(destinations, GetParam().destinations);
}

// Takes any type, but only files at least 10 days old.
Rule old_rule(std::string name, std::string subfolder) {
    Rule r = rule(std::move(name), "", MoveTo{std::move(subfolder)});
    r.min_age_days = 10;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanClash,
    testing::Values(
        ClashCase{"SameNameInTwoFoldersStaysPlain",
                  {old_rule("Old", "Old"), rule("Images", "jpg", MoveTo{"Images"})},
                  {{"a.jpg", 20}, {"A.jpg", 1}},
                  {"old/a.jpg", "images/a.jpg"}},
        ClashCase{"FoldersEqualButForCaseShareTheirNames",
                  {old_rule("Old", "Images"), rule("New", "jpg", MoveTo{"images"})},
                  {{"a.jpg", 20}, {"A.jpg", 1}},
                  {"images/a.jpg", "images/a (1).jpg"}},
        ClashCase{"NumberedNameIsNotGivenAgainToAFileOfThatName",
                  {rule("All", "", MoveTo{"All"})},
                  {{"x", 1}, {"X", 1}, {"x (1)", 1}},
                  {"all/x", "all/x (1)", "all/x (1) (1)"}},
        ClashCase{"NumberingSkipsANamePlannedBefore",
                  {rule("All", "", MoveTo{"All"})},
                  {{"r (1).txt", 1}, {"r.txt", 1}, {"R.txt", 1}},
                  {"all/r (1).txt", "all/r.txt", "all/r (2).txt"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Scan, UnlistableDestinationFolderIsTestedNameByName) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root lists every folder";
    }
    std::filesystem::create_directories(dir / "Images");
    test::write_file(dir / "Images/photo.jpg");
    // Execute-only lets the scan test a single name inside Images but not list it. The existing
    // photo.jpg must still be found, forcing "photo (1).jpg".
    std::filesystem::permissions(dir / "Images", std::filesystem::perms::owner_exec);  // search, no listing
    add("photo.jpg");
    const Preview preview = scan();
    ASSERT_EQ(preview.items.size(), 1u);
    EXPECT_EQ(preview.items[0].destination(), dir / "Images/photo (1).jpg");
}

TEST_F(Scan, UnusableSubfolderPassesTheFileToTheNextRule) {
    // ".." and a subfolder that is blank after trimming are refused, and Off is disabled. Each
    // refusal passes a.pdf on, so Docs takes it, with its trimmed parts joined as Docs/2024.
    app.settings.rules = {rule("Up", "pdf", MoveTo{".."}), rule("Blank", "pdf", MoveTo{" / "}),
                          rule("Off", "pdf", MoveTo{"Off"}), rule("Docs", "pdf", MoveTo{" Docs / 2024 "})};
    app.settings.rules[2].enabled = false;
    add("a.pdf");
    const Preview preview = scan();
    ASSERT_EQ(preview.items.size(), 1u);
    EXPECT_EQ(preview.items[0].rule_name(), "Docs");
    EXPECT_EQ(preview.items[0].destination(), dir / "Docs/2024/a.pdf");
}

TEST_F(Scan, NoEnabledRuleLeavesEveryFileUnmatched) {
    add("a.pdf");
    add("b.jpg");
    app.settings.rules.clear();
    // An empty rule list and a list of only disabled rules both leave every file unmatched, with
    // no error.
    EXPECT_EQ(scan(), (Preview{.items = {}, .skipped = 0, .unmatched = 2}));
    app.settings.rules = default_rules();
    for (Rule& r : app.settings.rules) {
        r.enabled = false;
    }
    EXPECT_EQ(scan().unmatched, 2u);
}

TEST_F(Scan, MinimumSizeAndAgeAreInclusiveAndNeverOverflow) {
    struct Case {
        std::uint64_t min_size_mb;
        std::uint32_t min_age_days;
        std::uint64_t size;
        double age;
        bool taken;
    };
    // Sizes are in units of 1'048'576 bytes and ages in days of 86'400 s, and both minimums are
    // inclusive. A 2^44 MB or maximal minimum would wrap to a small number if multiplied out in 64
    // bits, yet each must still reject the file.
    const Case cases[] = {
        {0, 0, 0, HOUR, true},
        {1, 0, 1'048'576, HOUR, true},
        {1, 0, 1'048'575, HOUR, false},
        {std::uint64_t{1} << 44, 0, std::uint64_t{1} << 40, HOUR, false},
        {std::numeric_limits<std::uint64_t>::max(), 0, 1, HOUR, false},
        {0, 1, 0, 86'401, true},
        {0, 1, 0, 86'399, false},
        {0, std::numeric_limits<std::uint32_t>::max(), 0, HOUR, false},
    };
    for (const Case& c : cases) {
        app.settings.rules = {rule("Sized", "", MoveTo{"Sized"})};
        app.settings.rules[0].min_size_mb = c.min_size_mb;
        app.settings.rules[0].min_age_days = c.min_age_days;
        const auto path = add("file.bin", c.age, c.size);
        EXPECT_EQ(scan().items.size(), c.taken ? 1u : 0u) << c.min_size_mb << " MB, " << c.min_age_days << " days";
        // Removed so the next case creates the file afresh with its own size and age.
        std::filesystem::remove(path);
    }
}

TEST_F(Scan, NamesThatAreNotUtf8KeepTheirBytesOnDisk) {
    add("caf\xE9.jpg");
    const Preview preview = scan();
    ASSERT_EQ(preview.items.size(), 1u);
    // The byte that is not valid UTF-8 is replaced only in the displayed name. Source and
    // destination keep the bytes on disk.
    EXPECT_EQ(preview.items[0].file_name(), "caf\xEF\xBF\xBD.jpg");
    EXPECT_EQ(preview.items[0].source(), dir / "caf\xE9.jpg");
    EXPECT_EQ(preview.items[0].destination(), dir / "Images/caf\xE9.jpg");
}

}  // namespace
}  // namespace sortbay
