// The inspector beside the window (--inspect): a second SDL2 window drawn with Dear
// ImGui, showing what Inspector read at the end of the frame on screen. It only
// reads; its events are its own and never reach the program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/transport.h"

union SDL_Event;
struct SDL_Window;

namespace host {

class Inspector;

class InspectorWindow {
public:
    virtual ~InspectorWindow() = default;
    // True when the event belonged to the inspector's window (and was used there).
    virtual bool Handle(const SDL_Event& event) = 0;
    // Draws the inspector for the frame the inspector read last, when that frame is
    // new or the viewer has acted since it was drawn; otherwise does nothing.
    virtual void Draw(const Inspector& inspector) = 0;
    // The run's state (a stop inside the frame, the breaks set), and the viewer's
    // controls made with the inspector's own buttons since the last call.
    virtual void ShowState(const ViewState& state) = 0;
    virtual std::vector<ControlAt> TakeControls() = 0;
};

// The width the inspector wants beside the picture at least: both pages with their
// planes and the beam, the DAC under the pages (a third column when it has more).
inline constexpr int kInspectorWidth = 960;
// Of a wider screen, the share it takes.
inline constexpr int kInspectorShare = 3;  // two thirds

// Opens the inspector's window beside `beside` where the screen has room for it, or
// else where the screen has most, whole on the screen (SDL's video must be
// initialised); null with `error` set.
std::unique_ptr<InspectorWindow> OpenInspectorWindow(SDL_Window* beside, std::string* error);

}  // namespace host
