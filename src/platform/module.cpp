#include "platform/module.hpp"

#include <dlfcn.h>

namespace sortbay {

std::expected<int, std::string> run_module(const std::filesystem::path& path, const char* entry) {
    // Never closed: graphics drivers loaded behind it do not all survive being unloaded.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(reason != nullptr ? reason : "the module could not be loaded");
    }
    void* symbol = dlsym(module, entry);
    if (symbol == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(reason != nullptr ? reason : "the module has no entry");
    }
    auto* run = reinterpret_cast<int (*)()>(symbol);
    return run();
}

}  // namespace sortbay
