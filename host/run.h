// A run of the program as a front end drives it, and the command around it.
//
// Run: the machine, the program on a stack of its own (host/fiber.h), the outputs it
// was started with and the key log. The front end owns the loop: Step runs the machine
// to the end of the next display frame and hands that frame over; keys given with Key
// enter the keyboard buffer as the next frame begins; SwitchOff ends the run at a frame
// boundary, unwinding the program's stack there. Between steps the machine stands
// still and may be read (Machine()), never changed. Started again with the same options
// and the key log of a run as its keys, a run gives the same frames: a frame can be
// reached again by a headless re-run from power-on.
//
// Session: one command line: options parsed, outputs and front end opened, the run
// made; after the front end's loop, the captures finished, the text screen printed,
// the exit status worked out. Present is the loop of the front ends that pace
// themselves (window, terminal, headless); the web page has its own and calls
// ShowNextFrame from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/fiber.h"
#include "host/options.h"
#include "host/outputs.h"
#include "host/screen.h"
#include "host/signals.h"
#include "host/transport.h"
#include "pc/machine.h"

namespace host {

class Inspector;

enum class End {
    Running,        // not ended yet
    Program,        // the program exited
    Frames,         // --frames reached
    Signal,         // SIGINT, SIGTERM or Ctrl+C in a front end
    Closed,         // the window or the terminal went away
    CaptureFailed,  // a PNG or the recording could not be written
    Fault,          // the machine met something it cannot go on from
};

struct RunSetup {
    Options options;               // --frames, --key (a key log to replay), --cpu, --heap, the words
    std::string directory = ".";   // the program's current directory
    std::function<void()> entry;   // the program
    FrameOutputs* outputs = nullptr;  // shots and recordings; null: none
    bool inspect = false;          // an inspector reads the machine at every frame end, always
};

class Run final : private pc::FrameSink {
public:
    // Powers the machine on; the program starts with the first Step.
    explicit Run(RunSetup setup);
    ~Run();  // switches off a run that has not ended
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Runs to the end of the next display frame and returns it, with its image when
    // `wantImage` (or an output wants one; an image asked for too late is left out).
    // With `until`, frames that end before machine time `until` go by without being
    // handed over (the outputs still get them, and keys given before the call enter
    // as the first of them begins), and only the frame returned gets an image: one
    // call per refresh for a front end that shows fewer frames than the machine makes. The frame stays valid until the
    // next Step. Null once the run has ended.
    const pc::Frame* Step(bool wantImage, pc::Time until = 0);
    // The same to the end of display frame `frame`: the frames before it go by in one
    // step, as for a seek.
    const pc::Frame* StepTo(std::uint64_t frame, bool wantImage);
    // A key (BIOS word) for the keyboard buffer as the next frame begins.
    void Key(std::uint16_t key);
    // Ends the run at this frame boundary; `signal` with End::Signal. A run ended
    // already keeps its end.
    void SwitchOff(End why, int signal = 0);

    bool Running() const { return end_ == End::Running; }
    End Ended() const { return end_; }
    int ExitCode() const { return exitCode_; }       // End::Program: as DOS keeps it
    int SignalNumber() const { return signal_; }      // End::Signal
    const std::string& FaultLine() const { return faultLine_; }  // End::Fault
    std::uint64_t FramesEnded() const { return framesEnded_; }  // also the next frame's number
    pc::Time Now() const { return machine_->Now(); }
    // Every key pushed so far, in order, with the frame it entered at.
    const std::vector<KeyAt>& KeyLog() const { return keyLog_; }
    // The keys of the run's timeline: those pushed so far, then those of its key log
    // still to come. A run started with them as its keys plays the same timeline.
    std::vector<KeyAt> Timeline() const;
    // Whether keys of the key log are still to come. A key given with Key meanwhile
    // starts a new timeline as it enters: the rest of the log is dropped then.
    bool Replaying() const { return nextKey_ < keys_.size(); }
    // Once after a key started a new timeline: the frame it entered at and the keys of
    // the log it dropped; 0 keys when there was none.
    std::pair<std::uint64_t, std::size_t> TakeNewTimeline() { return std::exchange(newTimeline_, {}); }
    // An inspector for the frames from the next one on, or none (RunSetup::inspect
    // attaches one from power-on). It only reads the machine: the frames are the same.
    void Inspect(bool on);
    // The machine, to be read between steps; and what the inspector read at the end
    // of the frame Step returned (null without one).
    const pc::Machine& Machine() const { return *machine_; }
    const Inspector* Inspection() const { return inspector_.get(); }
    // The text screen as it stands, when the display is in a text mode.
    bool TextMode() const { return machine_->vga.TextMode(); }
    pc::TextFrame TextScreen() const { return machine_->vga.TextScreenNow(machine_->Now()); }
    // The screen as it stands, as a frame: for a front end that was not shown the last
    // frames before the program ended.
    pc::Frame FrameNow() const { return machine_->vga.FrameNow(machine_->Now()); }

private:
    void Body();
    void FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage* image) override;
    void BeginFrame(std::uint64_t frame);  // keys and images as `frame` begins
    void Stop(End why, int signal = 0);
    // The last frame --frames lets run.
    bool LastAllowed(std::uint64_t frame) const
    {
        return setup_.options.frames && frame + 1 >= *setup_.options.frames;
    }

