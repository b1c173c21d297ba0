#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "update/install_folders.hpp"
#include "update/installation.hpp"
#include "update/minisign.hpp"
#include "update/process.hpp"

#ifndef SORTBAY_FEED_URL
#define SORTBAY_FEED_URL "https://api.github.com/repos/sortbay/sortbay/releases"
#endif

namespace sortbay {

namespace {

// Long enough for the updater to remove an old version.
constexpr std::chrono::milliseconds FINISH_TIMEOUT{30'000};

// A file made in packages/ for one download, removed unless it was stored under its final
// name. Removed before it is closed, while its lock still tells that it is in use.
struct PartialFile {
    std::filesystem::path path;
    int fd = -1;

    ~PartialFile() {
        if (!path.empty()) {
            unlink(path.c_str());
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Made and locked under the copy's lock, so that clearing leftovers, which takes that lock
// too, never finds it unlocked while its download lives.
std::expected<void, std::string> make_partial(const std::filesystem::path& root, PartialFile& file) {
    auto lock = InstallLock::acquire(root);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    const std::filesystem::path folder = packages_dir(root);
    std::string pattern = (folder / (std::string(DOWNLOAD_PREFIX) + "XXXXXX")).native();
    file.fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (file.fd < 0) {
        return std::unexpected(errno_text("Cannot create a file in", folder, errno));
    }
    file.path = pattern;
    if (flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(errno_text("Cannot lock", file.path, errno));
    }
    return {};
}

// The release script signs a package with its own file name as the trusted comment: a
// signature that names another package is an old release offered under newer names.
std::expected<void, std::string> check_signature_names(std::string_view signature, const SemVer& version) {
    const std::string expected = package_file_name(version);
    const auto comment = trusted_comment(signature);
    if (!comment || *comment != expected) {
        return std::unexpected("The signature offered for " + expected + " names another package.");
    }
    return {};
}

}  // namespace

std::expected<Updater, std::string> open_updater_for(const std::filesystem::path& executable) {
    auto copy = running_copy_of(executable);
    if (!copy) {
        return std::unexpected(copy.error());
    }
    Updater updater{copy->root, copy->version_dir, copy->installed, SORTBAY_FEED_URL};
    if (auto feed = env_text(FEED_VARIABLE); feed && !feed->empty()) {
        updater.feed_url = *feed;
    }
    return updater;
}

std::expected<Updater, std::string> open_updater() {
    auto executable = self_executable();
    if (!executable) {
        return std::unexpected(executable.error());
    }
    return open_updater_for(*executable);
}

std::expected<UpdateCheck, std::string> check_for_update(const Updater& updater, const FetchLimits& limits) {
    auto text = fetch_text(updater.feed_url, limits);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto reading = read_feed(*text);
    if (!reading) {
        return std::unexpected(reading.error());
    }
    if (!reading->has_releases) {
        return UpdateCheck{CheckOutcome::NoReleases, {}};
    }
    if (!reading->newest || !newer_than(reading->newest->version, updater.installed)) {
        return UpdateCheck{CheckOutcome::NoNewerRelease, {}};
    }
    return UpdateCheck{CheckOutcome::UpdateAvailable, std::move(*reading->newest)};
}

std::expected<void, std::string> download_update(const Updater& updater, const Release& release,
                                                 const FetchLimits& limits) {
    auto key = read_public_key(updater.running_dir / PUBLIC_KEY_FILE);
    if (!key) {
        return std::unexpected(key.error());
    }
    if (auto private_folders = check_private_folders(updater.root); !private_folders) {
        return std::unexpected(private_folders.error());
    }
    if (auto made = create_private_folders(packages_dir(updater.root)); !made) {
        return std::unexpected(made.error());
    }
    FetchLimits signature_limits = SIGNATURE_LIMITS;
    signature_limits.connect_timeout_ms = limits.connect_timeout_ms;
    signature_limits.total_timeout_ms = std::min(signature_limits.total_timeout_ms, limits.total_timeout_ms);
    auto signature = fetch_text(release.signature_url, signature_limits);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // Checked before the package is fetched; verify_open_file below proves the comment genuine.
    if (auto named = check_signature_names(*signature, release.version); !named) {
        return std::unexpected(named.error());
    }
    PartialFile package;
    if (auto made = make_partial(updater.root, package); !made) {
        return std::unexpected(made.error());
    }
    if (auto fetched = fetch_to_file(release.package_url, package.fd, limits); !fetched) {
        return std::unexpected(fetched.error());
    }
    if (fsync(package.fd) != 0) {
        return std::unexpected(errno_text("Cannot write", package.path, errno));
    }
    // Checked from the descriptor it was written through, not from its name in packages/.
    if (lseek(package.fd, 0, SEEK_SET) != 0) {
        return std::unexpected(errno_text("Cannot read", package.path, errno));
    }
    if (auto verified = verify_open_file(package.fd, package_file_name(release.version), *signature, *key,
                                         limits.max_bytes);
        !verified) {
        return std::unexpected(verified.error());
    }
    PartialFile signature_file;
    if (auto made = make_partial(updater.root, signature_file); !made) {
        return std::unexpected(made.error());
    }
    if (auto written = write_all(signature_file.fd, *signature); !written || fsync(signature_file.fd) != 0) {
        return std::unexpected(errno_text("Cannot write", signature_file.path, written ? errno : written.error()));
    }
    // Stored under the copy's lock, so that clearing leftovers never finds the signature
    // without its package in between. The signature goes in first: a package under its
    // final name always has one.
    auto lock = InstallLock::acquire(updater.root);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    const std::filesystem::path final_signature = signature_path(updater.root, release.version);
    const std::filesystem::path final_package = package_path(updater.root, release.version);
    if (rename(signature_file.path.c_str(), final_signature.c_str()) != 0) {
        return std::unexpected(errno_text("Cannot store", final_signature, errno));
    }
    signature_file.path.clear();
    if (rename(package.path.c_str(), final_package.c_str()) != 0) {
        const int code = errno;
        unlink(final_signature.c_str());
        return std::unexpected(errno_text("Cannot store", final_package, code));
    }
    package.path.clear();
    return {};
}

std::expected<void, std::string> apply_after_exit(const Updater& updater, const Release& release) {
    const std::filesystem::path package = package_path(updater.root, release.version);
    if (access(package.c_str(), R_OK) != 0) {
        return std::unexpected(errno_text("Cannot find", package, errno));
    }
    const std::filesystem::path tool = updater.running_dir / UPDATER_FILE;
    // In the background: what the updater cannot do is for no one's eyes.
    return spawn_detached(tool, {tool.string(), "apply", "--wait", std::to_string(getpid()), release.version.text()},
                          {}, {}, /*discard_output=*/true);
}

namespace {

// Clears what a cut-off update left behind, under the copy's lock; false for a copy whose
// folders others can change, which the update mode leaves alone.
bool clear_copy(const Updater& updater) {
    if (!check_private_folders(updater.root)) {
        return false;
    }
    auto lock = InstallLock::acquire(updater.root);
    if (!lock) {
        return false;
    }
    clear_leftovers(updater.root, updater.running_dir);
    return true;
}

}  // namespace

void run_update_mode() {
    Release release;
    {
        auto first = open_updater();
        if (!first || !clear_copy(*first)) {
            return;
        }
        if (needs_finishing(first->root)) {
            // The updater's work: the program itself stays free of the unpacking's libraries.
            const std::filesystem::path tool = first->running_dir / UPDATER_FILE;
            static_cast<void>(run_and_wait(tool, {tool.string(), "finish"}, FINISH_TIMEOUT, /*discard_output=*/true));
        }
        auto check = check_for_update(*first);
        if (!check || check->outcome != CheckOutcome::UpdateAvailable) {
            return;
        }
        release = std::move(check->release);
    }
    auto second = open_updater();
    if (!second) {
        return;
    }
    if (!download_update(*second, release)) {
        return;
    }
    static_cast<void>(apply_after_exit(*second, release));
}

}  // namespace sortbay
