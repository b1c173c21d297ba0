#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sortbay {

// A byte count as the window shows it: "1023 B", "1.2 KB", up to TB, one digit after
// the point, ties to the even digit.
std::string format_size(std::uint64_t bytes);

// Where a planned file goes, as text relative to the tidied folder: the components of
// `destination` after those of `folder` ("Pictures/2024/a.jpg"). Components are compared
// exactly and a trailing separator of the folder counts for nothing; a destination outside
// the folder is shown whole. Names that are not valid UTF-8 show U+FFFD.
std::string relative_destination(const std::filesystem::path& folder, const std::filesystem::path& destination);

}  // namespace sortbay
