/*
 * Builds the default rule list from the EXTENSION_GROUPS table: group_text looks up a group's
 * typed extension text by name, Rule::make turns it into a move-to-subfolder rule, and
 * default_rules assembles the list.
 */
#include "store/records.hpp"

#include <utility>

namespace sortbay {

namespace {

// Linear search by exact name; a name absent from the table gives empty text.
std::string group_text(std::string_view name) {
    for (const auto& group : EXTENSION_GROUPS) {
        if (group.name == name) {
            return std::string(group.extensions);
        }
    }
    return {};
}

}  // namespace

Rule Rule::make(std::string name, std::string extensions, std::string subfolder) {
    Rule rule;
    rule.name = std::move(name);
    rule.extensions = std::move(extensions);
    rule.action = MoveTo{std::move(subfolder)};
    return rule;
}

std::vector<Rule> default_rules() {
    // Built as a move rule, then its action is swapped for Recycle; it starts disabled and only
    // takes files at least 60 days old.
    Rule recycle_installers = Rule::make("Recycle old installers", group_text("Installers"), "");
    recycle_installers.action = Recycle{};
    recycle_installers.min_age_days = 60;
    recycle_installers.enabled = false;

    // Video and Audio are joined with ", " to match the typed form, e.g. "…, webm, mp3, …".
    return {
        std::move(recycle_installers),
        Rule::make("Installers", group_text("Installers"), "Installers"),
        Rule::make("Archives", group_text("Archives"), "Archives"),
        Rule::make("Documents", group_text("Documents"), "Documents"),
        Rule::make("Images", group_text("Images"), "Images"),
        Rule::make("Video and audio", group_text("Video") + ", " + group_text("Audio"), "Media"),
    };
}

}  // namespace sortbay
