#include "store/run_log_file.hpp"

#include <new>
#include <string_view>

#include "platform/text.hpp"
#include "store/data_dir.hpp"
#include "store/json_file.hpp"

namespace sortbay {

namespace {

constexpr std::string_view LOG_KEYS[] = {"time", "entries"};
constexpr RecordShape LOG_SHAPE{LOG_KEYS, 0b11, 2};

constexpr std::string_view ENTRY_KEYS[] = {"original", "moved_to", "rule", "restored"};
constexpr RecordShape ENTRY_SHAPE{ENTRY_KEYS, 0b101, 3};

bool read_entry(const Json& value, Entry& entry) {
    return read_record(value, ENTRY_SHAPE, [&entry](std::size_t index, const Json& field) {
        switch (index) {
        case 0:
            return read_value(field, entry.original);
        case 1:
            if (field.is_null()) {
                entry.moved_to.reset();
                return true;
            }
            return read_value(field, entry.moved_to.emplace());
        case 2:
            return read_value(field, entry.rule);
        default:
            return read_value(field, entry.restored);
        }
    });
}

bool read_entry_list(const Json& value, std::vector<Entry>& entries) {
    return read_list(value, entries, read_entry);
}

OrderedJson entry_json(const Entry& entry) {
    OrderedJson object = json_object(std::size(ENTRY_KEYS));
    add_member(object, "original", entry.original.native());
    add_member(object, "moved_to", entry.moved_to ? OrderedJson(entry.moved_to->native()) : OrderedJson(nullptr));
    add_member(object, "rule", entry.rule);
    add_member(object, "restored", entry.restored);
    return object;
}

}  // namespace

std::filesystem::path run_log_path() {
    return join_path(data_dir(), "last_run.json");
}

void save_run_log(const RunLog& log) {
    OrderedJson entries = OrderedJson::array();
    entries.get_ref<OrderedJson::array_t&>().reserve(log.entries.size());
    for (const Entry& entry : log.entries) {
        entries.push_back(entry_json(entry));
    }
    OrderedJson document = json_object(std::size(LOG_KEYS));
    add_member(document, "time", log.time);
    add_member(document, "entries", std::move(entries));
    write_json_file(run_log_path(), document);
}

std::optional<RunLog> load_run_log() {
    try {
        const std::optional<Json> document = read_json_file(run_log_path());
        RunLog log;
        if (document && read_record(*document, LOG_SHAPE, [&log](std::size_t index, const Json& field) {
                return index == 0 ? read_value(field, log.time) : read_entry_list(field, log.entries);
            })) {
            return log;
        }
    } catch (const std::bad_alloc&) {
        // A file too large to hold in memory is as unreadable as a faulty one.
    }
    return std::nullopt;
}

}  // namespace sortbay
