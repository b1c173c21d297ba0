#include "update/install_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/private_files.hpp"
#include "platform/text.hpp"
#include "platform/unique_fd.hpp"
#include "update/installation.hpp"

namespace sortbay {

namespace {

constexpr std::string_view CURRENT_PREFIX = ".current-";
constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";

// Calls `visit` with the folder's descriptor and the name of each entry in it. Opens the
// folder itself, never what a link in its place names: what is cleared there goes for good.
void for_each_entry(const std::filesystem::path& folder, const std::function<void(int, const std::string&)>& visit) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        visit(fd, name);
    }
    closedir(listing);
}

// Partial downloads no live download holds, and signatures without their package.
void clear_packages(const std::filesystem::path& folder) {
    for_each_entry(folder, [](int dir, const std::string& name) {
        if (name.starts_with(DOWNLOAD_PREFIX)) {
            const UniqueFd held(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!held) {
                if (errno == ELOOP) {
                    unlinkat(dir, name.c_str(), 0);
                }
                return;
            }
            struct stat info;
            if (fstat(held.get(), &info) == 0 && S_ISREG(info.st_mode) && flock(held.get(), LOCK_EX | LOCK_NB) == 0) {
                unlinkat(dir, name.c_str(), 0);
            }
        } else if (name.ends_with(SIGNATURE_SUFFIX)) {
            const std::string package = name.substr(0, name.size() - SIGNATURE_SUFFIX.size());
            struct stat info;
            if (version_of_package_file(package) && fstatat(dir, package.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT) {
                unlinkat(dir, name.c_str(), 0);
            }
        }
    });
}

// Fresh links for `current` that a switch made but never renamed into place.
void clear_current_links(const std::filesystem::path& root) {
    for_each_entry(root, [](int dir, const std::string& name) {
        struct stat info;
        if (name.starts_with(CURRENT_PREFIX) && fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            unlinkat(dir, name.c_str(), 0);
        }
    });
}

void clear_versions(const std::filesystem::path& root, const std::filesystem::path& keep) {
    const auto in_use = current_version(root);
    if (!in_use) {
        return;  // without a version in use there is no telling what is left over
    }
    const std::set<std::string> kept{in_use->dir.filename().string(), keep.filename().string()};
    const std::filesystem::path versions = versions_dir(root);
    for_each_entry(versions, [&](int dir, const std::string& name) {
        if (kept.contains(name)) {
            return;
        }
        // Held while it is removed, so that a program starting from it meanwhile finds it gone.
        const UniqueFd held(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (held && flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
            return;  // a program started from it still runs: a later clear-up removes it
        }
        // remove_all takes a link away, never what it names.
        std::error_code ignored;
        std::filesystem::remove_all(versions / name, ignored);
    });
}

}  // namespace

std::expected<void, std::string> check_private_folders(const std::filesystem::path& root) {
    for (const std::filesystem::path& folder : {root, versions_dir(root), packages_dir(root)}) {
        struct stat info;
        if (stat(folder.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return std::unexpected(errno_text("Cannot read", folder, errno));
        }
        if (!S_ISDIR(info.st_mode)) {
            return std::unexpected(path_to_text(folder) + " is not a folder.");
        }
        if (auto checked = check_private(folder); !checked) {
            return checked;
        }
    }
    return {};
}

void clear_leftovers(const std::filesystem::path& root, const std::filesystem::path& keep) {
    clear_packages(packages_dir(root));
    clear_current_links(root);
    clear_versions(root, keep);
}

}  // namespace sortbay
