// The front end a window gives the host: it shows finished frames and turns the user's
// keys into BIOS keys. Headless runs have none.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/options.h"
#include "pc/vga.h"

namespace pc {
class Machine;
}

namespace host {

enum class ScreenEvent {
    None,
    Close,      // the window was closed: switch off, status 0
    Interrupt,  // Ctrl+C in the window: as SIGINT
};

class Screen {
public:
    virtual ~Screen() = default;
    // Shows a finished frame (320x200 or 720x400).
    virtual void Show(const pc::FrameImage& image) = 0;
    // Handles the window's events; keys go into the machine's keyboard buffer.
    virtual ScreenEvent Poll(pc::Machine& machine) = 0;
};

// Opens a window for `options`, or returns null with `error` set to the line to show.
using ScreenFactory = std::function<std::unique_ptr<Screen>(const Options& options, std::string* error)>;

}  // namespace host
