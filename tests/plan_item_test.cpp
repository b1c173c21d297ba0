/*
 * Checks that a PlanItem built by make_plan_item gives back every value of its PlanItemValues. It
 * also checks that goes_to_trash holds exactly when there is no destination, and that two items
 * compare equal only when every field matches.
 */
#include <gtest/gtest.h>

#include <string>

#include "sortbay.hpp"

namespace sortbay {
namespace {

// name becomes the suffix of each generated test's name through the lambda that closes
// INSTANTIATE_TEST_SUITE_P.
struct ItemCase {
    std::string name;
    PlanItemValues values;
};

class PlanItemValuesRoundTrip : public testing::TestWithParam<ItemCase> {};

TEST_P(PlanItemValuesRoundTrip, AccessorsGiveBackWhatItWasBuiltFrom) {
    const PlanItemValues& values = GetParam().values;
    const PlanItem item = make_plan_item(values);
    EXPECT_EQ(item.source(), values.source);
    EXPECT_EQ(item.file_name(), values.file_name);
    EXPECT_EQ(item.rule_name(), values.rule_name);
    EXPECT_EQ(item.destination(), values.destination);
    // Trash is not a stored value here; it is read as the absence of a destination.
    EXPECT_EQ(item.goes_to_trash(), !values.destination.has_value());
    EXPECT_EQ(item.size(), values.size);
}

// The cases cover a missing destination, a numbered destination, bytes that are not UTF-8,
// relative paths with an empty rule name, and sizes from 0 up to the top of the unsigned 64-bit
// range.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanItemValuesRoundTrip,
    testing::Values(
        ItemCase{"Moved", {"/d/report.pdf", "report.pdf", "Documents", "/d/Documents/report.pdf", 12}},
        ItemCase{"ToTheTrash", {"/d/old.msi", "old.msi", "Old installers", std::nullopt, 1}},
        ItemCase{"NumberedDestination", {"/d/a.jpg", "a.jpg", "Images", "/d/Images/2024/a (3).jpg", 0}},
        ItemCase{"NameThatIsNotUtf8", {"/d/caf\xE9.jpg", "caf\xEF\xBF\xBD.jpg", "Images", "/d/Images/caf\xE9 (1).jpg", 0}},
        ItemCase{"RelativeFolder", {"Downloads/a.pdf", "a.pdf", "", "Downloads/Docs/a.pdf", 18446744073709551615u}}),
    [](const auto& info) { return info.param.name; });

TEST(PlanItemEquality, EveryValueCounts) {
    const PlanItemValues base{"/d/a.pdf", "a.pdf", "Docs", "/d/Docs/a.pdf", 5};
    EXPECT_EQ(make_plan_item(base), make_plan_item(base));
    // The unary + turns each captureless lambda into a plain function pointer, so the braced list
    // has a single element type to deduce.
    for (auto change : {+[](PlanItemValues& v) { v.source = "/e/a.pdf"; },
                        +[](PlanItemValues& v) { v.file_name = "b.pdf"; },
                        +[](PlanItemValues& v) { v.rule_name = "Other"; },
                        +[](PlanItemValues& v) { v.destination = "/d/Docs/a (1).pdf"; },
                        +[](PlanItemValues& v) { v.destination.reset(); },
                        +[](PlanItemValues& v) { v.size = 6; }}) {
        // Starting from a fresh copy of base each time means each item differs in exactly one
        // field, so a failure points to that field.
        PlanItemValues changed = base;
        change(changed);
        EXPECT_NE(make_plan_item(changed), make_plan_item(base));
    }
}

}  // namespace
}  // namespace sortbay
