/*
 * Builds and reads the compact form of a plan step. A PlanItem keeps one string whose first
 * listed_size bytes are the listed name, followed by the name as text and then the destination's
 * own name, each only when it differs from the listed name. The slice sizes locate each part, and
 * a zero size sends the accessor back to the listed name. The source folder and the rule's name
 * and target folder come from the shared PlanFolders through the rule index. make_plan_item wraps
 * full paths in a one-rule PlanFolders and passes them to compact_plan_item.
 */
#include "sorting/app.hpp"

#include "platform/text.hpp"

namespace sortbay {

namespace {

std::uint32_t size_of(std::string_view text) {
    return static_cast<std::uint32_t>(text.size());
}

}  // namespace

std::filesystem::path PlanItem::source() const {
    return join_path(folders->folder, std::string_view(names).substr(0, listed_size));
}

std::string_view PlanItem::file_name() const {
    // A zero text_size means the listed bytes are already the text, so the first slice is
    // returned.
    if (text_size == 0) {
        return std::string_view(names).substr(0, listed_size);
    }
    return std::string_view(names).substr(listed_size, text_size);
}

std::string_view PlanItem::rule_name() const {
    return folders->rules[rule].name;
}

std::optional<std::filesystem::path> PlanItem::destination() const {
    const std::optional<std::filesystem::path>& folder = folders->rules[rule].folder;
    if (!folder) {
        return std::nullopt;
    }
    if (destination_size == 0) {
        return join_path(*folder, std::string_view(names).substr(0, listed_size));
    }
    // The destination slice always starts after the listed and text slices. This offset holds even
    // when text_size is 0.
    return join_path(*folder, std::string_view(names).substr(listed_size + text_size, destination_size));
}

bool PlanItem::goes_to_trash() const {
    return !folders->rules[rule].folder;
}

// Compares the derived paths and names rather than the fields. Two items from different
// PlanFolders with equal paths compare equal, and identity is ignored.
bool PlanItem::operator==(const PlanItem& other) const {
    return source() == other.source() && file_name() == other.file_name() && rule_name() == other.rule_name() &&
           destination() == other.destination() && size() == other.size();
}

PlanItem compact_plan_item(std::shared_ptr<const PlanFolders> folders, std::uint32_t rule, std::string listed,
                           std::string_view text, std::string_view destination_name, std::uint64_t size,
                           FileId identity) {
    PlanItem item;
    item.folders = std::move(folders);
    item.rule = rule;
    item.bytes = size;
    item.identity = identity;
    item.listed_size = size_of(listed);
    item.names = std::move(listed);
    // A text equal to the listed name is not appended. For example, listed "a.jpg" with text
    // "a.jpg" and destination "a (1).jpg" gives names "a.jpga (1).jpg", text_size 0 and
    // destination_size 9.
    if (!text.empty() && text != std::string_view(item.names)) {
        item.names += text;
        item.text_size = size_of(text);
    }
    // The destination is compared with the listed name only, never with the text name.
    if (!destination_name.empty() && destination_name != std::string_view(item.names).substr(0, item.listed_size)) {
        item.names += destination_name;
        item.destination_size = size_of(destination_name);
    }
    return item;
}

PlanItem make_plan_item(const PlanItemValues& values) {
    auto folders = std::make_shared<PlanFolders>();
    folders->folder = values.source.parent_path();
    std::string destination_name;
    if (values.destination) {
        folders->rules.push_back(PlanRule{.name = values.rule_name, .folder = values.destination->parent_path()});
        destination_name = values.destination->filename().native();
    } else {
        folders->rules.push_back(PlanRule{.name = values.rule_name, .folder = std::nullopt});
    }
    // Rule index 0 is the only rule pushed above. The identity is left at its default FileId.
    return compact_plan_item(std::move(folders), 0, values.source.filename().native(), values.file_name,
                             destination_name, values.size);
}

}  // namespace sortbay
