#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sortbay.hpp"

// What the Rules and Undo tabs work out apart from drawing.
namespace sortbay {

// The Rules tab's Remove, Up and Down, recorded while the cards are drawn: at most one of
// each kind per frame, a later click replacing an earlier one.
struct RuleListEdits {
    std::optional<std::size_t> removal;
    std::optional<std::pair<std::size_t, std::size_t>> move;  // the two rules trade places
};

// The removal first, then the move with its indices as they were recorded. An index that
// no longer lies inside the list (the list was reset or shortened in the same frame) drops
// that edit. True when the list changed.
bool apply_rule_list_edits(std::vector<Rule>& rules, const RuleListEdits& edits);

// The file-types text with a group's types added after its own, each type once, in the
// joined lowercase form "pdf, docx, doc".
std::string with_extension_group(std::string_view extensions, std::string_view group_extensions);

// What the Undo tab's buttons asked for in one frame.
struct UndoRequests {
    bool open_recycle_bin = false;
    bool undo = false;
    std::optional<std::size_t> restore;  // the entry's index in the log
};

// Acts on them after the tab is drawn: the Recycle Bin first, then an undo of the whole run,
// which drops a Restore of the same frame, else the Restore.
void act_on_undo_requests(App& app, const UndoRequests& requests);

// How long ago a run was: "just now", "5 min ago", "3 h ago", "2 days ago".
std::string age_text(std::uint64_t seconds);

}  // namespace sortbay
