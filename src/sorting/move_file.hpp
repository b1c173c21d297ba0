#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"

namespace sortbay {

// Why an item is left alone whose name no longer names the file the scan listed.
inline constexpr std::string_view REPLACED_TEXT =
    "This is no longer the file that was planned, so it was left in place.";

// Moves `source` to `wanted`, or to the first free numbered name beside it when that is
// taken, making the folder of `wanted` with its missing parents when it is not there.
// Nothing is ever replaced: a name that turns out to be taken at the moment of the
// rename is passed over. With `listed`, every rename is preceded by the test that
// `source` is still that regular file; otherwise nothing moves (REPLACED_TEXT). Returns
// where the file is now, or the system's text for the failure.
std::expected<std::filesystem::path, std::string> move_to_free_name(
    const std::filesystem::path& source, const std::filesystem::path& wanted,
    const std::optional<FileId>& listed = std::nullopt);

}  // namespace sortbay
