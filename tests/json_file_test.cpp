/*
 * Checks the JSON writer and strict reader: to_pretty_text escapes only characters below 0x20,
 * quote and backslash, and yields nothing if any string is not UTF-8; parse_strict_json reads
 * nesting up to MAX_JSON_DEPTH and refuses deeper input or a repeated key.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "store/json_file.hpp"

namespace sortbay {
namespace {

TEST(PrettyText, EscapesEveryControlCharacterAndNothingElse) {
    std::string all_controls;
    for (char c = 0; c < 0x20; ++c) {
        all_controls += c;
    }
    const std::string expected =
        "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
        "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
        "\\u001e\\u001f\\\"\\\\/ ~\x7f\xC3\xA9\xF0\x9F\x98\x80\"";
    EXPECT_EQ(to_pretty_text(OrderedJson(all_controls + "\"\\/ ~\x7f\xC3\xA9\xF0\x9F\x98\x80")), expected);
}

TEST(PrettyText, TextThatIsNotUtf8GivesNothing) {
    OrderedJson document = OrderedJson::object();
    document["a"] = OrderedJson::array({"ok", "\xC3\x28"});
    // One bad string anywhere, even beside a good one in an array, makes the whole document give
    // no text.
    EXPECT_EQ(to_pretty_text(document), std::nullopt);
}

// `depth` objects, each the member "a" of the one around it, with `innermost` inside.
std::string nested_objects(std::size_t depth, std::string_view innermost = "1") {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += "{\"a\":";
    }
    // For example, depth 2 gives {"a":{"a":1}}.
    return text + std::string(innermost) + std::string(depth, '}');
}

TEST(StrictParse, NestingIsReadToItsBoundAndRefusedBeyondWithoutCrashing) {
    const std::optional<Json> deepest = parse_strict_json(nested_objects(MAX_JSON_DEPTH));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(deepest->contains("a"));
    // A key twice is still found at the deepest level.
    EXPECT_EQ(parse_strict_json(nested_objects(MAX_JSON_DEPTH - 1, R"({"b": 1, "b": 2})")), std::nullopt);

    EXPECT_EQ(parse_strict_json(nested_objects(MAX_JSON_DEPTH + 1)), std::nullopt);
    // A million levels must come back as nullopt rather than crash.
    EXPECT_EQ(parse_strict_json(nested_objects(1'000'000)), std::nullopt);
    // Arrays count toward the same depth bound.
    EXPECT_EQ(parse_strict_json(std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']')),
              std::nullopt);
}

}  // namespace
}  // namespace sortbay
