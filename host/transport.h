// The viewer's controls of a run, worked between display frames: pause and resume, a
// frame or a second forward or back, go to a frame, slow motion at 1/2, 1/4 and 1/8.
// Going back is a re-run from power-on with the keys of the run's timeline, so the
// frame is exactly the one a straight run shows and the keys after it come again as
// the run goes on (a key typed while some are to come starts a new timeline). Pausing
// stops the machine's clock with the frames: machine time, recordings and --frames do
// not see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/breaks.h"
#include "host/options.h"
#include "pc/clock.h"

namespace host {

inline constexpr std::uint64_t kSecondOfFrames = 70;  // the display's 70.086 Hz, in whole frames

enum class Control : std::uint8_t {
    PauseResume,
    FrameForward,     // pauses, then the frame after the one shown
    FrameBack,        // pauses, then the frame before the one shown
    SecondForward,
    SecondBack,
    GoTo,             // the frame given with it
    Rate1,            // full speed
    Rate2,            // half
    Rate4,
    Rate8,
    Slower,           // 1 -> 1/2 -> 1/4 -> 1/8 -> 1
    WriteCommandLine,
    NextLine,         // pauses, then runs on to the start of the next scanline
    SetBreaks,        // the breaks given with it (host/breaks.h), from the inspector
};

// The keys of the controls: one letter each, the same in every front end, with the
// modifier the front end keeps for itself so that no key of theirs reaches the program:
// Ctrl in the window and the terminal, Alt in the web page (whose Ctrl keys are the
// browser's).
struct ControlKey {
    char letter;
    Control control;
    const char* what;
};
inline constexpr ControlKey kControlKeys[] = {
    {'p', Control::PauseResume, "pause or go on"},
    {'f', Control::FrameForward, "one frame forward (pausing)"},
    {'b', Control::FrameBack, "one frame back"},
    {'n', Control::SecondForward, "one second forward"},
    {'r', Control::SecondBack, "one second back"},
    {'g', Control::GoTo, "go to a frame: type its number, then Enter"},
    {'o', Control::Slower, "slow motion: 1/2, 1/4, 1/8 of the rate, then full again"},
    {'w', Control::WriteCommandLine, "write the command line that repeats the run to here"},
    {'l', Control::NextLine, "the next scanline: stop where the beam begins it (pausing)"},
};
std::optional<Control> ControlForLetter(char letter);
// Whether a held key works the control again at the key-repeat rate (the steps do; a
// toggle would flicker).
bool ControlRepeats(Control control);

// A control as a front end reports it; `frame` is GoTo's target, `breaks` SetBreaks'.
struct ControlAt {
    ControlAt(Control c = Control::PauseResume, std::uint64_t f = 0, Breaks b = {}) : control(c), frame(f), breaks(b) {}
    Control control;
    std::uint64_t frame;
    Breaks breaks;
    friend bool operator==(const ControlAt&, const ControlAt&) = default;
};

// The number typed after the go-to control: digits, Backspace, Enter to go, Esc to give
// up. While it is open every key is its own, so none reaches the program. It takes a
// frame number and nothing else: any other key, or a digit that would pass kMaxFrame,
// is refused with a word (Refused) and the number stays as it was.
class GoToPrompt {
public:
    void Open() { open_ = true, typed_.clear(), refused_ = ""; }
    bool IsOpen() const { return open_; }
    const std::string& Typed() const { return typed_; }
    // Why the last key was not taken, or "".
    const char* Refused() const { return refused_; }
    // "go to frame: 12_", with the refusal after it: what a front end shows.
    std::string Line() const;
    // Takes a key (BIOS word) while open; true when it did. Enter with digits gives the
    // frame in `*go`.
    bool Take(std::uint16_t key, std::optional<std::uint64_t>* go);

private:
    bool open_ = false;
    std::string typed_;  // no leading zeros
    const char* refused_ = "";
};
// One line per key, "MOD+L     what" after `indent` spaces, for --help.
std::string ControlKeysHelp(const char* modifier, std::size_t indent = 0);

// What the front end's loop does at a frame boundary.
struct Next {
    enum Kind : std::uint8_t {
        Wait,  // paused: keep drawing, handle events, step nothing
        Step,  // the next frame, paced
        Seek,  // show `frame`: run on to it headless, or re-run from power-on to go back
        Line,  // paused, on to the start of the next scanline
    } kind = Step;
    std::uint64_t frame = 0;
};

class Transport {
public:
    explicit Transport(bool paused = false) : paused_(paused) {}

