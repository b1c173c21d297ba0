#pragma once

#include <filesystem>
#include <string>

namespace sortbay {

// "Sortbay" under $XDG_DATA_HOME, else under $HOME/.local/share, else under ".".
// Creates nothing; the environment is read afresh on every call.
std::filesystem::path data_dir();

// settings.json in the data folder.
std::filesystem::path settings_path();

// The user's download folder as text: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR line
// of user-dirs.dirs, else Downloads under $HOME, else Downloads under ".".
std::string default_folder();

}  // namespace sortbay
