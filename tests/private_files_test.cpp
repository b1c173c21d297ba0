/*
 * Tests check_private, private_group_of and create_private_folders. check_private either succeeds
 * or returns text that starts with the item's path followed by a fixed reason. Each parameterised
 * case builds the item in a fresh temporary folder using mode bits, group ownership, access
 * control lists or symbolic links. Cases that give files to other users need root and are skipped
 * otherwise. PrivateGroup creates real accounts and runs the check as the owner, before and after
 * another account gains the owner's group.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/private_files.hpp"
#include "platform/text.hpp"
#include "support/accounts.hpp"
#include "support/files.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

// Used as another user's uid for chown and lchown; the access control list entries below use the
// same number, and check_private names it as user nobody.
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;  // also the primary group of other accounts (sync, _apt)
constexpr gid_t USERS = 100;      // no account of this machine's has it

// mkdir's mode is reduced by the umask, so chmod afterwards sets the exact bits. A failed ASSERT
// ends only this helper, not the calling test.
void make_folder(const fs::path& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// chmod after writing makes the mode exact whatever the umask is.
void make_file(const fs::path& path, mode_t mode) {
    test::write_file(path, "x");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct PrivateCase {
    std::string name;
    std::function<void(const fs::path& item)> make;
    std::string why;  // after the item's name; empty: it passes
    // Set for cases that chown to another user or group; these are skipped unless the effective
    // uid is 0.
    bool needs_root = false;
};

// Lets gtest print only the case name instead of the struct's raw bytes, which include a
// std::function.
void PrintTo(const PrivateCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckPrivate : public ::testing::TestWithParam<PrivateCase> {
protected:
    // The fixture is built anew for each test, so every case gets an empty folder.
    test::TempDir dir;
};

TEST_P(CheckPrivate, FailsExactlyWhenAnotherUserOwnsOrCanWrite) {
    if (GetParam().needs_root && geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user or group needs root";
    }
    const fs::path item = dir / "item";
    GetParam().make(item);
    const auto checked = check_private(item);
    if (GetParam().why.empty()) {
        EXPECT_TRUE(checked) << checked.error();
    } else {
        ASSERT_FALSE(checked);
        // The whole message must match: the item's path text followed by the case's reason.
        EXPECT_EQ(checked.error(), path_to_text(item) + GetParam().why);
    }
}

// The reason given when plain mode bits let others write, with no group or list named.
const std::string OTHERS_WRITE = " can be written by other users.";

// Others reading passes, while others writing fails even on a sticky folder; a path with nothing
// at it passes. Passing -1 to chown leaves the group unchanged.
INSTANTIATE_TEST_SUITE_P(
    ModeBits, CheckPrivate,
    ::testing::Values(
        PrivateCase{"PrivateFolder", [](const fs::path& item) { make_folder(item, 0700); }, ""},
        PrivateCase{"FileOthersMayRead", [](const fs::path& item) { make_file(item, 0644); }, ""},
        PrivateCase{"NothingThere", [](const fs::path&) {}, ""},
        PrivateCase{"FolderOthersCanWrite", [](const fs::path& item) { make_folder(item, 0777); }, OTHERS_WRITE},
        PrivateCase{"StickyFolderOthersCanWrite", [](const fs::path& item) { make_folder(item, 01777); },
                    OTHERS_WRITE},
        PrivateCase{"FileOthersCanWrite", [](const fs::path& item) { make_file(item, 0646); }, OTHERS_WRITE},
        PrivateCase{"FolderOfAnotherUser",
                    [](const fs::path& item) {
                        make_folder(item, 0700);
                        ASSERT_EQ(chown(item.c_str(), NOBODY, static_cast<gid_t>(-1)), 0);
                    },
                    " belongs to another user.", true}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Groups, CheckPrivate,
    ::testing::Values(
        PrivateCase{"GroupOfTheOwnerAlone",
                    [](const fs::path& item) {
                        make_folder(item, 0770);
                        // Under root the item's owner is root, so a group-writable folder in
                        // root's own group is accepted.
                        ASSERT_EQ(chown(item.c_str(), static_cast<uid_t>(-1), 0), 0);  // root's
                    },
                    "", true},
        PrivateCase{"GroupOtherAccountsHaveAsPrimary",
                    [](const fs::path& item) {
                        make_folder(item, 0770);
                        // Per NOGROUP's note, other accounts have this group as their primary, so
                        // group write fails and the message names the group.
                        ASSERT_EQ(chown(item.c_str(), static_cast<uid_t>(-1), NOGROUP), 0);
                    },
                    " can be written by other users through its group nogroup.", true},
        PrivateCase{"GroupTheOwnerIsNotIn",
                    [](const fs::path& item) {
                        make_file(item, 0664);
                        // Even a group that no account has is refused when the owner is not in it.
                        ASSERT_EQ(chown(item.c_str(), static_cast<uid_t>(-1), USERS), 0);
                    },
                    " can be written by other users through its group users.", true},
        PrivateCase{"SharedGroupMayOnlyRead",
                    [](const fs::path& item) {
                        make_folder(item, 0750);
                        // With 0750 the shared group can only read, so sharing it does not matter.
                        ASSERT_EQ(chown(item.c_str(), static_cast<uid_t>(-1), NOGROUP), 0);
                    },
                    "", true}),
    [](const auto& info) { return info.param.name; });

// Named user or group entries that grant write fail, and the message names the entry. Entries that
// only read, or whose write is removed by the mask, pass.
INSTANTIATE_TEST_SUITE_P(
    AccessControlLists, CheckPrivate,
    ::testing::Values(
        PrivateCase{"EntryLetsAnotherUserWrite",
                    [](const fs::path& item) {
                        make_folder(item, 0770);
                        ASSERT_TRUE(test::set_acl(item, "u:65534:rwx"));
                    },
                    " can be written by other users through its access control list (user nobody)."},
        PrivateCase{"EntryLetsAnotherUserWriteAFile",
                    [](const fs::path& item) {
                        make_file(item, 0600);
                        ASSERT_TRUE(test::set_acl(item, "u:65534:rw"));
                    },
                    " can be written by other users through its access control list (user nobody)."},
        PrivateCase{"EntryForAnotherUserMaskedOut",
                    [](const fs::path& item) {
                        make_folder(item, 0700);
                        // The mask rx caps the named entry's rwx, leaving it unable to write.
                        ASSERT_TRUE(test::set_acl(item, "u:65534:rwx,m::rx"));
                    },
                    ""},
        PrivateCase{"EntryLetsAnotherUserOnlyRead",
                    [](const fs::path& item) {
                        make_folder(item, 0700);
                        ASSERT_TRUE(test::set_acl(item, "u:65534:rx"));
                    },
                    ""},
        PrivateCase{"EntryLetsASharedGroupWrite",
                    [](const fs::path& item) {
                        make_folder(item, 0700);
                        ASSERT_TRUE(test::set_acl(item, "g:65534:rwx"));
                    },
                    " can be written by other users through its access control list (group nogroup)."},
        PrivateCase{"EntryLetsTheOwnersOwnGroupWrite",
                    [](const fs::path& item) {
                        make_folder(item, 0700);
                        // Under root, uid 0 owns the item, so a named entry for its own group is
                        // accepted.
                        ASSERT_TRUE(test::set_acl(item, "g:0:rwx"));  // root's
                    },
                    "", true},
        // The group bits show the mask, which lets the owner's own named entry write; the
        // shared owning group itself may only read.
        PrivateCase{"MaskInTheGroupBitsButTheSharedGroupOnlyReads",
                    [](const fs::path& item) {
                        make_folder(item, 0750);
                        ASSERT_EQ(chown(item.c_str(), static_cast<uid_t>(-1), NOGROUP), 0);
                        // g::rx keeps the owning group to read only, while the named entry for uid
                        // 0 (the running user under root) takes rwx.
                        ASSERT_TRUE(test::set_acl(item, "g::rx,u:0:rwx"));
                    },
                    "", true}),
    [](const auto& info) { return info.param.name; });

// The owner's link is judged by the file it leads to, and a link to nothing passes. A link owned
// by another user fails even when its target is private.
INSTANTIATE_TEST_SUITE_P(
    Links, CheckPrivate,
    ::testing::Values(
        PrivateCase{"OwnLinkToAPrivateFile",
                    [](const fs::path& item) {
                        make_file(item.parent_path() / "target", 0600);
                        // A relative link target resolves from the link's own folder, next to the
                        // target file.
                        fs::create_symlink("target", item);
                    },
                    ""},
        PrivateCase{"OwnLinkToAFileOthersCanWrite",
                    [](const fs::path& item) {
                        make_file(item.parent_path() / "target", 0666);
                        fs::create_symlink("target", item);
                    },
                    OTHERS_WRITE},
        PrivateCase{"OwnLinkToNothing", [](const fs::path& item) { fs::create_symlink("missing", item); }, ""},
        PrivateCase{"LinkOfAnotherUserToAPrivateFile",
                    [](const fs::path& item) {
                        make_file(item.parent_path() / "target", 0600);
                        fs::create_symlink("target", item);
                        // lchown changes the link itself and leaves the target's owner as it was.
                        ASSERT_EQ(lchown(item.c_str(), NOBODY, NOGROUP), 0);
                    },
                    " belongs to another user.", true}),
    [](const auto& info) { return info.param.name; });

// A group the owner was alone in, until another account got it; checked by the owner.
struct SharedGroupCase {
    std::string name;
    void (*share)(const test::TestAccount& other, const std::string& group);
};

void PrintTo(const SharedGroupCase& c, std::ostream* out) {
    *out << c.name;
}

class PrivateGroup : public ::testing::TestWithParam<SharedGroupCase> {
protected:
    void SetUp() override {
        if (!test::can_make_accounts()) {
            GTEST_SKIP() << "making accounts needs root";
        }
        // Where the owner's account can reach, whatever root's own temporary folder is.
        const test::EnvOverride tmp{{"TMPDIR", "/tmp"}};
        dir = std::make_unique<test::TempDir>();
    }
    // Held by pointer so that it is only created after the skip check and under the TMPDIR
    // override.
    std::unique_ptr<test::TempDir> dir;
};

TEST_P(PrivateGroup, StopsBeingTrustedOnceAnotherAccountHasIt) {
    const test::TestAccount owner("owner");
    const test::TestAccount other("other");
    const fs::path item = *dir / "item";
    make_folder(item, 0770);
    // The temporary folder is also given to the owner so the owner's account can reach the item.
    ASSERT_EQ(chown(dir->path().c_str(), owner.uid(), owner.own_group()), 0);
    ASSERT_EQ(chown(item.c_str(), owner.uid(), owner.own_group()), 0);
    // Returns "trusted" or the error text, so a mismatch in EXPECT_EQ shows which one came back.
    const auto check_as_owner = [&] {
        return test::as_account(owner, [&item] {
            const auto checked = check_private(item);
            return checked ? std::string("trusted") : checked.error();
        });
    };
    EXPECT_TRUE(private_group_of(owner.own_group(), owner.uid()));
    // The group counts as private only for its single member's uid.
    EXPECT_FALSE(private_group_of(owner.own_group(), other.uid())) << "a group is private to its one member only";
    ASSERT_EQ(check_as_owner(), "trusted");

    // The owner's own group is passed by the owner's name, the same name the expected message
    // below reports.
    GetParam().share(other, owner.name());

    EXPECT_FALSE(private_group_of(owner.own_group(), owner.uid()));
    EXPECT_EQ(check_as_owner(),
              path_to_text(item) + " can be written by other users through its group " + owner.name() + ".");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PrivateGroup,
    ::testing::Values(SharedGroupCase{"AsItsPrimaryGroup",
                                      [](const test::TestAccount& other, const std::string& group) {
                                          other.set_primary_group(group);
                                      }},
                      SharedGroupCase{"AsAListedMember",
                                      [](const test::TestAccount& other, const std::string& group) {
                                          other.join(group);
                                      }}),
    [](const auto& info) { return info.param.name; });

TEST(PrivateFolders, AreMadeWithTheOwnerAloneWhateverTheUmask) {
    test::TempDir dir;
    // A zero umask leaves create_private_folders to set the mode itself; the old umask is restored
    // before any ASSERT can end the test.
    const mode_t saved = umask(0);
    const auto made = create_private_folders(dir / "a/b/c");
    umask(saved);
    ASSERT_TRUE(made) << made.error();
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
        struct stat info;
        ASSERT_EQ(stat((dir / folder).c_str(), &info), 0);
        // Every level is checked, including the intermediate a and a/b.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
        EXPECT_TRUE(check_private(dir / folder)) << folder;
    }
}

TEST(PrivateFolders, LeaveAnExistingFolderAsItIsAndRefuseAFileInTheWay) {
    test::TempDir dir;
    make_folder(dir / "shared", 0777);
    ASSERT_TRUE(create_private_folders(dir / "shared/own"));
    struct stat info;
    ASSERT_EQ(stat((dir / "shared").c_str(), &info), 0);
    // An existing folder open to everyone is kept with its mode, and creation still goes on
    // beneath it.
    EXPECT_EQ(info.st_mode & 07777, 0777u);

    test::write_file(dir / "file");
    const auto made = create_private_folders(dir / "file/sub");
    ASSERT_FALSE(made);
    // The error names the full requested path and ends with the system's error text.
    EXPECT_EQ(made.error(), "Cannot create " + path_to_text(dir / "file/sub") + ": Not a directory");
}

}  // namespace
}  // namespace sortbay
