#include "sorting/move_file.hpp"

#include <cerrno>
#include <unordered_set>

#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/move.hpp"
#include "sorting/helpers.hpp"

namespace sortbay {

std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& source,
                                                                    const std::filesystem::path& wanted) {
    const std::filesystem::path folder = wanted.parent_path();
    if (!folder.empty()) {
        if (auto made = create_folders(folder); !made) {
            return std::unexpected(system_error_text(made.error()));
        }
    }
    // Names the rename found taken although stat() saw nothing there (a dangling link, a
    // file that came after the test): counting them as taken makes every try a new name.
    std::unordered_set<std::string> refused;
    auto taken = [&refused](const std::filesystem::path& path) {
        return refused.contains(path.native()) || path_exists(path);
    };
    for (;;) {
        std::filesystem::path target = unique_path(wanted, taken);
        auto moved = rename_no_replace(source, target);
        if (moved) {
            return target;
        }
        if (moved.error() != EEXIST) {
            return std::unexpected(system_error_text(moved.error()));
        }
        refused.insert(target.native());
    }
}

}  // namespace sortbay
