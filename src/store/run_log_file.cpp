#include "store/run_log_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "platform/chunk_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/move.hpp"
#include "platform/text.hpp"
#include "store/data_dir.hpp"
#include "store/json_file.hpp"

namespace sortbay {

namespace {

// A path that is not UTF-8 is written twice: as text (U+FFFD for each ill-formed sequence)
// under its own key, which every reader accepts, and byte for byte under the key with
// "_bytes": the text with '%' and each byte of an ill-formed sequence as %XX.
constexpr std::string_view HEX = "0123456789ABCDEF";

std::string percent_form(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for_each_utf8_piece(bytes, [&out](std::string_view piece, bool valid) {
        for (const char c : piece) {
            if (valid && c != '%') {
                out += c;
            } else {
                out += '%';
                out += HEX[static_cast<unsigned char>(c) >> 4];
                out += HEX[static_cast<unsigned char>(c) & 0xF];
            }
        }
    });
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The bytes of a path in percent form; nothing for a '%' without two hex digits, or a NUL.
std::optional<std::string> from_percent_form(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            bytes += text[at];
            continue;
        }
        const int high = at + 2 < text.size() ? hex_value(text[at + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[at + 2]) : -1;
        if (low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        at += 2;
    }
    if (bytes.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return bytes;
}

// Output that only counts, so that the text can be built in a buffer of its exact size.
struct SizeCounter {
    std::uint64_t size = 0;
    void put(char) { ++size; }
    void append(std::string_view text) { size += text.size(); }
};

struct TextOut {
    std::string& text;
    void put(char c) { text.push_back(c); }
    void append(std::string_view part) { text.append(part); }
};

// A JSON string with only the escapes JSON requires, as the settings file writes them.
template <class Out>
void put_string(Out& out, std::string_view text) {
    out.put('"');
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(plain, at - plain));
        plain = at + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF]};
            out.append(std::string_view(escaped, sizeof escaped));
        }
        }
    }
    out.append(text.substr(plain));
    out.put('"');
}

template <class Out>
void put_key(Out& out, std::string_view key) {
    out.append("      ");
    put_string(out, key);
    out.append(": ");
}

template <class Out>
void put_path(Out& out, std::string_view key, std::string_view bytes_key, const LogPath& path) {
    put_key(out, key);
    if (is_valid_utf8(path.native())) {
        put_string(out, path.native());
        return;
    }
    put_string(out, bytes_to_text(path.native()));
    out.append(",\n");
    put_key(out, bytes_key);
    put_string(out, percent_form(path.native()));
}

template <class Out>
void put_entry(Out& out, const Entry& entry, const std::optional<FileId>* file) {
    out.append("    {\n");
    put_path(out, "original", "original_bytes", entry.original);
    out.append(",\n");
    if (entry.moved_to) {
        put_path(out, "moved_to", "moved_to_bytes", *entry.moved_to);
    } else {
        put_key(out, "moved_to");
        out.append("null");
    }
    out.append(",\n");
    put_key(out, "rule");
    if (is_valid_utf8(entry.rule)) {
        put_string(out, entry.rule);
    } else {
        put_string(out, bytes_to_text(entry.rule));
    }
    out.append(",\n");
    put_key(out, "restored");
    out.append(entry.restored ? "true" : "false");
    if (file != nullptr && *file) {
        out.append(",\n");
        put_key(out, "device");
        out.append(std::to_string((*file)->device));
        out.append(",\n");
        put_key(out, "inode");
        out.append(std::to_string((*file)->inode));
        out.append(",\n");
        put_key(out, "stamp");
        out.append(std::to_string((*file)->stamp));
    }
    out.append("\n    }");
}

// What is written: a log, or a record of work under way that the next load settles.
struct LogRecord {
    const RunLog& log;
    // "entries", or "planned" for the plan of a run under way.
    std::string_view list_key = "entries";
    // Beside each entry, or nothing: which file it stands for. In a plan, the file to be
    // handled; in a log, the file about to be put back.
    const std::optional<FileId>* files = nullptr;
    // A plan's: the file that keeps the log it replaced, which stays the last run should
    // this run handle no file.
    std::optional<FileId> previous = std::nullopt;
};