    RunSetup setup_;
    std::unique_ptr<pc::Machine> machine_;
    std::unique_ptr<Inspector> inspector_;
    Fiber fiber_;
    std::vector<KeyAt> keys_;  // from the options, by frame
    std::size_t nextKey_ = 0;
    std::vector<std::uint16_t> typed_;  // from the front end, for the next boundary
    std::vector<KeyAt> keyLog_;
    std::pair<std::uint64_t, std::size_t> newTimeline_{};
    bool wantImage_ = false;
    pc::Time until_ = 0;
    std::uint64_t untilFrame_ = ~std::uint64_t{0};  // StepTo's frame
    const pc::Frame* frame_ = nullptr;  // the frame handed over
    pc::Frame noImage_;
    End stopping_ = End::Running;  // asked for at this boundary
    int stopSignal_ = 0;
    End end_ = End::Running;
    int exitCode_ = 0;
    int signal_ = 0;
    std::string faultLine_;
    std::uint64_t framesEnded_ = 0;
};

// One display frame of a front end: steps the run (Run::Step's `until`), shows the
// frame when it has an image, gives the keys the front end took and ends the run on its
// events. False once the run has ended.
bool ShowNextFrame(Run& run, Screen& screen, bool wantImage, pc::Time until = 0);

// The loop of a front end that paces itself: a frame, then the front end's wait.
void Present(Run& run, Screen& screen);

struct Console {
    std::ostream* out = nullptr;  // the text screen at exit, --help, --version
    std::ostream* err = nullptr;  // one-line messages, --stats, the recording progress
    bool outTerminal = false;     // the text screen in colour
    bool errTerminal = false;     // progress shown
};

