#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace sortbay {

// "Sortbay" under $XDG_DATA_HOME, else under $HOME/.local/share, else under ".".
// Creates nothing; the environment is read afresh on every call.
std::filesystem::path data_dir();

// settings.json in the data folder.
std::filesystem::path settings_path();

// Fails, saying why, when the data folder, settings.json or a file of the record of the last
// run (last_run.json, the log a plan keeps, the file that gives the turn on the record)
// belongs to another user or another user can write to it: what it holds may have been put
// there by someone else, so nothing is read from it or written into it. What does not exist
// passes. Once it has failed, it fails with the same words for the rest of the process.
std::expected<void, std::string> check_data_folder();

// Creates the data folder when it is missing, private to the user whatever the umask, and
// the missing folders above it too (~/.local/share); an existing folder is left as it is.
// Then checks it as check_data_folder does.
std::expected<void, std::string> prepare_data_folder();

// The user's download folder as text: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR line
// of user-dirs.dirs, else Downloads under $HOME, else Downloads under ".".
std::string default_folder();

}  // namespace sortbay