// The pretty layout of the settings file, written straight from the records: the log of a
// big run is never held as a JSON document.
template <class Out>
void put_log(Out& out, const LogRecord& record) {
    const RunLog& log = record.log;
    out.append("{\n  \"time\": ");
    out.append(std::to_string(log.time));
    out.append(",\n  ");
    put_string(out, record.list_key);
    out.append(": [");
    for (std::size_t index = 0; index < log.entries.size(); ++index) {
        out.append(index == 0 ? "\n" : ",\n");
        put_entry(out, log.entries[index], record.files != nullptr ? &record.files[index] : nullptr);
    }
    out.append(log.entries.empty() ? "]" : "\n  ]");
    if (record.previous) {
        out.append(",\n  \"previous_inode\": ");
        out.append(std::to_string(record.previous->inode));
        out.append(",\n  \"previous_stamp\": ");
        out.append(std::to_string(record.previous->stamp));
    }
    out.append("\n}");
}

std::expected<void, std::string> write_log(const LogRecord& record) {
    SizeCounter counter;
    put_log(counter, record);
    if (counter.size > MAX_RUN_LOG_BYTES) {
        // It could not be read back.
        return std::unexpected(system_error_text(EFBIG));
    }
    const std::filesystem::path path = run_log_path();
    try {
        std::string text;
        text.reserve(static_cast<std::size_t>(counter.size));
        TextOut out{text};
        put_log(out, record);
        if (auto ready = prepare_data_folder(); !ready) {
            return std::unexpected(std::move(ready.error()));
        }
        if (auto written = write_file_atomically(path, text); !written) {
            return std::unexpected(system_error_text(written.error()));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(system_error_text(ENOMEM));
    }
    return {};
}

// Reads the log straight into records, by the strict rules of the JSON files: the object
// form with its members in any order and unknown members skipped (whatever their value),
// or the array form with the fields by position; no key twice in any object, skipped
// ones included. A plan reads like a log, with the files' identities beside it and that of
// the file that keeps the log before it; a log with files about to be put back reads with
// their identities beside it.
class LogReader : public JsonSaxHandler {
public:

    bool null() {
        switch (slot()) {
        case Field::Skipped:
            return true;
        case Field::MovedTo:
            entry().moved_to.reset();
            return true;
        default:
            return false;
        }
    }
    bool boolean(bool value) {
        switch (slot()) {
        case Field::Skipped:
            return true;
        case Field::Restored:
            entry().restored = value;
            return true;
        default:
            return false;
        }
    }
    bool number_integer(number_integer_t) { return slot() == Field::Skipped; }
    bool number_float(number_float_t, const string_t&) { return slot() == Field::Skipped; }
    bool number_unsigned(number_unsigned_t value) {
        switch (slot()) {
        case Field::Skipped:
            return true;
        case Field::Time:
            log_.time = value;
            return true;
        case Field::Device:
            device_ = value;
            return true;
        case Field::Inode:
            inode_ = value;
            return true;
        case Field::Stamp:
            stamp_ = value;
            return true;
        case Field::PreviousInode:
            previous_inode_ = value;
            return true;
        case Field::PreviousStamp:
            previous_stamp_ = value;
            return true;
        default:
            return false;
        }
    }
    bool string(string_t& value) {
        switch (slot()) {
        case Field::Skipped:
            return true;
        case Field::Original:
            return read_path(value, entry().original);
        case Field::MovedTo:
            return read_path(value, entry().moved_to.emplace());
        case Field::OriginalBytes:
            original_bytes_ = value;
            return true;
        case Field::MovedToBytes:
            moved_to_bytes_ = value;
            return true;
        case Field::Rule:
            entry().rule = value;
            return true;
        default:
            return false;
        }
    }

    bool start_object(std::size_t) {
        switch (slot()) {
        case Field::Root:
            push(Kind::Log);
            return true;
        case Field::Item:
            start_entry();
            push(Kind::Entry);
            return true;
        case Field::Skipped:
            return push_skipped(Kind::Skipped);
        default:
            return false;
        }
    }
    bool start_array(std::size_t) {
        switch (slot()) {
        case Field::Root:
            push(Kind::LogArray);
            return true;
        case Field::Planned:
            planned_ = true;
            [[fallthrough]];
        case Field::Entries:
            push(Kind::List);
            return true;
        case Field::Item:
            start_entry();
            push(Kind::EntryArray);
            return true;
        case Field::Skipped:
            return push_skipped(Kind::SkippedArray);
        default:
            return false;
        }
    }
    bool key(string_t& key) {
        Frame& frame = open_.back();
        const Field field = frame.kind == Kind::Log     ? log_field(key)
                            : frame.kind == Kind::Entry ? entry_field(key)
                                                        : Field::Skipped;
        if (field == Field::Skipped) {
            if (!frame.unknown_keys) {
                frame.unknown_keys = std::make_unique<std::set<std::string, std::less<>>>();
            }
            frame.pending = Field::Skipped;
            return frame.unknown_keys->insert(key).second;
        }
        const std::uint32_t bit = bit_of(field);
        if ((frame.seen & bit) != 0) {
            return false;
        }
        frame.seen |= bit;
        frame.pending = field;
        return true;
    }
    bool end_object() {
        const Frame frame = std::move(open_.back());
        open_.pop_back();
        if (frame.kind == Kind::Log) {
            const bool has_list = (frame.seen & bit_of(Field::Entries)) != 0;
            const bool has_plan = (frame.seen & bit_of(Field::Planned)) != 0;
            return (frame.seen & bit_of(Field::Time)) != 0 && has_list != has_plan &&
                   previous_inode_.has_value() == previous_stamp_.has_value();
        }
        if (frame.kind == Kind::Entry) {
            const std::uint32_t required = bit_of(Field::Original) | bit_of(Field::Rule);
            if ((frame.seen & required) != required) {
                return false;
            }
            return end_entry();
        }
        return true;
    }
    bool end_array() {
        const Frame frame = std::move(open_.back());
        open_.pop_back();
        if (frame.kind == Kind::LogArray) {
            return frame.count == 2;
        }
        if (frame.kind == Kind::EntryArray) {
            return frame.count >= 3 && end_entry();
        }
        return true;
    }

    bool planned() const { return planned_; }
    // Room for this many entries from the start, so that the list never grows by copying:
    // at its last growth it would stand in memory up to three times over.
    void expect_entries(std::size_t count) { log_.entries.reserve(count); }
    RunLog& log() { return log_; }
    // A plan's: the file that keeps the log before it.
    std::optional<FileId> previous() const {
        if (!previous_inode_) {
            return std::nullopt;
        }
        return FileId{.device = 0, .inode = *previous_inode_, .stamp = *previous_stamp_};
    }
    // One for each entry of the log, or none when no entry names its file.
    std::vector<std::optional<FileId>>& files() {
        if (!files_.empty()) {
            files_.resize(log_.entries.size());
        }
        return files_;
    }

private:
    enum class Field : std::uint8_t {
        Root,
        Time,
        Entries,
        Planned,
        PreviousInode,
        PreviousStamp,
        Item,
        Original,
        OriginalBytes,
        MovedTo,
        MovedToBytes,
        Rule,
        Restored,
        Device,
        Inode,
        Stamp,
        Skipped,
        Invalid,
    };
    enum class Kind : std::uint8_t { Log, LogArray, List, Entry, EntryArray, Skipped, SkippedArray };

    struct Frame {
        Kind kind = Kind::Skipped;
        std::uint32_t seen = 0;   // objects: a bit for each known key met
        std::uint32_t count = 0;  // arrays: elements begun
        Field pending = Field::Skipped;  // objects: what the value after the last key is
        std::unique_ptr<std::set<std::string, std::less<>>> unknown_keys;
    };

    static std::uint32_t bit_of(Field field) { return std::uint32_t{1} << static_cast<unsigned>(field); }

    static Field log_field(std::string_view key) {
        return key == "time"             ? Field::Time
               : key == "entries"        ? Field::Entries
               : key == "planned"        ? Field::Planned
               : key == "previous_inode" ? Field::PreviousInode
               : key == "previous_stamp" ? Field::PreviousStamp
                                         : Field::Skipped;
    }
    static Field entry_field(std::string_view key) {
        static constexpr std::pair<std::string_view, Field> FIELDS[] = {
            {"original", Field::Original}, {"original_bytes", Field::OriginalBytes},
            {"moved_to", Field::MovedTo},  {"moved_to_bytes", Field::MovedToBytes},
            {"rule", Field::Rule},         {"restored", Field::Restored},
            {"device", Field::Device},     {"inode", Field::Inode},
            {"stamp", Field::Stamp},
        };
        for (const auto& [name, field] : FIELDS) {
            if (name == key) {
                return field;
            }
        }
        return Field::Skipped;
    }

    // What the value that now begins is.
    Field slot() {
        if (open_.empty()) {
            return Field::Root;
        }
        Frame& frame = open_.back();
        switch (frame.kind) {
        case Kind::Log:
        case Kind::Entry:
        case Kind::Skipped:
            return frame.pending;
        case Kind::List:
            return Field::Item;
        case Kind::SkippedArray:
            return Field::Skipped;
        case Kind::LogArray: {
            static constexpr Field ELEMENTS[] = {Field::Time, Field::Entries};
            const std::uint32_t index = frame.count++;
            return index < std::size(ELEMENTS) ? ELEMENTS[index] : Field::Invalid;
        }
        case Kind::EntryArray: {
            static constexpr Field ELEMENTS[] = {Field::Original, Field::MovedTo, Field::Rule, Field::Restored};
            const std::uint32_t index = frame.count++;
            return index < std::size(ELEMENTS) ? ELEMENTS[index] : Field::Invalid;
        }
        }
        return Field::Invalid;
    }

    Entry& entry() { return log_.entries.back(); }

    void push(Kind kind) { open_.emplace_back().kind = kind; }

    // Each open level costs a frame, and the keys met in it: a skipped value nested deeper
    // than any log could need refuses the file before that adds up.
    bool push_skipped(Kind kind) {
        if (open_.size() >= MAX_JSON_DEPTH) {
            return false;
        }
        push(kind);
        return true;
    }

    void start_entry() {
        log_.entries.emplace_back();
        original_bytes_.reset();
        moved_to_bytes_.reset();
        device_.reset();
        inode_.reset();
        stamp_.reset();
    }

    bool end_entry() {
        Entry& done = entry();
        if (original_bytes_) {
            std::optional<std::string> bytes = from_percent_form(*original_bytes_);
            if (!bytes) {
                return false;
            }
            done.original = std::move(*bytes);
        }
        if (moved_to_bytes_) {
            std::optional<std::string> bytes = from_percent_form(*moved_to_bytes_);
            if (!bytes || !done.moved_to) {
                return false;
            }
            *done.moved_to = std::move(*bytes);
        }
        if (device_.has_value() != inode_.has_value() || device_.has_value() != stamp_.has_value()) {
            return false;
        }
        if (device_) {
            // Kept only from the first entry that names its file on, so that a log without
            // any takes no room for them.
            files_.resize(log_.entries.size() - 1);
            files_.push_back(FileId{*device_, *inode_, *stamp_});
        }
        return true;
    }

    // A NUL would cut the path short at every system call: such a path names no file.
    static bool read_path(const std::string& value, LogPath& out) {
        if (value.find('\0') != std::string::npos) {
            return false;
        }
        out = value;
        return true;
    }

    RunLog log_;
    std::vector<std::optional<FileId>> files_;
    bool planned_ = false;
    std::optional<std::uint64_t> previous_inode_;
    std::optional<std::uint64_t> previous_stamp_;
    std::vector<Frame> open_;
    std::optional<std::string> original_bytes_;
    std::optional<std::string> moved_to_bytes_;
    std::optional<std::uint64_t> device_;
    std::optional<std::uint64_t> inode_;
    std::optional<std::uint64_t> stamp_;
};

// The file's bytes one by one for the parser, a piece at a time. It notes any NUL, which
// the parser would take for the end of the text.
class FileBytes {
public:
    explicit FileBytes(ChunkReader reader) : reader_(std::move(reader)) { fill(); }

    bool failed() const { return failed_; }
    bool holds_nul() const { return holds_nul_; }
    bool starts_with_bom() const { return starts_with_bom_; }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        explicit Iterator(FileBytes* source) : source_(source) {}
        reference operator*() const { return *source_->at_; }
        Iterator& operator++() {
            if (++source_->at_ == source_->end_) {
                source_->fill();
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_end() == other.at_end(); }

    private:
        bool at_end() const { return source_ == nullptr || source_->at_ == source_->end_; }
        FileBytes* source_ = nullptr;
    };

    Iterator begin() { return Iterator(this); }
    Iterator end() { return Iterator(); }

private:
    void fill() {
        std::expected<std::string_view, int> piece = reader_.next();
        if (!piece) {
            failed_ = true;
            at_ = end_ = nullptr;
            return;
        }
        if (first_) {
            first_ = false;
            starts_with_bom_ = piece->starts_with(UTF8_BOM);
        }
        holds_nul_ = holds_nul_ || std::memchr(piece->data(), '\0', piece->size()) != nullptr;
        at_ = piece->data();
        end_ = at_ + piece->size();
    }

    ChunkReader reader_;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    bool first_ = true;
    bool failed_ = false;
    bool holds_nul_ = false;
    bool starts_with_bom_ = false;
};

// How many entries the file holds, as a first pass over it tells: the number of keys
// "original" of the object form (more when a text is that word), 0 when it cannot be read.
std::size_t count_entry_objects(const std::filesystem::path& path) {
    constexpr std::string_view KEY = "\"original\"";
    auto reader = ChunkReader::open(path, MAX_RUN_LOG_BYTES);
    if (!reader) {
        return 0;
    }
    std::size_t count = 0;
    std::string carried;  // the end of the last piece, where a key may begin
    for (;;) {
        std::expected<std::string_view, int> piece = reader->next();
        if (!piece || piece->empty()) {
            return count;
        }
        const std::string joined = carried + std::string(piece->substr(0, KEY.size() - 1));
        count += joined.find(KEY) != std::string::npos ? 1 : 0;
        for (std::size_t at = piece->find(KEY); at != std::string_view::npos; at = piece->find(KEY, at + KEY.size())) {
            ++count;
        }
        carried = std::string(piece->substr(piece->size() - std::min(piece->size(), KEY.size() - 1)));
    }
}

// The log read from the file piece by piece; nothing when it is refused. `number_overflow`
// tells that the parser stopped at a number beyond a double's range.
std::optional<LogReader> read_streamed(const std::filesystem::path& path, bool& number_overflow) {
    auto reader = ChunkReader::open(path, MAX_RUN_LOG_BYTES);
    if (!reader) {
        return std::nullopt;
    }
    FileBytes bytes(std::move(*reader));
    if (bytes.starts_with_bom()) {
        return std::nullopt;
    }
    std::optional<LogReader> log(std::in_place);
    log->expect_entries(count_entry_objects(path));
    const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &*log);
    number_overflow = log->number_overflow();
    if (!parsed || bytes.failed() || bytes.holds_nul()) {
        return std::nullopt;
    }
    return log;
}

