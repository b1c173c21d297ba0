#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sortbay {

// A byte count as the window shows it: "1023 B", "1.2 KB", up to TB, one digit after
// the point, ties to the even digit.
std::string format_size(std::uint64_t bytes);

// Where a planned file goes, as text relative to the tidied folder: the components of
// `destination` after those of `folder` ("Pictures/2024/a.jpg"). Components are compared
// exactly and a trailing separator of the folder counts for nothing; a destination outside
// the folder is shown whole. Names that are not valid UTF-8 show U+FFFD.
std::string relative_destination(const std::filesystem::path& folder, const std::filesystem::path& destination);

// A name as one line of a grid row, for display only: every control character becomes a
// visible mark that the window's own font has: a line feed or carriage return U+21B5 (a
// return arrow), a tab U+21E5 (the tab key's arrow), any other (C0, DEL, C1) U+FFFD.
// Everything else stays as it is.
std::string one_line_text(std::string_view text);
// A quick test for the common case: true when the text holds no control character, so
// that `one_line_text` would leave it as it is (false for some texts it would keep too).
bool is_one_line(std::string_view text);

}  // namespace sortbay
