#include "sorting/move_file.hpp"

#include <cerrno>
#include <unordered_set>

#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/move.hpp"
#include "sorting/helpers.hpp"

namespace sortbay {

std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& source,
                                                                    const std::filesystem::path& wanted,
                                                                    const std::optional<FileId>& listed) {
    // The rename itself is the first test of the wanted name: it never replaces, so it
    // is the one test that cannot be overtaken by a file arriving in between. Names it
    // found taken stay taken for the search that follows, also those stat() cannot see
    // (a dangling link), so that every try is a new name.
    std::unordered_set<std::string> refused;
    auto taken = [&refused](const std::filesystem::path& path) {
        return refused.contains(path.native()) || path_exists(path);
    };
    bool folder_made = false;
    std::filesystem::path target = wanted;
    for (;;) {
        if (listed && replaced_since_listed(source, *listed)) {
            return std::unexpected(std::string(REPLACED_TEXT));
        }
        auto moved = rename_no_replace(source, target);
        if (moved) {
            return target;
        }
        const int code = moved.error();
        const std::filesystem::path folder = wanted.parent_path();
        if ((code == ENOENT || code == ENOTDIR) && !folder_made && !folder.empty()) {
            // The folder may be missing; it is made once, and the same name tried again.
            folder_made = true;
            if (auto made = create_folders(folder); !made) {
                return std::unexpected(system_error_text(made.error()));
            }
            continue;
        }
        if (code != EEXIST) {
            return std::unexpected(system_error_text(code));
        }
        refused.insert(target.native());
        target = unique_path(wanted, taken);
    }
}

}  // namespace sortbay
