#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sortbay {

struct UnpackLimits {
    std::uint64_t max_entries = 10'000;
    std::uint64_t max_bytes = 1ull << 30;  // unpacked, all entries together
};

// Unpacks a .tar.gz package into the existing folder `into`. Only folders, regular files and
// links that stay inside the folder are accepted; an entry with an absolute path, a ".."
// part, a hard link, a device or FIFO, set-id bits, or a link that leaves the folder fails
// the whole package (what was written so far stays for the caller to remove).
std::expected<void, std::string> unpack_package(const std::filesystem::path& archive,
                                                const std::filesystem::path& into, const UnpackLimits& limits = {});

// The same for a package already open, read from where `fd` stands; `name` names it in
// messages. `fd` stays open.
std::expected<void, std::string> unpack_open_package(int fd, std::string_view name,
                                                     const std::filesystem::path& into,
                                                     const UnpackLimits& limits = {});

}  // namespace sortbay
