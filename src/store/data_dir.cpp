#include "store/data_dir.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "platform/private_files.hpp"
#include "platform/text.hpp"
#include "store/run_log_file.hpp"

namespace sortbay {

namespace {

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// One line of user-dirs.dirs, read the way xdg-user-dirs itself reads it:
// XDG_DOWNLOAD_DIR="$HOME/..." or XDG_DOWNLOAD_DIR="/...", blanks allowed around '=',
// a backslash taking the next character literally, the value ending at the next quote.
std::optional<std::filesystem::path> download_dir_line(std::string_view line,
                                                       const std::optional<std::filesystem::path>& home) {
    line = skip_blanks(line);
    if (!consume(line, "XDG_DOWNLOAD_DIR")) {
        return std::nullopt;
    }
    line = skip_blanks(line);
    if (!consume(line, "=")) {
        return std::nullopt;
    }
    line = skip_blanks(line);
    if (!consume(line, "\"")) {
        return std::nullopt;
    }
    const bool under_home = consume(line, "$HOME/");
    if (!under_home && !line.starts_with('/')) {
        return std::nullopt;
    }
    std::string value;
    while (!line.empty() && line.front() != '"') {
        if (line.front() == '\\' && line.size() > 1) {
            line.remove_prefix(1);
        }
        value += line.front();
        line.remove_prefix(1);
    }
    if (!is_valid_utf8(value)) {
        return std::nullopt;
    }
    if (!under_home) {
        return std::filesystem::path(value);
    }
    if (!home) {
        return std::nullopt;
    }
    return value.empty() ? *home : join_path(*home, value);
}

std::optional<std::filesystem::path> user_dirs_download_dir(const std::optional<std::filesystem::path>& home) {
    std::optional<std::filesystem::path> config_home = absolute_env_path("XDG_CONFIG_HOME");
    if (!config_home && home) {
        config_home = join_path(*home, ".config");
    }
    if (!config_home) {
        return std::nullopt;
    }
    const std::expected<std::string, int> text = read_file(join_path(*config_home, "user-dirs.dirs"));
    if (!text) {
        return std::nullopt;
    }

    // As in xdg-user-dirs, the last usable line wins.
    std::optional<std::filesystem::path> found;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (auto dir = download_dir_line(rest.substr(0, end), home)) {
            found = std::move(dir);
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return found;
}

}  // namespace

std::filesystem::path data_dir() {
    return join_path(xdg_data_home().value_or("."), "Sortbay");
}

std::filesystem::path settings_path() {
    return join_path(data_dir(), "settings.json");
}

std::expected<void, std::string> check_data_folder() {
    // What a program holds of a folder it once found open to others was not read from there:
    // written there later, even once the folder is private again, it would replace the
    // user's own settings and record with defaults.
    static std::mutex guard;
    static std::map<std::filesystem::path, std::string> distrusted;
    const std::lock_guard lock(guard);
    const std::filesystem::path folder = data_dir();
    std::error_code unknown_current_folder;
    const std::filesystem::path key = std::filesystem::absolute(folder, unknown_current_folder);
    if (const auto found = distrusted.find(key); found != distrusted.end()) {
        return std::unexpected(found->second);
    }
    // The folder first: while no one else can change it, no one else can change which files
    // stand in it. Then each file of the settings and the record, also those the folder may
    // still hold from a time it was open: another user's lock would be waited for without
    // end, and another user's copy of a log may be read.
    for (const std::filesystem::path& path :
         {folder, settings_path(), run_log_path(), kept_run_log_path(), run_log_turn_path()}) {
        if (auto checked = check_private(path); !checked) {
            distrusted.emplace(key, checked.error());
            return checked;
        }
    }
    return {};
}

std::expected<void, std::string> prepare_data_folder() {
    if (auto made = create_private_folders(data_dir()); !made) {
        return made;
    }
    return check_data_folder();
}

std::string default_folder() {
    if (auto download_dir = absolute_env_path("XDG_DOWNLOAD_DIR")) {
        return download_dir->native();
    }
    const std::optional<std::filesystem::path> home = home_dir();
    if (auto download_dir = user_dirs_download_dir(home)) {
        return download_dir->native();
    }
    return join_path(home.value_or("."), "Downloads").native();
}

}  // namespace sortbay
