#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/accounts.hpp"
#include "support/files.hpp"
#include "support/system.hpp"
#include "update/install_folders.hpp"
#include "update/installation.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

// The copy of a user whose umask let the own group write, in a group that was the user's
// alone until another account was given it as primary group (usermod -g), checked as that
// user: each of its three folders is refused for as long as the group can write to it.
TEST(CheckPrivateFolders, RefuseEachFolderAGroupWithAnotherAccountCanWrite) {
    if (!test::can_make_accounts()) {
        GTEST_SKIP() << "making accounts needs root";
    }
    const test::TestAccount owner("owner");
    const test::TestAccount other("other");
    std::unique_ptr<test::TempDir> dir;
    {
        // Where the owner's account can reach, whatever root's own temporary folder is.
        const test::EnvOverride tmp{{"TMPDIR", "/tmp"}};
        dir = std::make_unique<test::TempDir>();
    }
    const fs::path root = *dir / "sortbay";
    for (const fs::path& folder : {dir->path(), root, versions_dir(root), packages_dir(root)}) {
        fs::create_directories(folder);
        ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
        ASSERT_EQ(chown(folder.c_str(), owner.uid(), owner.own_group()), 0);
    }
    const auto check_as_owner = [&] {
        return test::as_account(owner, [&root] {
            const auto checked = check_private_folders(root);
            return checked ? std::string("trusted") : checked.error();
        });
    };
    ASSERT_EQ(check_as_owner(), "trusted");

    other.set_primary_group(owner.name());

    for (const fs::path& folder : {root, versions_dir(root), packages_dir(root)}) {
        EXPECT_EQ(check_as_owner(),
                  folder.string() + " can be written by other users through its group " + owner.name() + ".");
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    }
    EXPECT_EQ(check_as_owner(), "trusted");
}

}  // namespace
}  // namespace sortbay
