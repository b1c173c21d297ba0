#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace sortbay {

// Loads the shared module at `path` and runs its `int entry()` function; the module stays
// loaded. Fails with the loader's own words when the module or the function is missing.
std::expected<int, std::string> run_module(const std::filesystem::path& path, const char* entry);

}  // namespace sortbay
