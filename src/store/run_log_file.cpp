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

// The pretty layout of the settings file, written straight from the records: the log of a
// big run is never held as a JSON document. `files`, when given, makes it a plan.
template <class Out>
void put_log(Out& out, const RunLog& log, const std::optional<FileId>* files) {
    out.append("{\n  \"time\": ");
    out.append(std::to_string(log.time));
    out.append(files != nullptr ? ",\n  \"planned\": [" : ",\n  \"entries\": [");
    for (std::size_t index = 0; index < log.entries.size(); ++index) {
        out.append(index == 0 ? "\n" : ",\n");
        put_entry(out, log.entries[index], files != nullptr ? &files[index] : nullptr);
    }
    out.append(log.entries.empty() ? "]\n}" : "\n  ]\n}");
}

std::expected<void, std::string> write_log(const RunLog& log, const std::optional<FileId>* files) {
    SizeCounter counter;
    put_log(counter, log, files);
    if (counter.size > MAX_RUN_LOG_BYTES) {
        // It could not be read back.
        return std::unexpected(system_error_text(EFBIG));
    }
    const std::filesystem::path path = run_log_path();
    try {
        std::string text;
        text.reserve(static_cast<std::size_t>(counter.size));
        TextOut out{text};
        put_log(out, log, files);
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
// ones included. A plan reads like a log, with the files' identities beside it.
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
            return (frame.seen & bit_of(Field::Time)) != 0 && has_list != has_plan;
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
    std::vector<std::optional<FileId>>& files() { return files_; }

private:
    enum class Field : std::uint8_t {
        Root,
        Time,
        Entries,
        Planned,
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
        return key == "time" ? Field::Time : key == "entries" ? Field::Entries : key == "planned" ? Field::Planned : Field::Skipped;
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
        if (planned_) {
            files_.push_back(device_ ? std::optional<FileId>(FileId{*device_, *inode_, *stamp_}) : std::nullopt);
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

// What a run that was cut off after recording its plan did: each planned file that is no
// longer where it was is taken as handled, when it went to the trash, or when it is found
// in the folder it was to be moved into (under the planned name or a numbered one). Files
// not found are left out, so that an undo never moves a file the run did not move. Each
// search is inside a known folder, so the device number, which may have changed since,
// is not compared.
RunLog settle(RunLog planned, const std::vector<std::optional<FileId>>& files) {
    FileFinder finder;
    std::vector<Entry> done;
    for (std::size_t index = 0; index < planned.entries.size(); ++index) {
        Entry& entry = planned.entries[index];
        const std::optional<FileId>& file = files[index];
        const auto holds_file = [&file](const std::filesystem::path& path) {
            const std::optional<FileId> found = regular_file_id(path);
            return found && same_file_in_folder(*found, *file);
        };
        if (!file || holds_file(entry.original)) {
            continue;
        }
        if (entry.moved_to && !holds_file(*entry.moved_to)) {
            std::optional<std::filesystem::path> found = finder.find(entry.moved_to->parent_path(), *file);
            if (!found) {
                continue;
            }
            entry.moved_to = std::move(*found);
        }
        entry.restored = false;
        done.push_back(std::move(entry));
    }
    planned.entries = std::move(done);
    return planned;
}

}  // namespace

std::filesystem::path run_log_path() {
    return join_path(data_dir(), "last_run.json");
}

std::expected<void, std::string> save_run_log(const RunLog& log) {
    return write_log(log, nullptr);
}

std::expected<void, std::string> save_run_plan(const RunLog& planned, std::span<const std::optional<FileId>> files) {
    if (files.size() != planned.entries.size()) {
        return std::unexpected(system_error_text(EINVAL));
    }
    return write_log(planned, files.data());
}

std::expected<void, std::string> discard_run_log() {
    if (auto trusted = check_data_folder(); !trusted) {
        return trusted;
    }
    const std::filesystem::path path = run_log_path();
    // An empty file is no log; it takes no space, so this works on a full disk too.
    std::expected<void, int> emptied = write_file_atomically(path, "");
    if (emptied || emptied.error() == EISDIR || emptied.error() == EINVAL) {
        return {};  // A folder or a device there is no log either.
    }
    if (emptied.error() == ENOENT && !exists_following_links(path.parent_path())) {
        return {};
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

std::optional<RunLog> load_run_log() {
    if (!check_data_folder()) {
        return std::nullopt;  // a record someone else may have written is not acted on
    }
    try {
        const std::filesystem::path path = run_log_path();
        bool number_overflow = false;
        std::optional<LogReader> reader = read_streamed(path, number_overflow);
        if (!reader && number_overflow) {
            reader = read_tamed(path);
        }
        if (!reader) {
            return std::nullopt;
        }
        if (reader->planned()) {
            return settle(std::move(reader->log()), reader->files());
        }
        return std::move(reader->log());
    } catch (const std::bad_alloc&) {
        // A file too large to hold in memory is as unreadable as a faulty one.
    } catch (const Json::exception&) {
        // Only a fault in the text itself gets here.
    }
    return std::nullopt;
}

}  // namespace sortbay