// The rare log with a number beyond a double's range in a skipped value: read whole, with
// such numbers tamed as the settings file's reader does.
std::optional<LogReader> read_tamed(const std::filesystem::path& path) {
    std::expected<std::string, int> text = read_file(path, MAX_RUN_LOG_BYTES);
    if (!text || misread_by_json_parser(*text)) {
        return std::nullopt;
    }
    const std::string tamed = with_huge_numbers_as_zero(*text);
    std::optional<LogReader> log(std::in_place);
    if (!Json::sax_parse(tamed.begin(), tamed.end(), &*log)) {
        return std::nullopt;
    }
    return log;
}

std::optional<LogReader> read_log_file(const std::filesystem::path& path) {
    bool number_overflow = false;
    std::optional<LogReader> reader = read_streamed(path, number_overflow);
    if (!reader && number_overflow) {
        reader = read_tamed(path);
    }
    return reader;
}

// The identity beside entry `index`, when there is one.
const std::optional<FileId>& file_of(const std::vector<std::optional<FileId>>& files, std::size_t index) {
    static const std::optional<FileId> NONE;
    return index < files.size() ? files[index] : NONE;
}

bool holds_file(const LogPath& path, const FileId& file) {
    const std::optional<FileId> found = regular_file_id(path);
    return found && same_file_in_folder(*found, file);
}

