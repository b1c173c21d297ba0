#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sortbay {

// The variable's value when it is set and valid UTF-8; read afresh on every call.
std::optional<std::string> env_text(const char* name);

// The variable's value when it is an absolute, valid UTF-8 path.
std::optional<std::filesystem::path> absolute_env_path(const char* name);

// $HOME when it is an absolute, valid UTF-8 path.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when absolute and valid UTF-8, else $HOME/.local/share, else nothing.
std::optional<std::filesystem::path> xdg_data_home();

}  // namespace sortbay
