#include "store/json_file.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/text.hpp"

namespace sortbay {

namespace {

// Builds the document like nlohmann's own DOM parser, but stops at a key that the open
// object already holds (nlohmann would keep the last one silently). The parser and the
// document's destructor both work without recursion, so deep nesting cannot overflow
// the stack.
class StrictDomBuilder : public JsonSaxHandler {
public:
    bool null() {
        add(nullptr);
        return true;
    }
    bool boolean(bool value) {
        add(value);
        return true;
    }
    bool number_integer(number_integer_t value) {
        add(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) {
        add(value);
        return true;
    }
    bool number_float(number_float_t value, const string_t&) {
        add(value);
        return true;
    }
    bool string(string_t& value) {
        add(std::move(value));
        return true;
    }

    bool start_object(std::size_t) {
        if (open_.size() >= MAX_JSON_DEPTH) {
            return false;
        }
        open_.push_back(add(Json::value_t::object));
        return true;
    }
    bool key(string_t& key) {
        auto [member, inserted] = open_.back()->get_ref<Json::object_t&>().try_emplace(std::move(key));
        next_member_ = &member->second;
        return inserted;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (open_.size() >= MAX_JSON_DEPTH) {
            return false;
        }
        open_.push_back(add(Json::value_t::array));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    Json take_root() { return std::move(root_); }

private:
    template <class Value>
    Json* add(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            Json::array_t& elements = parent.get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *next_member_ = Json(std::forward<Value>(value));
        return next_member_;
    }

    Json root_;
    std::vector<Json*> open_;
    Json* next_member_ = nullptr;
};

// The length of the JSON number at the start of `text`: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
// or 0 when it is not one.
std::size_t json_number_length(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        return at - start;
    };
    if (at < text.size() && text[at] == '-') {
        ++at;
    }
    if (at < text.size() && text[at] == '0') {
        ++at;
    } else if (digits() == 0) {
        return 0;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (digits() == 0) {
            return 0;
        }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (digits() == 0) {
            return 0;
        }
    }
    return at;
}

}  // namespace

std::string with_huge_numbers_as_zero(std::string_view text) {
    std::string tamed(text);
    bool in_string = false;
    for (std::size_t at = 0; at < tamed.size(); ++at) {
        const char c = tamed[at];
        if (in_string) {
            if (c == '\\') {
                ++at;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            continue;
        }
        const std::size_t length = json_number_length(std::string_view(tamed).substr(at));
        if (length == 0) {
            continue;  // not a number: the parser refuses the text there anyway
        }
        double value = 0;
        const char* end = tamed.data() + at + length;
        if (std::from_chars(tamed.data() + at, end, value).ec == std::errc::result_out_of_range) {
            const std::string zero = "0e0" + std::string(length > 3 ? length - 3 : 0, ' ');
            tamed.replace(at, length, zero);
            at += zero.size() - 1;
        } else {
            at += length - 1;
        }
    }
    return tamed;
}

namespace {

// One parse with the strict builder; nothing when the text is refused.
std::optional<Json> parse_once(std::string_view text, bool& number_overflow) {
    StrictDomBuilder builder;
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    number_overflow = builder.number_overflow();
    if (!parsed) {
        return std::nullopt;
    }
    return builder.take_root();
}

bool read_unsigned(const Json& value, std::uint64_t max, std::uint64_t& out) {
    // Negative numbers are number_integer, and fractions, exponents and values beyond
    // 64 bits are number_float, so only plain digits pass.
    if (!value.is_number_unsigned()) {
        return false;
    }
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > max) {
        return false;
    }
    out = number;
    return true;
}

}  // namespace

bool misread_by_json_parser(std::string_view text) {
    return text.starts_with(UTF8_BOM) || text.find('\0') != std::string_view::npos;
}

std::optional<Json> parse_strict_json(std::string_view text) {
    if (misread_by_json_parser(text) || !is_valid_utf8(text)) {
        return std::nullopt;
    }
    try {
        bool number_overflow = false;
        std::optional<Json> document = parse_once(text, number_overflow);
        if (!document && number_overflow) {
            // nlohmann refuses such a number even where the value would only be skipped.
            document = parse_once(with_huge_numbers_as_zero(text), number_overflow);
        }
        return document;
    } catch (const std::exception&) {
        // Out of memory on a huge file: the file is as unreadable as a faulty one.
        return std::nullopt;
    }
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
    std::expected<std::string, int> text = read_file(path);
    if (!text) {
        return std::nullopt;
    }
    return parse_strict_json(*text);
}

std::optional<std::string> to_pretty_text(const OrderedJson& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

OrderedJson json_object(std::size_t member_count) {
    OrderedJson object(OrderedJson::value_t::object);
    object.get_ref<OrderedJson::object_t&>().reserve(member_count);
    return object;
}

void add_member(OrderedJson& object, std::string_view key, OrderedJson value) {
    object.get_ref<OrderedJson::object_t&>().emplace_back(key, std::move(value));
}

void write_json_file(const std::filesystem::path& path, const OrderedJson& value) {
    if (std::optional<std::string> text = to_pretty_text(value)) {
        (void)write_file_atomically(path, *text);
    }
}

bool read_value(const Json& value, bool& out) {
    if (!value.is_boolean()) {
        return false;
    }
    out = value.get<bool>();
    return true;
}

bool read_value(const Json& value, std::string& out) {
    if (!value.is_string()) {
        return false;
    }
    out = value.get_ref<const std::string&>();
    return true;
}

bool read_value(const Json& value, std::filesystem::path& out) {
    // A NUL would cut the path short at every system call: such a path names no file.
    if (!value.is_string() || value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        return false;
    }
    out = value.get_ref<const std::string&>();
    return true;
}

bool read_value(const Json& value, std::uint32_t& out) {
    std::uint64_t number = 0;
    if (!read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), number)) {
        return false;
    }
    out = static_cast<std::uint32_t>(number);
    return true;
}

bool read_value(const Json& value, std::uint64_t& out) {
    return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), out);
}

}  // namespace sortbay