// What a run that was cut off after recording its plan did: each planned file that is no
// longer where it was is taken as handled, when it went to the trash, or when it is found
// in the folder it was to be moved into (under the planned name or a numbered one). A
// regular file under the planned name counts as the moved one whatever it is, since the
// name was free when the run planned it: the user may have saved the moved file since,
// with an editor that writes a new file. Other files are left out, so that an undo never
// moves a file the run did not move. Each search is inside a known folder, so the device
// number, which may have changed since, is not compared. Nothing when the run handled no
// file.
std::optional<RunLog> settle_plan(RunLog planned, const std::vector<std::optional<FileId>>& files) {
    FileFinder finder;
    std::vector<Entry> done;
    for (std::size_t index = 0; index < planned.entries.size(); ++index) {
        Entry& entry = planned.entries[index];
        const std::optional<FileId>& file = file_of(files, index);
        if (!file || holds_file(entry.original, *file)) {
            continue;
        }
        if (entry.moved_to && !holds_file(*entry.moved_to, *file)) {
            if (std::optional<std::filesystem::path> found = finder.find(entry.moved_to->parent_path(), *file)) {
                entry.moved_to = std::move(*found);
            } else if (!regular_file_id(*entry.moved_to)) {
                continue;
            }
        }
        entry.restored = false;
        done.push_back(std::move(entry));
    }
    if (done.empty()) {
        return std::nullopt;
    }
    planned.entries = std::move(done);
    return planned;
}

