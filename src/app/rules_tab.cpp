/*
 * Draws the Rules tab: a header with the add and reset buttons, then one framed card per rule in a
 * scroll area. Each card edits its own Rule in place as the widgets report changes, and clamps its
 * stored thresholds when it is out of view. Moves and removals are only recorded in a RulesFrame
 * while the cards are drawn, and are applied to the list once every card is done. Any change, from
 * a card, the header or the list edits, saves the settings and rescans once at the end of the
 * frame.
 */
#include <algorithm>
#include <variant>

#include "app/app.hpp"
#include "app/tabs.hpp"
#include "app/ui.hpp"

namespace sortbay {

namespace {

// Upper bounds of the age and size drag fields, also used to clamp the values of cards that are
// not drawn.
constexpr std::uint32_t MAX_AGE_DAYS = 3650;
constexpr std::uint64_t MAX_SIZE_MB = 1'000'000;
constexpr const char* MOVE_TEXT = "Move to folder";
constexpr const char* RECYCLE_TEXT = "Send to Recycle Bin";
constexpr const char* SUBFOLDER_ERROR = "Needs a plain subfolder name";

// What one drawing of the tab records: whether anything changed, and the card edits that
// wait until every card is drawn.
struct RulesFrame {
    bool changed = false;
    // Each Up, Down or Remove click overwrites the last one, so only one move and one removal
    // survive a frame.
    RuleListEdits edits;
};

// Add appends the new rule after the last card, where the scroll loop below still reaches it in
// this same frame.
void header(std::vector<Rule>& rules, RulesFrame& frame) {
    const float buttons = ui::button_width("Add rule") + ui::spacing() + ui::button_width("Reset to defaults");
    ui::wrapped_row_label("The first matching rule wins, so order matters.", ui::Tone::Weak,
                          ui::width_left() - buttons - ui::spacing());
    ui::right_to_left(buttons);
    if (ui::button("Add rule")) {
        rules.push_back(Rule::make("New rule", "", "Sorted"));
        frame.changed = true;
    }
    ui::same_row();
    if (ui::button("Reset to defaults")) {
        rules = default_rules();
        ui::forget_typing_history();
        frame.changed = true;
    }
}

// The Up and Down buttons are disabled at the ends of the list: with n = 3, card 0 has no Up and
// card 2 has no Down.
void switch_name_and_order(Rule& rule, std::size_t i, std::size_t n, RulesFrame& frame) {
    frame.changed |= ui::checkbox("##on", rule.enabled);
    ui::hover_text("Rule on/off");
    ui::same_row();
    frame.changed |= ui::text_field("name", rule.name, "Rule name", 200);
    ui::right_to_left(ui::button_width("Up") + ui::button_width("Down") + ui::button_width("Remove") +
                      2 * ui::spacing());
    if (ui::small_button("Up", i > 0)) {
        frame.edits.move = {i, i - 1};
    }
    ui::same_row();
    if (ui::small_button("Down", i + 1 < n)) {
        frame.edits.move = {i, i + 1};
    }
    ui::same_row();
    if (ui::small_button("Remove")) {
        frame.edits.removal = i;
    }
}

void file_types(Rule& rule, std::size_t i, RulesFrame& frame) {
    ui::row_label("File types:");
    ui::same_row();
    frame.changed |=
        ui::text_field("types", rule.extensions, "jpg, png, pdf  (blank = any type)", ui::width_left() - 130);
    ui::same_row();
    // The combo is keyed by the card's index, so each card keeps its own popup.
    ui::combo("group", i, "Add group", ui::combo_width("Add group"), [&] {
        for (const ExtensionGroup& group : EXTENSION_GROUPS) {
            if (ui::choice(group.name, false)) {
                // Merges the group into the typed list rather than replacing it, then drops the
                // field's typing history so the new text shows.
                rule.extensions = with_extension_group(rule.extensions, group.extensions);
                ui::forget_typing_history();
                frame.changed = true;
            }
        }
    });
}

void thresholds(Rule& rule, RulesFrame& frame) {
    ui::row_label("Older than");
    ui::same_row();
    frame.changed |= ui::drag_u32("age", rule.min_age_days, 0, MAX_AGE_DAYS, " days");
    ui::same_row();
    ui::row_label("   Larger than");
    ui::same_row();
    frame.changed |= ui::drag_u64("size", rule.min_size_mb, 0, MAX_SIZE_MB, " MB");
    ui::same_row();
    ui::row_label("(0 = any)", ui::Tone::Weak);
}

void action(Rule& rule, std::size_t i, RulesFrame& frame) {
    ui::row_label("Then");
    ui::same_row();
    // The combo's choice is taken into this local first, and the rule's action is set from it
    // below.
    bool recycle = std::holds_alternative<Recycle>(rule.action);
    ui::combo("action", i, recycle ? RECYCLE_TEXT : MOVE_TEXT, ui::combo_width(RECYCLE_TEXT), [&] {
        if (ui::choice(MOVE_TEXT, !recycle) && recycle) {
            recycle = false;
            frame.changed = true;
        }
        if (ui::choice(RECYCLE_TEXT, recycle) && !recycle) {
            recycle = true;
            frame.changed = true;
        }
    });
    // Switching away from a folder drops its text; switching back starts from an empty one.
    if (recycle) {
        rule.action = Recycle{};
        return;
    }
    // Coming from Recycle Bin, the rule gets a fresh MoveTo with an empty subfolder.
    if (!std::holds_alternative<MoveTo>(rule.action)) {
        rule.action = MoveTo{};
        ui::forget_typing_history();
    }
    std::string& subfolder = std::get<MoveTo>(rule.action).subfolder;
    ui::same_row();
    frame.changed |= ui::text_field("subfolder", subfolder, "Subfolder name", 180);
    if (!clean_subfolder(subfolder)) {
        // Beside the field when it fits, else under it rather than cut off at the card's edge.
        if (ui::fits_beside(ui::text_width(SUBFOLDER_ERROR))) {
            ui::same_row();
        }
        ui::row_label(SUBFOLDER_ERROR, ui::Tone::Error);
    }
}

// Clamps only from above and reports whether it did, so the caller can count the clamp as a
// change: 5000 days becomes 3650 and returns true.
template <class T>
bool bring_into_range(T& value, T max) {
    if (value <= max) {
        return false;
    }
    value = max;
    return true;
}

void rule_card(Rule& rule, std::size_t i, std::size_t n, RulesFrame& frame) {
    ui::push_id(i);
    if (ui::begin_group_frame()) {
        switch_name_and_order(rule, i, n, frame);
        file_types(rule, i, frame);
        thresholds(rule, frame);
        action(rule, i, frame);
    } else {
        // A card out of view brings its stored values into range as its drag values would.
        frame.changed |= bring_into_range(rule.min_age_days, MAX_AGE_DAYS);
        frame.changed |= bring_into_range(rule.min_size_mb, MAX_SIZE_MB);
    }
    ui::end_group_frame();
    ui::pop_id();
}

}  // namespace

// The removal runs before the move, and an index past the end skips that edit.
bool apply_rule_list_edits(std::vector<Rule>& rules, const RuleListEdits& edits) {
    bool changed = false;
    if (edits.removal && *edits.removal < rules.size()) {
        rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(*edits.removal));
        changed = true;
    }
    if (edits.move && edits.move->first < rules.size() && edits.move->second < rules.size()) {
        std::swap(rules[edits.move->first], rules[edits.move->second]);
        changed = true;
    }
    return changed;
}

