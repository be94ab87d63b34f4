// Loading the window's module: dlopen'ed once, never closed (the window's code stays
// in use until the process ends).
#include "host/window/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "host/session.h"

#ifndef QUENZ_WINDOW_MODULE_DIR
#define QUENZ_WINDOW_MODULE_DIR "/usr/local/lib/quenz"
#endif
#ifndef QUENZ_WINDOW_MODULE_FROM_BINARY
#define QUENZ_WINDOW_MODULE_FROM_BINARY "../lib/quenz"
#endif

namespace host {

std::string WindowModulePath(const std::string& executable, const std::string& fromBinary,
                             const std::string& installed)
{
    const std::string installedPath = (std::filesystem::path(installed) / kWindowModuleName).string();
    // Only an absolute path names where the command stands.
    if (executable.empty() || executable.front() != '/') return installedPath;
    const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
    for (const std::filesystem::path& candidate :
         {(folder / fromBinary / kWindowModuleName).lexically_normal(), folder / kWindowModuleName})
        if (access(candidate.c_str(), F_OK) == 0) return candidate.string();
    return installedPath;
}

std::unique_ptr<Screen> LoadWindow(const Options& options, std::string* error)
{
    using Entry = Screen* (*)(const Options*, std::string*);
    static Entry entry = nullptr;
    if (!entry) {
        const std::string path =
            WindowModulePath(ExecutablePath(), QUENZ_WINDOW_MODULE_FROM_BINARY, QUENZ_WINDOW_MODULE_DIR);
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module) entry = reinterpret_cast<Entry>(dlsym(module, kWindowModuleEntry));
        if (!entry) {
            const char* why = dlerror();
            *error = std::string("quenz: the window cannot be opened: ") + (why ? why : path + ": not found") +
                     " (reinstall quenz, or run with --headless or --terminal)";
            return nullptr;
        }
    }
    return std::unique_ptr<Screen>(entry(&options, error));
}

}  // namespace host