// What an undo or a restore that was cut off had put back: each file about to be put back
// that is no longer at `moved_to` and is found in the folder of its original place (under
// its name or a numbered one beside it) is back. So is one whose original name holds a
// regular file now: the user may have saved the file put back since, with an editor that
// writes a new file, and what may stand at `moved_to` then is not the run's. The others are
// still to be put back.
RunLog settle_putting_back(RunLog log, const std::vector<std::optional<FileId>>& files) {
    FileFinder finder;
    for (std::size_t index = 0; index < log.entries.size(); ++index) {
        Entry& entry = log.entries[index];
        const std::optional<FileId>& file = file_of(files, index);
        if (!file || entry.restored || !entry.moved_to || holds_file(*entry.moved_to, *file)) {
            continue;
        }
        entry.restored =
            finder.find(entry.original.parent_path(), *file).has_value() || regular_file_id(entry.original).has_value();
    }
    return log;
}

std::optional<RunLog> kept_log(const FileId& kept);

// The log as it stands now: a plan or a log with files about to be put back is settled
// against the disk; a plan of a run that handled no file reads as the log it replaced.
std::optional<RunLog> settled(LogReader& reader, bool with_kept_log = true) {
    if (reader.planned()) {
        const std::optional<FileId> kept = reader.previous();
        std::optional<RunLog> done = settle_plan(std::move(reader.log()), reader.files());
        if (done || !kept || !with_kept_log) {
            return done;
        }
        return kept_log(*kept);
    }
    if (!reader.files().empty()) {
        return settle_putting_back(std::move(reader.log()), reader.files());
    }
    return std::move(reader.log());
}

