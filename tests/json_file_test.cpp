#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(to_pretty_text(document), std::nullopt);
}

TEST(StrictParse, MillionDeepObjectsParseWithoutCrashing) {
    const std::size_t depth = 1'000'000;
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += "{\"a\":";
    }
    text += "1" + std::string(depth, '}');
    const std::optional<Json> document = parse_strict_json(text);
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->contains("a"));

    text.insert(text.size() - depth / 2, ",\"a\":2");
    EXPECT_EQ(parse_strict_json(text), std::nullopt);
}

}  // namespace
}  // namespace sortbay
