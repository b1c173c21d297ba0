#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sortbay::test {

// A real account made for one test (useradd), with a group of its own of the same name;
// removed, group included, when the object goes. Needs root: see can_make_accounts.
class TestAccount {
public:
    // `role` tells the test's accounts apart in their names.
    explicit TestAccount(std::string_view role);
    ~TestAccount();
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t own_group() const { return gid_; }

    // usermod -g: `group` becomes this account's primary group.
    void set_primary_group(const std::string& group) const;
    // gpasswd -a: this account becomes a listed member of `group`.
    void join(const std::string& group) const;

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Whether this process may make accounts: root, with useradd at hand.
bool can_make_accounts();

// setfacl -m `entries` on `path` (a link is followed); false when that failed.
bool set_acl(const std::filesystem::path& path, const std::string& entries);

// What `body` returns, run in a forked child that has become `account` (its uid, its primary
// group, its listed groups); "child failed" when it could not.
std::string as_account(const TestAccount& account, const std::function<std::string()>& body);

}  // namespace sortbay::test