// The log kept beside a plan, while the file there is still the one the plan names. A plan
// kept there is not followed further.
std::optional<RunLog> kept_log(const FileId& kept) {
    const std::filesystem::path path = kept_run_log_path();
    if (!holds_file(path, kept)) {
        return std::nullopt;
    }
    std::optional<LogReader> reader = read_log_file(path);
    return reader ? settled(*reader, false) : std::nullopt;
}

// Whether a log's text is a plan, as every plan is written: its list named right after its
// time. (Inside a JSON string the key's quotes would be escaped.)
bool is_plan_text(std::string_view text) {
    return text.substr(0, 64).find("\"planned\":") != std::string_view::npos;
}

// Before a plan is written over the log in `bytes` (last_run.json as it stands): keeps that
// log under a second name for as long as the plan stands, without copying it where the file
// system allows, so that a run that handles no file leaves it the last run. A plan that
// handled no file stands for the log it keeps, which then stays. Gives the identity of the
// kept file; nothing when there is no log to keep.
std::optional<FileId> keep_log_before(const std::optional<std::string>& bytes) {
    const std::filesystem::path kept = kept_run_log_path();
    if (bytes && is_plan_text(*bytes)) {
        std::optional<LogReader> plan = read_log_file(run_log_path());
        if (plan && plan->planned()) {
            const std::optional<FileId> its_kept = plan->previous();
            if (!settle_plan(std::move(plan->log()), plan->files())) {
                return its_kept && holds_file(kept, *its_kept) ? its_kept : std::nullopt;
            }
        }
    }
    (void)remove_file(kept);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    const std::expected<std::filesystem::path, int> file = link_target(run_log_path());
    if (!file || (!link_file(*file, kept) && !write_file_atomically(kept, *bytes))) {
        return std::nullopt;
    }
    return regular_file_id(kept);
}

}  // namespace