// Keeps the typed tokens in their order and appends only the group's new ones: if "jpg, png" and
// "png, gif" parse to those tokens, the result is "jpg, png, gif".
std::string with_extension_group(std::string_view extensions, std::string_view group_extensions) {
    std::vector<std::string> tokens = parse_extensions(extensions);
    for (std::string& addition : parse_extensions(group_extensions)) {
        if (std::find(tokens.begin(), tokens.end(), addition) == tokens.end()) {
            tokens.push_back(std::move(addition));
        }
    }
    std::string text;
    for (const std::string& token : tokens) {
        if (!text.empty()) {
            text += ", ";
        }
        text += token;
    }
    return text;
}

void rules_tab(App& app) {
    std::vector<Rule>& rules = app.settings.rules;
    RulesFrame frame;
    // Counted before the header acts: the empty text and "Down" follow the list the frame began with.
    const std::size_t n = rules.size();
    header(rules, frame);
    ui::space(4);
    if (n == 0) {
        ui::space(24);
        ui::centred_label("No rules yet. Add one to start sorting.");
    }
    ui::begin_scroll_area("rules");
    for (std::size_t i = 0; i < rules.size(); ++i) {
        rule_card(rules[i], i, n, frame);
    }
    ui::end_scroll_area();

    // The fields are told apart by their card's place, which now holds another rule.
    if (apply_rule_list_edits(rules, frame.edits)) {
        ui::forget_typing_history();
        frame.changed = true;
    }
    // One save and one rescan per frame, however many fields changed.
    if (frame.changed) {
        app.settings.save();
        rescan(app);
    }
}

}  // namespace sortbay