struct Launch {
    std::function<void()> entry;  // the program
    ScreenFactory openScreen;     // empty: no display, only --headless runs
    OutputsFactory openOutputs;   // empty: no files written, --shot and --record refused
    Console console;
    OptionSubset optionSubset;    // no names: every host option is taken
    bool checkData = false;       // the program needs quenz.dat: say so when it is not there
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Parses `args`, opens the outputs and the front end, makes the run. False when
    // there is nothing to run (--help, --version, a host error): ExitStatus() says how
    // the command ends.
    bool Start(const std::vector<std::string>& args, const Launch& launch);
    // The front end's loop for the window, the terminal and headless: frames paced by the
    // front end, and the viewer's controls (host/transport.h) between them. Going back
    // replaces the run with a re-run from power-on with the keys of its timeline, which
    // plays the keys after the frame gone to again; the outputs keep what the first run
    // gave them.
    void Present();
    // For a front end with a loop of its own (the page): the controls it took, worked at
    // this frame boundary. Wait: paused; Seeking: a seek has begun (GoOnSeeking works
    // it); Seeked: a seek showed its frame (the run may be another now); Step: go on
    // with the next frame; AtEnd: a step or seek went past the end of the run, which
    // stays on its last frame (the viewer may go back); Ended: the session is over.
    enum class Turn { Wait, Seeking, Seeked, Step, AtEnd, Ended };
    // Before the loop: the seek to --start's frame begun (Seeking), or Step without one.
    // A run that ends before that frame ends the session (Ended), said in one line at
    // Finish with status 2.
    Turn Begin();
    Turn TakeTurn(const std::vector<ControlAt>& controls);
    // Works the seek under way until `deadline`, in slices of about 16 ms of wall time:
    // Seeking while it goes on, else as TakeTurn. The run on show stays until the
    // frame gone to is shown.
    Turn GoOnSeeking(std::chrono::steady_clock::time_point deadline);
    // Stops the seek under way: the frame on show stays. Its run may be further on if
    // the seek ran on from it; it is then run again when the viewer plays or steps on.
    // False when it was --start's, with no frame on show yet: the run is switched off.
    bool CancelSeek();
    bool Seeking() const { return seek_ != nullptr; }
    unsigned RateDivisor() const { return transport_.RateDivisor(); }
    bool Paused() const { return transport_.Paused(); }
    // The frame on show.
    std::uint64_t Shown() const { return shown_; }
    // The next frame for a front end with a loop of its own, as ShowNextFrame; false
    // once the run has ended.
    bool Play(pc::Time until);
    // What the viewer is shown beside the frames.
    ViewState State() const;
    // The command line that repeats the run's timeline and opens it at the frame on show.
    std::string CommandLine() const;
    Run& GetRun() { return *run_; }
    Screen& GetScreen() { return *screen_; }
    const Options& GetOptions() const { return options_; }
    // After the front end's loop: closes the front end, finishes the outputs, prints the
    // text screen and the stats; returns the exit status.
    int Finish();
    int ExitStatus() const { return status_; }

private:
    struct Seek;
    // A run with the options and `keys` in place of their --key, writing nothing and
    // with no inspector but for the frames shown.
    std::unique_ptr<Run> Rerun(const std::vector<KeyAt>& keys) const;
    // Begins a seek to `frame`: on from here, or a re-run from power-on to go back.
    Turn BeginSeek(std::uint64_t frame);
    // Runs the seek to its end here, showing its progress and taking the front end's
    // events as it goes (a front end with a loop of its own calls GoOnSeeking instead).
    Turn FinishSeek();
    // The run ended on the way: the place it ended at, or the end of the session.
    Turn SeekEnded();
    // Shows the frame the seek went to.
    Turn SeekArrived();
    // Replaces the run with a re-run of its timeline from power-on.
    void RunAgain();
    // The line that says where and how the run ended, as a place.
    std::string EndLine(const Run& run) const;
    // Said beside the frame on show until the next control.
    void Say(std::string words) { said_ = std::move(words); }
    void TakeNewTimeline();

    Options options_;
    Console console_;
    Transport transport_;
    std::string directory_;
    std::function<void()> entry_;
    std::unique_ptr<SignalHandlers> handlers_;
    std::unique_ptr<RunningMark> running_;
    std::unique_ptr<FrameOutputs> outputs_;
    // The run a seek replaced: the front end may still hold its last frame until the
    // next is shown, so it goes after the front end.
    std::unique_ptr<Run> retired_;
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<Run> run_;
    std::unique_ptr<Seek> seek_;               // the seek under way
    std::uint64_t shown_ = 0;                  // the frame on show
    bool runShown_ = true;                     // the run stands at it (no seek stopped elsewhere)
    bool atEnd_ = false;                       // the run ended on a step or seek: a place
    std::string said_;
    std::vector<std::string> laterLines_;      // for standard error once the front end is gone
    bool starting_ = false;                    // the seek under way is --start's
    std::string startFailed_;                  // --start past the end: the line
    std::chrono::steady_clock::time_point wallStart_{};
    int status_ = 0;
};

// Runs quenz on the words after the program name; returns the exit status.
int RunQuenz(const std::vector<std::string>& args, const Launch& launch);

// The same without a display and with output to streams: for whole-run tests.
int RunQuenz(const std::vector<std::string>& args, const std::function<void()>& entry, std::ostream& out,
             std::ostream& err, const OutputsFactory& openOutputs = {});

// The directory the program runs in without --dir: the working directory when it
// holds quenz.dat, else `fromBinary` taken from the folder of `executable` (an
// absolute path) when that holds quenz.dat, else `installed`.
std::string DefaultDirectory(const std::string& executable, const std::string& fromBinary,
                             const std::string& installed);

// The running command's own file, from /proc/self/exe; empty when it cannot be read.
std::string ExecutablePath();

}  // namespace host
