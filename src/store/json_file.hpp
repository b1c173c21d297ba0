#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The JSON side of the two data files, shared by settings.json and last_run.json.
// Internal to src/store: it exposes nlohmann types, so the umbrella header leaves it out.
namespace sortbay {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What every handler of nlohmann's SAX parser shares: the value types it names, and its
// note of a number too large for a double, at which the parser stopped.
class JsonSaxHandler {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool binary(binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
        number_overflow_ = error.id == NUMBER_OVERFLOW;
        return false;
    }
    bool number_overflow() const { return number_overflow_; }

private:
    // nlohmann's out_of_range error for a number beyond a double's range.
    static constexpr int NUMBER_OVERFLOW = 406;
    bool number_overflow_ = false;
};

// How deep arrays and objects may nest in either file, the top-level value counting as one:
// far deeper than anything written, and it keeps the memory that reading takes in
// proportion to the values, not to how deeply a skipped one nests.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// nlohmann skips a byte-order mark on its own and takes a raw NUL for the end of the text;
// no JSON text holds either, so a strict reader refuses them before parsing.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
bool misread_by_json_parser(std::string_view text);

// One strict JSON value: the whole text valid UTF-8, no byte-order mark, no raw NUL, no key
// twice in any object (at any depth, skipped values included), nesting no deeper than
// MAX_JSON_DEPTH, only whitespace after the value. A number too large for a double is read
// as a float 0: valid JSON all the same.
std::optional<Json> parse_strict_json(std::string_view text);

// The text with every number that a double cannot hold written as 0e0, padded with blanks
// to its length. No field reads a fraction or an exponent, so where such a number is read
// the file is still refused, and where it is skipped it no longer stops the reading.
std::string with_huge_numbers_as_zero(std::string_view text);

// The file read by parse_strict_json; nothing when it is missing, unreadable, larger than
// MAX_READ_BYTES or faulty.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// Two-space indent, "key": value, "[]" for an empty list, only the escapes JSON requires
// (control characters as \u00xx in lowercase), no line feed at the end. Nothing when a
// string in it is not valid UTF-8.
std::optional<std::string> to_pretty_text(const OrderedJson& value);

// An empty object with room for `member_count` members, which add_member appends in
// order: faster than operator[], which searches the members first.
OrderedJson json_object(std::size_t member_count);
void add_member(OrderedJson& object, std::string_view key, OrderedJson value);

// Replaces the file atomically with the pretty text; its folder must exist. Every failure
// is dropped: the old file then stays as it was.
void write_json_file(const std::filesystem::path& path, const OrderedJson& value);

bool read_value(const Json& value, bool& out);
bool read_value(const Json& value, std::string& out);
bool read_value(const Json& value, std::filesystem::path& out);
// Only a JSON number without sign, fraction or exponent that fits the field.
bool read_value(const Json& value, std::uint32_t& out);
bool read_value(const Json& value, std::uint64_t& out);

// How a record may be stored: as an object, members by key in any order (unknown keys
// skipped), or as an array holding the fields by position in declared order.
struct RecordShape {
    std::span<const std::string_view> keys;  // declared field order
    std::uint32_t required = 0;              // bit i set: an object must hold keys[i]
    std::size_t min_elements = 0;            // an array holds min_elements to keys.size()
};

// Calls read_field(index, value) for every field present; false at its first false, or
// when the value fits neither form.
template <class ReadField>
bool read_record(const Json& value, const RecordShape& shape, ReadField&& read_field) {
    if (value.is_object()) {
        std::uint32_t seen = 0;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            for (std::size_t index = 0; index < shape.keys.size(); ++index) {
                if (shape.keys[index] == key) {
                    if (!read_field(index, member)) {
                        return false;
                    }
                    seen |= std::uint32_t{1} << index;
                    break;
                }
            }
        }
        return (seen & shape.required) == shape.required;
    }
    if (value.is_array()) {
        const Json::array_t& elements = value.get_ref<const Json::array_t&>();
        if (elements.size() < shape.min_elements || elements.size() > shape.keys.size()) {
            return false;
        }
        for (std::size_t index = 0; index < elements.size(); ++index) {
            if (!read_field(index, elements[index])) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// A JSON array, each element read by read_item(element, item); `out` is replaced only when
// every element reads.
template <class Item, class ReadItem>
bool read_list(const Json& value, std::vector<Item>& out, ReadItem&& read_item) {
    if (!value.is_array()) {
        return false;
    }
    std::vector<Item> items;
    items.reserve(value.size());
    for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!read_item(element, items.emplace_back())) {
            return false;
        }
    }
    out = std::move(items);
    return true;
}

}  // namespace sortbay