    // A control as frame `shown` is on screen (the last frame that ended). Every step
    // and seek pauses and goes to a frame, from the frame a control before it at the
    // same boundary went to; none goes past kMaxFrame. While the run stands inside the
    // frame after `shown`, one frame back goes to `shown` itself.
    void Apply(Control control, std::uint64_t shown, std::uint64_t goTo = 0);
    // The run stopped inside a frame (a break or a line step): paused there.
    void StoppedInFrame(bool in)
    {
        inFrame_ = in;
        if (in) paused_ = true;
    }
    Next NextAction();

    bool Paused() const { return paused_; }
    unsigned RateDivisor() const { return divisor_; }
    // True once when the rate or the pause changed: the pacer starts afresh from here.
    bool TakeRestart();

private:
    bool paused_;
    unsigned divisor_ = 1;
    std::optional<std::uint64_t> seek_;
    bool restart_ = false;
    bool line_ = false;
    bool inFrame_ = false;
};

// The time a front end paces to: machine time, stretched by the slow-motion divisor
// and continuous across seeks (a re-run's clock starts again at power-on) and pauses
// (the front end's pacer starts afresh after a long wait rather than catching up).
class ViewClock {
public:
    // After a frame of the same run: the view moves on by the machine time it took.
    pc::Time Advance(pc::Time machineNow, unsigned divisor);
    // A seek: the machine's clock jumped; the view stays where it is.
    void Jump(pc::Time machineNow) { last_ = machineNow; }
    pc::Time Now() const { return view_; }

private:
    pc::Time view_ = 0;
    pc::Time last_ = 0;
};

// What the viewer is shown of the run beside its frames: in the window's title, the
// terminal's status line and the page's state line.
struct ViewState {
    std::uint64_t frame = 0;   // on show
    bool paused = false;
    unsigned divisor = 1;      // slow motion: 1/divisor of the rate
    bool replaying = false;    // recorded keys of the timeline are still to come
    bool atEnd = false;        // the run ended on the frame on show
    bool seeking = false;      // a seek is under way, long enough to be shown:
    std::uint64_t seekTarget = 0;
    unsigned seekPercent = 0;
    std::string said;          // the last word about the run (its end, a new timeline), or ""
    std::optional<StopPoint> stop;  // where the run stands inside the next frame (host/breaks.h)
    Breaks breaks;             // those set
    friend bool operator==(const ViewState&, const ViewState&) = default;
};
// "frame 250 · paused · 1/4 speed · replaying recorded keys", then what was said; a seek
// under way: "going to frame 10000: 45 % (Esc stops)". `separator` joins the parts.
std::string DescribeState(const ViewState& state, const char* separator = " \u00b7 ");

// The command line that repeats the run and opens it at frame `at`, paused:
// "quenz [--cpu M] [--heap K] --key F:NAME ... --start AT --paused [-- words]", the
// program's words quoted for a shell. Every key of the timeline `log` is written, those
// after `at` too: opened, the run plays them again as it goes on. Keys without a name
// are left out, and said so in `*dropped`.
std::string RepeatCommandLine(const Options& options, const std::vector<KeyAt>& log, std::uint64_t at,
                              std::size_t* dropped = nullptr);

}  // namespace host
