// The window lives in a module of its own (quenz-window.so, with SDL2 and Dear ImGui),
// opened only when a window is: headless, terminal and capture runs never load SDL2.
#pragma once

#include <memory>
#include <string>

#include "host/screen.h"

namespace host {

// The module's file name, and its one entry point (host::OpenWindow behind a C name).
inline constexpr const char* kWindowModuleName = "quenz-window.so";
inline constexpr const char* kWindowModuleEntry = "quenz_open_window";

// Where the module is looked for, first to last: beside the command by the way the
// install lays them out (`fromBinary`, relative to the command's folder), beside the
// command itself (the build tree), then the folder it was installed to.
std::string WindowModulePath(const std::string& executable, const std::string& fromBinary,
                             const std::string& installed);

// Loads the module and opens the window, as host::OpenWindow; null with `error` set
// when the module cannot be loaded (the one line names it and what to run instead).
std::unique_ptr<Screen> LoadWindow(const Options& options, std::string* error);

}  // namespace host
