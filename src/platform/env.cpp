/*
 * Reads environment variables afresh on each call and filters them: text must be valid UTF-8,
 * paths must also be absolute, and xdg_data_home falls back from its own variable to a folder
 * under HOME.
 */
#include "platform/env.hpp"

#include <cstdlib>

#include "platform/text.hpp"

namespace sortbay {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    std::optional<std::string> value = env_text(name);
    // An empty or relative value, such as "~/data", counts as unset.
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> home_dir() {
    return absolute_env_path("HOME");
}

std::optional<std::filesystem::path> xdg_data_home() {
    if (auto data_home = absolute_env_path("XDG_DATA_HOME")) {
        return data_home;
    }
    if (auto home = home_dir()) {
        return join_path(*home, ".local/share");
    }
    return std::nullopt;
}

}  // namespace sortbay
