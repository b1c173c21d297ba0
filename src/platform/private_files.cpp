#include "platform/private_files.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/text.hpp"
#include "platform/unique_fd.hpp"

namespace sortbay {

namespace {

constexpr std::size_t FIRST_BUFFER_BYTES = 16384;

// Calls the reentrant account lookup `lookup(buffer, size)` with a buffer that grows for
// as long as it is too small; its result, nothing when there is no such entry or the
// lookup fails.
template <class Record, class Lookup>
std::optional<Record> look_up(std::vector<char>& buffer, Lookup&& lookup) {
    if (buffer.empty()) {
        buffer.resize(FIRST_BUFFER_BYTES);
    }
    for (;;) {
        Record record;
        Record* found = nullptr;
        const int code = lookup(record, buffer.data(), buffer.size(), found);
        if (code == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (code != 0 || found == nullptr) {
            return std::nullopt;
        }
        return record;
    }
}

std::optional<uid_t> uid_of(const char* name) {
    std::vector<char> buffer;
    const auto account = look_up<passwd>(buffer, [name](passwd& record, char* bytes, std::size_t size, passwd*& found) {
        return getpwnam_r(name, &record, bytes, size, &found);
    });
    return account ? std::optional<uid_t>(account->pw_uid) : std::nullopt;
}

std::string user_name(uid_t user) {
    std::vector<char> buffer;
    const auto account = look_up<passwd>(buffer, [user](passwd& record, char* bytes, std::size_t size, passwd*& found) {
        return getpwuid_r(user, &record, bytes, size, &found);
    });
    return account ? std::string(account->pw_name) : std::to_string(user);
}

// The group's entry, its texts kept in `buffer`.
std::optional<group> group_entry(gid_t id, std::vector<char>& buffer) {
    return look_up<group>(buffer, [id](group& record, char* bytes, std::size_t size, group*& found) {
        return getgrgid_r(id, &record, bytes, size, &found);
    });
}

std::string group_name(gid_t id) {
    std::vector<char> buffer;
    const std::optional<group> entry = group_entry(id, buffer);
    return entry ? std::string(entry->gr_name) : std::to_string(id);
}

// Whether any account but `owner` has `group` as its primary group, which the group's own
// entry does not list, or the accounts cannot all be gone through; `owner_has_it` is set
// when the owner has it.
bool primary_group_of_another(gid_t group, uid_t owner, bool& owner_has_it) {
    std::vector<char> buffer(FIRST_BUFFER_BYTES);
    bool another = false;
    setpwent();
    for (;;) {
        passwd account;
        passwd* found = nullptr;
        const int code = getpwent_r(&account, buffer.data(), buffer.size(), &found);
        if (code == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (code == ENOENT) {
            break;  // every account seen
        }
        if (code != 0 || found == nullptr || (account.pw_gid == group && account.pw_uid != owner)) {
            another = true;
            break;
        }
        owner_has_it = owner_has_it || account.pw_gid == group;
    }
    endpwent();
    return another;
}

class Acl {
public:
    explicit Acl(acl_t acl) : acl_(acl) {}
    ~Acl() {
        if (acl_ != nullptr) {
            acl_free(acl_);
        }
    }
    Acl(const Acl&) = delete;
    Acl& operator=(const Acl&) = delete;
    acl_t get() const { return acl_; }

private:
    acl_t acl_;
};

// Who besides the owner may write, by the access control list (the mode bits where the file
// system keeps none). Named entries and the owning group count only as far as the mask
// lets them.
struct Writers {
    bool others = false;
    bool owning_group = false;
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
};

std::expected<Writers, int> writers_of(int fd, const struct stat& info) {
    // An O_PATH descriptor has no extended attributes of its own to read; its /proc link
    // leads to the very file it holds, never to another one put at its name meanwhile.
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    acl_t held_acl = acl_get_file(held.c_str(), ACL_TYPE_ACCESS);
    if (held_acl == nullptr && (errno == ENOTSUP || errno == ENOSYS)) {
        held_acl = acl_from_mode(info.st_mode);  // a file system that keeps no lists
    }
    if (held_acl == nullptr) {
        return std::unexpected(errno);
    }
    const Acl acl(held_acl);
    Writers writers;
    bool mask_lets_write = true;
    acl_entry_t entry;
    int got = acl_get_entry(acl.get(), ACL_FIRST_ENTRY, &entry);
    for (; got == 1; got = acl_get_entry(acl.get(), ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0) {
            return std::unexpected(errno);
        }
        const bool writes = acl_get_perm(permissions, ACL_WRITE) == 1;
        switch (tag) {
        case ACL_MASK:
            mask_lets_write = writes;
            break;
        case ACL_OTHER:
            writers.others = writes;
            break;
        case ACL_GROUP_OBJ:
            writers.owning_group = writes;
            break;
        case ACL_USER:
        case ACL_GROUP: {
            void* qualifier = acl_get_qualifier(entry);
            if (qualifier == nullptr) {
                return std::unexpected(errno);
            }
            if (writes && tag == ACL_USER && *static_cast<uid_t*>(qualifier) != info.st_uid) {
                writers.users.push_back(*static_cast<uid_t*>(qualifier));
            } else if (writes && tag == ACL_GROUP) {
                writers.groups.push_back(*static_cast<gid_t*>(qualifier));
            }
            acl_free(qualifier);
            break;
        }
        default:
            break;  // the owner's own entry
        }
    }
    if (got != 0) {
        return std::unexpected(errno);
    }
    if (!mask_lets_write) {
        writers.owning_group = false;
        writers.users.clear();
        writers.groups.clear();
    }
    return writers;
}

}  // namespace

bool private_group_of(gid_t group, uid_t owner) {
    std::vector<char> buffer;
    const std::optional<struct group> entry = group_entry(group, buffer);
    if (!entry) {
        return false;
    }
    bool owner_has_it = false;
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
        // A name no account answers to may still be given to one later.
        const std::optional<uid_t> member_uid = uid_of(*member);
        if (!member_uid || *member_uid != owner) {
            return false;
        }
        owner_has_it = true;
    }
    return !primary_group_of_another(group, owner, owner_has_it) && owner_has_it;
}

std::expected<void, std::string> check_private(const std::filesystem::path& path) {
    const std::string name = path_to_text(path);
    // Nothing there, or a file where a folder on the way should be, holds nothing to trust.
    const auto on_error = [&name](int code) -> std::expected<void, std::string> {
        if (code == ENOENT || code == ENOTDIR) {
            return {};
        }
        return std::unexpected("Cannot tell who can change " + name + ": " + std::strerror(code));
    };
    // The name itself: a link someone else put there must not lead to a file of the user's.
    UniqueFd item(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item) {
        return on_error(errno);
    }
    struct stat info;
    if (fstat(item.get(), &info) != 0) {
        return on_error(errno);
    }
    if (S_ISLNK(info.st_mode)) {
        if (info.st_uid != geteuid()) {
            return std::unexpected(name + " belongs to another user.");
        }
        item = UniqueFd(open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!item) {
            return on_error(errno);  // a link to nothing passes
        }
        if (fstat(item.get(), &info) != 0) {
            return on_error(errno);
        }
    }
    if (info.st_uid != geteuid()) {
        return std::unexpected(name + " belongs to another user.");
    }
    const std::expected<Writers, int> writers = writers_of(item.get(), info);
    if (!writers) {
        return std::unexpected("Cannot tell who can change " + name + ": " + std::strerror(writers.error()));
    }
    const std::string written = name + " can be written by other users";
    if (writers->others) {
        return std::unexpected(written + ".");
    }
    if (!writers->users.empty()) {
        return std::unexpected(written + " through its access control list (user " + user_name(writers->users.front()) +
                               ").");
    }
    if (writers->owning_group && !private_group_of(info.st_gid, info.st_uid)) {
        return std::unexpected(written + " through its group " + group_name(info.st_gid) + ".");
    }
    for (const gid_t group : writers->groups) {
        if (!private_group_of(group, info.st_uid)) {
            return std::unexpected(written + " through its access control list (group " + group_name(group) + ").");
        }
    }
    return {};
}

std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
    const auto cannot_create = [](const std::filesystem::path& path, int code) {
        return std::unexpected("Cannot create " + path_to_text(path) + ": " + std::strerror(code));
    };
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path path = folder; !path.empty(); path = path.parent_path()) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return cannot_create(folder, ENOTDIR);
            }
            break;
        }
        if (errno != ENOENT) {
            return cannot_create(folder, errno);
        }
        missing.push_back(path);
        if (path == path.parent_path()) {
            break;
        }
    }
    // Outermost first, each made private before anything goes into it.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;  // made by someone else meanwhile: the checks of what it holds judge it
            }
            return cannot_create(*it, errno);
        }
        // The umask may have taken more than the group's and others' bits away.
        const UniqueFd made(open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made || fchmod(made.get(), 0700) != 0) {
            return cannot_create(*it, errno);
        }
    }
    return {};
}

}  // namespace sortbay
