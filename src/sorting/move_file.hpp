#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace sortbay {

// Moves `source` to `wanted`, or to the first free numbered name beside it when that is
// taken, making the folder of `wanted` with its missing parents when it is not there.
// Nothing is ever replaced: a name that turns out to be taken at the moment of the
// rename is passed over. Returns where the file is now, or the system's text for the
// failure.
std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& source,
                                                                    const std::filesystem::path& wanted);

}  // namespace sortbay
