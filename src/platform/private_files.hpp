#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace sortbay {

// Whoever else can write to a folder can put files in it, and whoever can write to a file
// can change what it says: the settings, the record of a run and the installed program are
// taken only from what no one but the user can change.

// Fails, saying why in the user's words, when `path` belongs to another user than the
// effective one, or when another user can write to it: through the bits for others,
// through its group (unless that group is private to the owner), or through an entry of
// its access control list. A link must be the user's own, and what it names is checked in
// its place. Nothing at `path` passes: there is nothing there to trust.
std::expected<void, std::string> check_private(const std::filesystem::path& path);

// Whether `owner` has `group`, as primary group or as a listed member, and no other
// account does. A group the system does not know is not private.
bool private_group_of(gid_t group, uid_t owner);

// Creates `folder` and every missing parent with mode 0700, whatever the umask; folders
// that exist are left as they are.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

}  // namespace sortbay