std::filesystem::path run_log_path() {
    return join_path(data_dir(), "last_run.json");
}

std::filesystem::path run_log_turn_path() {
    return join_path(data_dir(), "last_run.lock");
}

// Where a run keeps the log it replaces while its plan stands: a second name of that file.
std::filesystem::path kept_run_log_path() {
    return join_path(data_dir(), "last_run.before.json");
}

FileVersion run_log_version() {
    return file_version(run_log_path());
}

FileLock take_run_log_turn() {
    if (!check_data_folder()) {
        return FileLock();  // nothing is written there, and no one else's lock is waited for
    }
    const std::filesystem::path path = run_log_turn_path();
    std::expected<FileLock, int> lock = lock_file(path);
    if (!lock && lock.error() == ENOENT && prepare_data_folder()) {
        lock = lock_file(path);
    }
    // Where no lock can be had (a read-only data folder), no other window can write the
    // record either.
    return lock ? std::move(*lock) : FileLock();
}

std::expected<void, std::string> save_run_log(const RunLog& log) {
    return write_log(LogRecord{.log = log});
}

std::expected<void, std::string> save_run_plan(const RunLog& planned, std::span<const std::optional<FileId>> files,
                                               const std::optional<std::string>& previous) {
    if (files.size() != planned.entries.size()) {
        return std::unexpected(system_error_text(EINVAL));
    }
    return write_log(LogRecord{
        .log = planned, .list_key = "planned", .files = files.data(), .previous = keep_log_before(previous)});
}

void drop_kept_log() {
    if (std::expected<ChunkReader, int> reader = ChunkReader::open(run_log_path(), MAX_RUN_LOG_BYTES)) {
        const std::expected<std::string_view, int> head = reader->next();
        if (head && is_plan_text(*head)) {
            return;  // a plan put back, which may stand for the kept log
        }
    }
    (void)remove_file(kept_run_log_path());
}

std::expected<void, std::string> save_putting_back(const RunLog& log, std::span<const std::optional<FileId>> files) {
    if (files.size() != log.entries.size()) {
        return std::unexpected(system_error_text(EINVAL));
    }
    return write_log(LogRecord{.log = log, .files = files.data()});
}

std::expected<void, std::string> discard_run_log() {
    if (auto trusted = check_data_folder(); !trusted) {
        return trusted;
    }
    const std::filesystem::path path = run_log_path();
    // Nothing to do where no log is: no file at all, or an empty one.
    const FileVersion now = file_version(path);
    if (!now.present || now.size == 0) {
        return {};
    }
    // An empty file is no log; it takes no space, so this works on a full disk too.
    std::expected<void, int> emptied = write_file_atomically(path, "");
    if (emptied || emptied.error() == EISDIR || emptied.error() == EINVAL) {
        return {};  // A folder or a device there is no log either.
    }
    return std::unexpected(system_error_text(emptied.error()));
}

std::optional<std::string> read_run_log_bytes() {
    std::expected<std::string, int> bytes = read_file(run_log_path(), MAX_RUN_LOG_BYTES);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::expected<void, std::string> restore_run_log(const std::optional<std::string>& bytes) {
    if (bytes && check_data_folder() && write_file_atomically(run_log_path(), *bytes)) {
        return {};
    }
    return discard_run_log();
}

std::optional<RunLog> load_run_log(bool* unsettled) {
    if (unsettled != nullptr) {
        *unsettled = false;
    }
    if (!check_data_folder()) {
        return std::nullopt;  // a record someone else may have written is not acted on
    }
    try {
        std::optional<LogReader> reader = read_log_file(run_log_path());
        if (!reader) {
            return std::nullopt;
        }
        if (unsettled != nullptr) {
            *unsettled = reader->planned() || !reader->files().empty();
        }
        return settled(*reader);
    } catch (const std::bad_alloc&) {
        // A file too large to hold in memory is as unreadable as a faulty one.
    } catch (const Json::exception&) {
        // Only a fault in the text itself gets here.
    }
    return std::nullopt;
}

}  // namespace sortbay
