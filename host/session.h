// One command line of quenz: options parsed, outputs and front end opened, the run made
// (host/run.h); the front end's loop (Present for the window, the terminal and
// headless; the web page has its own and calls Begin, TakeTurn and Play from it);
// after it, the captures finished, the text screen printed, the exit status worked
// out. A seek back replaces the run with a re-run from power-on, the old one ended
// first, as one run lives at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/outputs.h"
#include "host/run.h"
#include "host/screen.h"
#include "host/signals.h"
#include "host/transport.h"

namespace host {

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
    // After a step of the run: whether it stopped inside a frame, told to the viewer.
    void NoteStop();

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
    Breaks breaks_;                            // the viewer's, for every run the session makes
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
