#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sortbay {

// Bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD.
std::string bytes_to_text(std::string_view bytes);
std::string path_to_text(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

// Shortens `text` to at most `max_bytes`, never in the middle of a UTF-8 sequence.
void cut_to_bytes(std::string& text, std::size_t max_bytes);
// Calls on_piece(piece, valid) for each longest run of well-formed UTF-8 (valid true) and
// each ill-formed sequence (valid false) in turn, so that a caller can keep the one and
// write the other in its own way.
void for_each_utf8_piece(std::string_view bytes, const std::function<void(std::string_view, bool)>& on_piece);

// Full Unicode lowercase mapping (final sigma included), root locale.
std::string to_lower(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim_white_space(std::string_view text);

// One '/' between the parts unless `base` is empty or already ends in '/'.
// Unlike path::operator/, a `part` that starts with '/' never replaces `base`.
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view part);

}  // namespace sortbay
