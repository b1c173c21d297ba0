/*
 * Converts raw bytes to UTF-8 text and changes text using ICU. is_valid_utf8 and
 * for_each_utf8_piece feed bytes_to_text, which copies valid input unchanged and otherwise
 * rebuilds it piece by piece. to_lower and trim_white_space follow Unicode rules but take an ASCII
 * or byte-level shortcut where they can. cut_to_bytes and join_path work on bytes, looking at
 * UTF-8 structure only to avoid cutting through a sequence.
 */
#include "platform/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace sortbay {

namespace {

// Appended once for each ill-formed piece in bytes_to_text, in place of all of that piece's bytes.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Lets to_lower skip ICU when every byte is below 0x80, because then only A to Z can change.
bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// ICU's UTF-8 macros index unsigned bytes; read through plain char, bytes of 0x80 and above could
// be negative.
const std::uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Closes a thread's case map when that thread's unique_ptr is destroyed at thread exit.
struct CaseMapDeleter {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Each thread opens its own map on first use, so no UCaseMap is shared between threads. The open
// error is not kept: if the open fails, the stored pointer is null, and to_lower checks for that.
UCaseMap* root_case_map() {
    // "" is ICU's root locale, so the mapping never depends on the user's language.
    thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
        UErrorCode error = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &error));
    }();
    return map.get();
}

}  // namespace

// Steps back from max_bytes over continuation bytes (10xxxxxx), so the first byte dropped is a
// lead or ASCII byte. Example: "aé" is 61 C3 A9; with max_bytes 2, text[2] is A9, so cut becomes 1
// and "a" is left. text[cut] is in range because size exceeds max_bytes.
void cut_to_bytes(std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return;
    }
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text.resize(cut);
}

// U8_NEXT moves i past one sequence and sets c negative when that sequence is ill-formed, which
// ends the check at the first bad one. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
    const std::uint8_t* s = bytes_of(bytes);
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

// Well-formed code points only extend the current run. At an ill-formed sequence the pending run
// is reported first, then the bad bytes alone, so the pieces come in order and cover every byte.
// Example: 61 FF 62 gives "a" true, FF false, "b" true. Empty input calls nothing.
void for_each_utf8_piece(std::string_view bytes, const std::function<void(std::string_view, bool)>& on_piece) {
    const std::uint8_t* s = bytes_of(bytes);
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    std::int64_t run = 0;  // where the current run of well-formed text began
    std::int64_t i = 0;
    while (i < length) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0) {
            continue;
        }
        // Back-to-back bad sequences leave run equal to start, so no empty valid piece is reported
        // between them.
        if (run < start) {
            on_piece(bytes.substr(static_cast<std::size_t>(run), static_cast<std::size_t>(start - run)), true);
        }
        on_piece(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)), false);
        run = i;
    }
    if (run < length) {
        on_piece(bytes.substr(static_cast<std::size_t>(run)), true);
    }
}

// The piece-by-piece rebuild runs only on damaged input. The extra reserved bytes allow for
// replacements that are longer than the bytes they stand for.
std::string bytes_to_text(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string text;
    text.reserve(bytes.size() + 8);
    for_each_utf8_piece(bytes, [&text](std::string_view piece, bool valid) {
        text.append(valid ? piece : REPLACEMENT);
    });
    return text;
}

// native() gives the path's raw bytes, which need not be UTF-8.
std::string path_to_text(const std::filesystem::path& path) {
    return bytes_to_text(path.native());
}

// The buffer starts 16 bytes longer than the input. On overflow, ICU returns the length it needs,
// the buffer is set to that size, and the mapping runs once more. A second overflow, any other ICU
// error or a missing case map returns the input unchanged.
std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return lower;
    }
    UCaseMap* map = root_case_map();
    std::string lower(text.size() + 16, '\0');
    for (int attempt = 0; map != nullptr && attempt < 2; ++attempt) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map, lower.data(), static_cast<int32_t>(lower.size()),
                                                    text.data(), static_cast<int32_t>(text.size()), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            lower.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(error)) {
            break;
        }
        lower.resize(static_cast<std::size_t>(length));
        return lower;
    }
    // ICU could not map the text (out of memory): leave it as it is rather than lose it.
    return std::string(text);
}

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

// Skips whole white-space code points from the front, then from the back without going past begin.
// An ill-formed sequence stops trimming on its side. Example: "  a\t" gives "a". The result is a
// view into text.
std::string_view trim_white_space(std::string_view text) {
    // ICU's backward step works on 32-bit offsets; longer texts are never trimmed.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return text;
    }
    const std::uint8_t* s = bytes_of(text);
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) {
            break;
        }
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Works on native strings, so both parts stay raw bytes. Example: base "/data" and part "/x" give
// "/data//x"; an empty base and part "x" give "x".
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view part) {
    const std::string& left = base.native();
    std::string joined;
    joined.reserve(left.size() + 1 + part.size());
    joined += left;
    if (!left.empty() && left.back() != '/') {
        joined += '/';
    }
    joined += part;
    return std::filesystem::path(std::move(joined));
}

}  // namespace sortbay
