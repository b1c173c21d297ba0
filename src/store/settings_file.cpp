/*
 * Reads and writes the settings file as JSON. Loading reads the file and fills a Settings through
 * read_record, with one callback per record kind that switches on the key's position in its key
 * table. A missing or faulty file, or a data folder that fails its check, gives default settings.
 * Saving builds an ordered object in the same key order and writes it only once the data folder is
 * prepared. Each key table, its switch cases and the order of add_member calls must stay aligned.
 */
#include <new>
#include <string_view>

#include "store/data_dir.hpp"
#include "store/json_file.hpp"
#include "store/records.hpp"

namespace sortbay {

namespace {

// Each key's position here is the case number in read_settings, and save writes the keys in this
// order, so reordering or adding a key means changing both.
constexpr std::string_view SETTINGS_KEYS[] = {"auto_update",      "last_update_check", "folder",       "rules",
                                              "schedule_enabled", "schedule_minutes",  "quiet_minutes"};
constexpr RecordShape SETTINGS_SHAPE{SETTINGS_KEYS, 0, 0};

// "action" sits at index 5, which read_rule reaches through its default case.
constexpr std::string_view RULE_KEYS[] = {"name", "enabled", "extensions", "min_age_days", "min_size_mb", "action"};
constexpr RecordShape RULE_SHAPE{RULE_KEYS, 0b100001, 6};

// "Recycle", {"Recycle": null} or {"MoveTo": "<subfolder>"}; names match exactly.
bool read_action(const Json& value, Action& action) {
    // A bare string must be exactly "Recycle"; any other string fails.
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() != "Recycle") {
            return false;
        }
        action = Recycle{};
        return true;
    }
    // Requiring exactly one member means an object naming both variants fails instead of one being
    // picked.
    if (!value.is_object() || value.size() != 1) {
        return false;
    }
    // With the size checked to be 1, begin() is the only member.
    const auto& [name, carried] = *value.get_ref<const Json::object_t&>().begin();
    if (name == "Recycle" && carried.is_null()) {
        action = Recycle{};
        return true;
    }
    if (name == "MoveTo" && carried.is_string()) {
        action = MoveTo{carried.get<std::string>()};
        return true;
    }
    return false;
}

bool read_rule(const Json& value, Rule& rule) {
    // The callback gets the index of each field's key in RULE_KEYS and returns whether that field
    // read well.
    return read_record(value, RULE_SHAPE, [&rule](std::size_t index, const Json& field) {
        switch (index) {
        case 0:
            return read_value(field, rule.name);
        case 1:
            return read_value(field, rule.enabled);
        case 2:
            return read_value(field, rule.extensions);
        case 3:
            return read_value(field, rule.min_age_days);
        case 4:
            return read_value(field, rule.min_size_mb);
        default:
            return read_action(field, rule.action);
        }
    });
}

bool read_settings(const Json& value, Settings& settings) {
    return read_record(value, SETTINGS_SHAPE, [&settings](std::size_t index, const Json& field) {
        switch (index) {
        case 0:
            return read_value(field, settings.auto_update);
        case 1:
            return read_value(field, settings.last_update_check);
        case 2:
            return read_value(field, settings.folder);
        case 3:
            // The rules list goes through read_list, with read_rule applied to each element.
            return read_list(field, settings.rules, read_rule);
        case 4:
            return read_value(field, settings.schedule_enabled);
        case 5:
            return read_value(field, settings.schedule_minutes);
        default:
            return read_value(field, settings.quiet_minutes);
        }
    });
}

OrderedJson action_json(const Action& action) {
    // Any action that is not MoveTo is written as the bare string "Recycle", a form read_action
    // accepts, so saved actions read back the same.
    if (const auto* move_to = std::get_if<MoveTo>(&action)) {
        OrderedJson object = json_object(1);
        add_member(object, "MoveTo", move_to->subfolder);
        return object;
    }
    return "Recycle";
}

OrderedJson rule_json(const Rule& rule) {
    OrderedJson object = json_object(std::size(RULE_KEYS));
    add_member(object, "name", rule.name);
    add_member(object, "enabled", rule.enabled);
    add_member(object, "extensions", rule.extensions);
    add_member(object, "min_age_days", rule.min_age_days);
    add_member(object, "min_size_mb", rule.min_size_mb);
    add_member(object, "action", action_json(rule.action));
    return object;
}

}  // namespace

Settings Settings::load() {
    // When the data folder fails its check, the file is not read at all.
    if (!check_data_folder()) {
        return Settings{};  // rules someone else may have written are not followed
    }
    try {
        const std::optional<Json> document = read_json_file(settings_path());
        Settings settings;
        // Both a missing file and a record that fails to read fall through to the defaults below.
        if (document && read_settings(*document, settings)) {
            return settings;
        }
    } catch (const std::bad_alloc&) {
        // A file too large to hold in memory is as unreadable as a faulty one.
    }
    return Settings{};
}

void Settings::save() const {
    // Never into a folder others can change: they would read the rules, and the user's own
    // file there, unread while it stands so, would be replaced by what was loaded instead.
    if (!prepare_data_folder()) {
        return;
    }
    OrderedJson rule_list = OrderedJson::array();
    // Reserving once for all rules avoids regrowing the array while each rule object is appended.
    rule_list.get_ref<OrderedJson::array_t&>().reserve(rules.size());
    for (const Rule& rule : rules) {
        rule_list.push_back(rule_json(rule));
    }
    // The object is sized for every settings key, and the members below follow the SETTINGS_KEYS
    // order.
    OrderedJson document = json_object(std::size(SETTINGS_KEYS));
    add_member(document, "auto_update", auto_update);
    add_member(document, "last_update_check", last_update_check);
    add_member(document, "folder", folder);
    add_member(document, "rules", std::move(rule_list));
    add_member(document, "schedule_enabled", schedule_enabled);
    add_member(document, "schedule_minutes", schedule_minutes);
    add_member(document, "quiet_minutes", quiet_minutes);
    write_json_file(settings_path(), document);
}

}  // namespace sortbay
