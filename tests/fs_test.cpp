#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sortbay.hpp"
#include "support/files.hpp"

namespace sortbay {
namespace {

bool listed_in_use(const std::vector<ListedFile>& files, const std::string& name) {
    for (const ListedFile& file : files) {
        if (file.name == name) {
            return file.in_use;
        }
    }
    ADD_FAILURE() << name << " was not listed";
    return false;
}

TEST(ListFiles, TestsForUseOnlyTheFilesTheFilterAsksFor) {
    test::TempDir dir;
    test::write_file(dir / "busy.txt");
    test::write_file(dir / "busy.part");
    test::write_file(dir / ".hidden");
    test::OpenElsewhere busy(dir / "busy.txt");
    test::OpenElsewhere downloading(dir / "busy.part");

    const auto everything = list_files(dir.path());
    ASSERT_TRUE(everything.has_value());
    EXPECT_TRUE(listed_in_use(*everything, "busy.txt"));
    EXPECT_TRUE(listed_in_use(*everything, "busy.part"));

    std::set<std::string> asked;
    const auto filtered = list_files(dir.path(), [&asked](const ListedFile& file) {
        asked.insert(file.name);
        return !file.name.ends_with(".part");
    });
    ASSERT_TRUE(filtered.has_value());
    EXPECT_TRUE(listed_in_use(*filtered, "busy.txt"));
    EXPECT_FALSE(listed_in_use(*filtered, "busy.part")) << "not tested";
    EXPECT_EQ(asked, (std::set<std::string>{"busy.txt", "busy.part"}));
}

}  // namespace
}  // namespace sortbay
