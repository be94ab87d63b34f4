// The window front end: SDL2's window surface, frames scaled by the sharp area scaler
// into the largest 4:3 area, black bars around it; host keys become BIOS keys.
#pragma once

#include <memory>
#include <string>

#include "host/screen.h"

namespace host {

// Opens the window, or returns null with `error` naming --headless when there is no
// display.
std::unique_ptr<Screen> OpenWindow(const Options& options, std::string* error);

}  // namespace host
