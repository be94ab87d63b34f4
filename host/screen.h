// A front end: it shows finished frames, turns the user's keys into BIOS keys at frame
// boundaries and paces the machine's clock to its own. It sees frames, never the
// machine. Its loop (Session::Present, or the page's own) steps the run and calls it at
// the end of every display frame, in the order Show, Poll, Pace. Headless is one that
// shows nothing and never waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/transport.h"
#include "pc/vga.h"

namespace host {

class Inspector;

enum class ScreenEvent {
    None,
    Close,      // the window was closed: switch off, status 0
    Interrupt,  // Ctrl+C in the window: as SIGINT
    Cancel,     // only while seeking: stop the seek, stay on the frame on show
};

class Screen {
public:
    virtual ~Screen() = default;
    // Whether frames are shown, so that the run asks the VGA for their images.
    virtual bool WantsImages() const { return true; }
    // Whether every frame is handed over; one that shows nothing needs none but the last.
    virtual bool EveryFrame() const { return true; }
    // Shows a finished frame (320x200 or 720x400); it stays valid until Poll returns.
    virtual void Show(const pc::Frame& frame) = 0;
    // Handles the user's events; the keys typed (BIOS words) are added to `keys`, to
    // enter the keyboard buffer as the next frame begins.
    virtual ScreenEvent Poll(std::vector<std::uint16_t>* keys) = 0;
    // Waits until the front end's clock has caught up with machine time `now`.
    virtual void Pace(pc::Time now) = 0;
    // The viewer's controls typed since the last call (host/transport.h); the keys that
    // make them never reach the program.
    virtual std::vector<ControlAt> TakeControls() { return {}; }
    // A line for standard error after the run's output (the text screen printed at the
    // end would push it off the terminal if it came first), or "".
    virtual std::string ClosingNote() const { return {}; }
    // Whether the front end shows the inspector now.
    virtual bool WantsInspection() const { return false; }
    // The run's state as the viewer should see it, at every frame boundary and while
    // paused; a front end shows it as it can (host/transport.h's DescribeState).
    virtual void ShowState(const ViewState& state) { (void)state; }
    // Between the slices of a seek (about every 16 ms): the state with the seek's
    // progress, and the front end's events meanwhile. Cancel stops the seek; Close and
    // Interrupt as from Poll; keys typed meanwhile are not the program's.
    virtual ScreenEvent Seeking(const ViewState& state)
    {
        ShowState(state);
        return ScreenEvent::None;
    }
    // Whether the front end draws on the terminal that standard error goes to, so that
    // a line written there meanwhile (Ctrl+W's) would be drawn over: it then waits until
    // the front end has given the terminal back.
    virtual bool CoversStandardError() const { return false; }
    // Before Show, while the inspector is shown: what it read at this frame's end, the
    // frame's events and a snapshot of the adapter (copies; the machine stays unseen).
    virtual void Inspect(const Inspector& inspector) { (void)inspector; }
};

// Opens a front end for `options`, or returns null with `error` set to the line to show.
using ScreenFactory = std::function<std::unique_ptr<Screen>(const Options& options, std::string* error)>;

}  // namespace host
