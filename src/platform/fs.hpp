#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/file_id.hpp"

namespace sortbay {

// Whether `path` now names something other than the regular file `listed`: another file,
// a folder, a link (not followed) or anything else. Only device and inode are compared:
// where the stamp is the last modification, a write to the same file changes it. A path
// that cannot be examined gives false, so that the operation on it reports the system's
// own error.
bool replaced_since_listed(const std::filesystem::path& path, const FileId& listed);

// One regular, visible file lying directly in a listed folder.
struct ListedFile {
    std::string name;  // as the system gives it: bytes, not necessarily UTF-8
    FileId identity;   // which file the name stood for when it was listed
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // last modification, nanoseconds since 1970 UTC (saturated)
    bool in_use = false;           // another process has the file open (when tested)
};

// The regular file `name` in the folder open as `dir_fd` (AT_FDCWD: `name` is a path), the
// name itself: a link is not followed. Its name is `name`, and in_use is false. Nothing for
// anything else or when it cannot be examined.
std::optional<ListedFile> regular_file_at(int dir_fd, const char* name);

// Whether a listed file is worth the in-use test, seeing its name, size and time.
using InUseTestFilter = std::function<bool(const ListedFile&)>;

// Lists `folder` once, not recursively. Leaves out hidden (dot) names, folders, links and
// everything that is not a regular file; a file that vanishes before it is examined is
// left out too. Each file that `needs_test` accepts (every file when it is empty) is tested
// for being in use; the others keep in_use false. Fails with the errno of opening the
// folder; a failure part-way ends the listing quietly.
std::expected<std::vector<ListedFile>, int> list_files(const std::filesystem::path& folder,
                                                       const InUseTestFilter& needs_test = {});

// A set of names that can be searched with a string_view, without making a string first.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// Every name in `folder` but "." and "..", whatever it names. Fails with the errno of
// opening the folder.
std::expected<NameSet, int> list_names(const std::filesystem::path& folder);

// Whether another process holds the file open, by asking for a write lease.
// A file that cannot be opened counts as in use. Safe in any program: another process
// opening the file during the test signals only with a signal the program leaves ignored,
// never SIGIO, and when the program handles every such signal no lease is asked for.
bool file_in_use(int dir_fd, const char* name);

// The system's message for an errno value, then " (os error N)".
std::string system_error_text(int code);

// stat() that follows links; any failure counts as absent.
bool exists_following_links(const std::filesystem::path& path);

// The longest file name, in bytes, that the file system holding `folder` takes; a folder
// that does not exist yet is asked of through its nearest existing parent.
std::size_t max_name_bytes(const std::filesystem::path& folder);

// The real-time clock in nanoseconds since 1970 UTC (negative before, saturated).
std::int64_t realtime_now_ns();

}  // namespace sortbay
