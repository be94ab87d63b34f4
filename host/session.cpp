// A command line from options to exit status: the outputs and the front end opened,
// the run made and driven by the front end's loop, with the viewer's seeks as re-runs
// from power-on; then the captures finished, the text screen printed, the status.
#include "host/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>

#include "host/datacheck.h"
#include "host/inspector/reading.h"
#include "host/outputs.h"
#include "host/signals.h"
#include "host/textdump.h"
#include "host/transport.h"
#include "pc/machine.h"

#ifndef QUENZ_VERSION
#define QUENZ_VERSION "0.0.0"
#endif
#ifndef QUENZ_DATA_DIR
#define QUENZ_DATA_DIR "/usr/local/share/quenz"
#endif
#ifndef QUENZ_DATA_FROM_BINARY
#define QUENZ_DATA_FROM_BINARY "../share/quenz"
#endif

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitSignalBase = 128;

// What a run writes when its front end writes nothing.
class NoOutputs final : public FrameOutputs {
public:
    bool Open(std::string*) override { return true; }
    bool WantsEveryImage() const override { return false; }
    bool ShotWanted(std::uint64_t) const override { return false; }
    bool FrameEnded(pc::Time, std::uint64_t, const pc::FrameImage*) override { return true; }
    bool Finish(std::ostream&, bool) override { return true; }
    void ClearProgress() override {}
};

// The front end of --headless: it shows nothing and waits for nothing, so the run goes
// on to its end (or the last frame --frames lets run) in one step.
class Headless final : public Screen {
public:
    bool WantsImages() const override { return false; }
    bool EveryFrame() const override { return false; }
    void Show(const pc::Frame&) override {}
    ScreenEvent Poll(std::vector<std::uint16_t>*) override { return ScreenEvent::None; }
    void Pace(pc::Time) override {}
};

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What `write` puts on standard output reached it (a full disk or /dev/full would
// lose it); else one line says why.
bool Written(std::ostream& out, std::ostream& err, const std::function<void()>& write)
{
    errno = 0;
    write();
    if (out.flush()) return true;
    const int why = errno;
    err << "quenz: cannot write to standard output" << (why != 0 ? std::string(": ") + std::strerror(why) : "") << '\n';
    return false;
}

void PrintStats(const Run& run, Clock::time_point wallStart, std::ostream& err)
{
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double machineSeconds = static_cast<double>(run.Now()) / static_cast<double>(pc::kPicosPerSecond);
    const double frames = static_cast<double>(run.FramesEnded());
    char line[160];
    std::snprintf(line, sizeof line, "quenz: %" PRIu64 " frames in %.3f s wall time, %.1f frames/s, %.2fx real time",
                  run.FramesEnded(), wall, wall > 0 ? frames / wall : 0.0, wall > 0 ? machineSeconds / wall : 0.0);
    err << line << '\n';
}

}  // namespace

std::string DefaultDirectory(const std::string& executable, const std::string& fromBinary,
                             const std::string& installed)
{
    if (access("quenz.dat", F_OK) == 0) return ".";
    // An install moved as a whole (a DESTDIR tree, another prefix) keeps the data where
    // it stands beside the command.
    if (!executable.empty() && executable.front() == '/') {
        const std::string beside =
            (std::filesystem::path(executable).parent_path() / fromBinary).lexically_normal().string();
        if (access((beside + "/quenz.dat").c_str(), F_OK) == 0) return beside;
    }
    return installed;
}

std::string ExecutablePath()
{
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "" : path.string();
}

Session::Session() = default;
Session::~Session() = default;

bool Session::Start(const std::vector<std::string>& args, const Launch& launch)
{
    console_ = launch.console;
    std::ostream& out = *console_.out;
    std::ostream& err = *console_.err;
    std::string error;
    const OptionSubset* subset = launch.optionSubset.names.empty() ? nullptr : &launch.optionSubset;
    status_ = 0;
    if (!ParseOptions(args, &options_, &error, subset)) {
        err << error << '\n';
        status_ = kExitUsage;
        return false;
    }
    if (options_.help) {
        status_ = Written(out, err, [&] { out << UsageText(); }) ? 0 : kExitUsage;
        return false;
    }
    if (options_.version) {
        status_ = Written(out, err, [&] { out << "quenz " << QUENZ_VERSION << '\n'; }) ? 0 : kExitUsage;
        return false;
    }
    // Before any capture file exists, so none is left behind by a signal at start-up.
    handlers_ = std::make_unique<SignalHandlers>();
    running_ = std::make_unique<RunningMark>();
    status_ = kExitUsage;
    const std::string dir = options_.dir.empty()
                                ? DefaultDirectory(ExecutablePath(), QUENZ_DATA_FROM_BINARY, QUENZ_DATA_DIR)
                                : options_.dir;
    if (!options_.dir.empty() && !IsDirectory(options_.dir)) {
        err << "quenz: --dir: not a directory: " << options_.dir << '\n';
        return false;
    }
    // The program shows a black picture without its data and says nothing; a folder
    // named on purpose must hold it.
    if (launch.checkData) {
        const DataCheck data = CheckData(dir);
        if (data.state == DataState::Missing && !options_.dir.empty()) {
            err << "quenz: --dir: " << data.what << " (" << kDataHelp << ")\n";
            return false;
        }
        if (data.state != DataState::Usable)
            err << "quenz: " << data.what << ", so the title picture "
                << (data.pictureShows ? "shows damaged" : "stays black") << " (" << kDataHelp << ")\n";
    }

    if (!launch.openOutputs && (!options_.shots.empty() || !options_.record.empty())) {
        err << "quenz: " << (options_.shots.empty() ? "--record" : "--shot") << ": no files are written here\n";
        return false;
    }
    // The progress line would write over the picture of a terminal front end.
    outputs_ = launch.openOutputs ? launch.openOutputs(options_, err, console_.errTerminal && !options_.terminal)
                                  : std::make_unique<NoOutputs>();
    if (!outputs_->Open(&error)) {
        err << error << '\n';
        return false;
    }
    // A signal at start-up ends the run before it begins: no window is opened for it.
    if (options_.headless || SignalHandlers::Received() != 0) {
        screen_ = std::make_unique<Headless>();
    } else {
        if (launch.openScreen) screen_ = launch.openScreen(options_, &error);
        else error = "quenz: no display available (try --headless)";
        if (!screen_) {
            err << error << '\n';
            return false;
        }
    }

    directory_ = dir;
    entry_ = launch.entry;
    transport_ = Transport(options_.paused);
    RunSetup setup;
    setup.options = options_;
    setup.directory = dir;
    setup.entry = launch.entry;
    setup.outputs = outputs_.get();
    setup.inspect = options_.inspect && !options_.headless;
    try {
        run_ = std::make_unique<Run>(std::move(setup));
    } catch (const std::bad_alloc&) {
        screen_.reset();
        outputs_->Abandon();
        err << "quenz: out of memory\n";
        return false;
    }
    wallStart_ = Clock::now();
    status_ = 0;
    return true;
}

// A seek under way: where it goes, its progress, and the size of its steps, kept to
// about a slice of wall time each so that the front end keeps its turn. The run it
// works is the session's run.
struct Session::Seek {
    std::uint64_t target = 0;
    std::uint64_t from = 0;         // frames ended as it began
    Clock::time_point began;
    std::uint64_t chunk = 256;      // frames per step, sized to the slice
    bool thenEnd = false;           // the end was found: show `target`, the last frame, then end there
};

namespace {

constexpr auto kSeekSlice = std::chrono::milliseconds(16);
constexpr auto kSeekShownAfter = std::chrono::milliseconds(250);
// The inspector reads the page latched and the last restore from the frames before
// the one shown.
constexpr std::uint64_t kInspectorLead = 3;

}  // namespace

std::unique_ptr<Run> Session::Rerun(const std::vector<KeyAt>& keys) const
{
    RunSetup setup;
    setup.options = options_;
    setup.options.keys = keys;
    setup.directory = directory_;
    setup.entry = entry_;
    return std::make_unique<Run>(std::move(setup));
}

void Session::RunAgain()
{
    // One run lives at a time: the one before ends before the new one is made. The
    // frame on show may be the old run's: it is kept until the next.
    const std::vector<KeyAt> timeline = run_->Timeline();
    run_->SwitchOff(End::Closed);
    if (runShown_) retired_ = std::move(run_);
    run_ = Rerun(timeline);
    runShown_ = false;
}

std::string Session::EndLine(const Run& run) const
{
    const std::uint64_t last = run.FramesEnded() > 0 ? run.FramesEnded() - 1 : 0;
    std::string line = "the run ended at frame " + std::to_string(last);
    if (run.Ended() == End::Frames)
        return line + ": --frames " + std::to_string(*options_.frames) + " switched the machine off";
    return line + "; the program exited with status " + std::to_string(run.ExitCode());
}

Session::Turn Session::BeginSeek(std::uint64_t frame)
{
    // Nothing lies past the end.
    if (atEnd_ && frame >= shown_) {
        Say(EndLine(*run_));
        return Turn::AtEnd;
    }
    // A frame the run has passed is reached only from power-on.
    if (!run_->Running() || frame + 1 <= run_->FramesEnded()) RunAgain();
    atEnd_ = false;
    seek_ = std::make_unique<Seek>();
    seek_->target = frame;
    seek_->began = Clock::now();
    seek_->from = run_->FramesEnded();
    return Turn::Seeking;
}

Session::Turn Session::GoOnSeeking(Clock::time_point deadline)
{
    Seek& s = *seek_;
    Run& run = *run_;
    Screen& screen = *screen_;
    runShown_ = runShown_ && run.FramesEnded() == shown_ + 1;
    run.SetBreaks({});  // a seek goes to its frame whatever happens on the way
    const std::uint64_t leadFrom = s.target > kInspectorLead ? s.target - kInspectorLead : 0;
    while (run.FramesEnded() < s.target) {
        const auto sliceStart = Clock::now();
        if (sliceStart >= deadline) return Turn::Seeking;
        const std::uint64_t at = run.FramesEnded();
        if (at < leadFrom) {
            // Headless and without the inspector, as fast as a run goes, but for the
            // writes the inspector will tell.
            run.Inspect(false, screen.WantsInspection());
            const std::uint64_t to = std::min(leadFrom, at + s.chunk);
            const bool going = run.StepTo(to - 1, false) != nullptr;
            runShown_ = false;
            if (!going) return SeekEnded();
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - sliceStart).count();
            const double slice = std::chrono::duration<double, std::milli>(kSeekSlice).count();
            const double share = took > 0 ? std::clamp(slice / took, 0.25, 2.0) : 2.0;
            s.chunk = static_cast<std::uint64_t>(std::clamp(static_cast<double>(to - at) * share, 16.0, 1048576.0));
        } else {
            run.Inspect(screen.WantsInspection());
            const bool going = run.Step(false) != nullptr;
            runShown_ = false;
            if (!going) return SeekEnded();
        }
    }
    return SeekArrived();
}

Session::Turn Session::SeekArrived()
{
    const bool thenEnd = seek_->thenEnd;
    Screen& screen = *screen_;
    if (!ShowNextFrame(*run_, screen, screen.WantsImages())) return SeekEnded();
    NoteStop();
    seek_.reset();
    starting_ = false;
    shown_ = run_->FramesEnded() - 1;
    runShown_ = true;
    atEnd_ = false;
    if (!thenEnd) return Turn::Seeked;
    // The last frame is on show; one step more ends the run there.
    if (run_->Step(false)) {
        runShown_ = false;
        return Turn::Seeked;
    }
    const End end = run_->Ended();
    if (end != End::Program && end != End::Frames) return Turn::Ended;
    atEnd_ = true;
    Say(EndLine(*run_));
    return Turn::AtEnd;
}

Session::Turn Session::SeekEnded()
{
    Seek& s = *seek_;
    const End end = run_->Ended();
    if ((end != End::Program && end != End::Frames) || s.thenEnd) {
        // A signal, a closed window, a fault: the session ends with the run that met it.
        seek_.reset();
        return Turn::Ended;
    }
    if (starting_) {
        startFailed_ = "quenz: --start " + std::to_string(options_.start) + ": " + EndLine(*run_);
        seek_.reset();
        starting_ = false;
        return Turn::Ended;
    }
    const std::uint64_t last = run_->FramesEnded() > 0 ? run_->FramesEnded() - 1 : 0;
    if (last == shown_ && s.from == shown_ + 1) {
        // The run on show ended right after the frame on show: that was the last.
        seek_.reset();
        runShown_ = true;
        atEnd_ = true;
        Say(EndLine(*run_));
        return Turn::AtEnd;
    }
    // The last frame is another: a re-run shows it, then ends after it.
    RunAgain();
    s.target = last;
    s.from = 0;
    s.thenEnd = true;
    return Turn::Seeking;
}

bool Session::CancelSeek()
{
    if (!seek_) return true;
    Say("stopped going to frame " + std::to_string(seek_->target));
    seek_.reset();  // the run may be elsewhere now: run again when the viewer goes on
    if (!std::exchange(starting_, false)) return true;
    run_->SwitchOff(End::Closed);
    return false;
}

Session::Turn Session::FinishSeek()
{
    Turn turn = Turn::Seeking;
    while ((turn = GoOnSeeking(Clock::now() + kSeekSlice)) == Turn::Seeking) {
        const ScreenEvent event = screen_->Seeking(State());
        if (event == ScreenEvent::None) continue;
        if (CancelSeek() && event == ScreenEvent::Cancel) return Turn::Wait;
        run_->SwitchOff(event == ScreenEvent::Interrupt ? End::Signal : End::Closed,
                        event == ScreenEvent::Interrupt ? SIGINT : 0);
        return Turn::Ended;
    }
    return turn;
}

bool Session::Play(pc::Time until)
{
    Screen& screen = *screen_;
    run_->SetBreaks(breaks_);
    const bool going = ShowNextFrame(*run_, screen, screen.WantsImages(), until);
    if (going) {
        shown_ = run_->FramesEnded() - 1;
        runShown_ = true;
    }
    NoteStop();
    TakeNewTimeline();
    return going;
}

void Session::NoteStop()
{
    const StopPoint* stop = run_->Running() ? run_->Stopped() : nullptr;
    transport_.StoppedInFrame(stop != nullptr);
}

void Session::TakeNewTimeline()
{
    const auto [frame, dropped] = run_->TakeNewTimeline();
    if (dropped > 0)
        Say("a new timeline from frame " + std::to_string(frame) + ": " + std::to_string(dropped) +
            (dropped == 1 ? " recorded key after it is dropped" : " recorded keys after it are dropped"));
}

ViewState Session::State() const
{
    ViewState state;
    state.frame = shown_;
    state.paused = transport_.Paused();
    state.divisor = transport_.RateDivisor();
    state.replaying = run_->Running() && run_->Replaying();
    state.atEnd = atEnd_;
    if (seek_ && Clock::now() - seek_->began >= kSeekShownAfter) {
        const Run& run = *run_;
        state.seeking = true;
        state.seekTarget = seek_->target;
        const std::uint64_t span = seek_->target > seek_->from ? seek_->target - seek_->from : 1;
        const std::uint64_t done = run.FramesEnded() > seek_->from ? run.FramesEnded() - seek_->from : 0;
        state.seekPercent = static_cast<unsigned>(std::min<std::uint64_t>(done * 100 / span, 99));
    }
    state.said = said_;
    if (const StopPoint* stop = run_->Running() && runShown_ ? run_->Stopped() : nullptr) state.stop = *stop;
    state.breaks = breaks_;
    return state;
}

std::string Session::CommandLine() const
{
    return RepeatCommandLine(options_, run_->Timeline(), shown_);
}

Session::Turn Session::Begin()
{
    if (options_.start == 0) return Turn::Step;
    starting_ = true;
    return BeginSeek(options_.start);
}

Session::Turn Session::TakeTurn(const std::vector<ControlAt>& controls)
{
    if (!controls.empty()) said_.clear();
    for (const ControlAt& c : controls) {
        if (c.control == Control::WriteCommandLine && shown_ > kMaxFrame) {
            // A run that played on for half a year: --start would refuse the line.
            Say("frame " + std::to_string(shown_) + " is past the last frame --start takes (" +
                std::to_string(kMaxFrame) + "): no command line");
        } else if (c.control == Control::WriteCommandLine) {
            std::size_t dropped = 0;
            const std::string line = RepeatCommandLine(options_, run_->Timeline(), shown_, &dropped);
            std::vector<std::string> lines{line};
            if (dropped > 0) lines.push_back("quenz: " + std::to_string(dropped) + " key(s) without a name are left out");
            // Drawn over on a terminal the front end covers: written once it is given back.
            if (screen_->CoversStandardError()) {
                laterLines_.insert(laterLines_.end(), lines.begin(), lines.end());
                Say("written when quenz ends: " + line);
            } else {
                for (const std::string& l : lines) *console_.err << l << '\n';
            }
        }
        if (c.control == Control::SetBreaks) breaks_ = c.breaks;
        transport_.Apply(c.control, shown_, c.frame);
    }
    const Next next = transport_.NextAction();
    if (next.kind == Next::Seek) return BeginSeek(next.frame);
    if (atEnd_) {
        if (said_.empty()) Say(EndLine(*run_));
        return Turn::AtEnd;
    }
    if (next.kind == Next::Wait) return Turn::Wait;
    // Playing on from a frame the run is not at (a seek was stopped): to it first.
    if (!runShown_) return BeginSeek(shown_ + 1);
    if (next.kind == Next::Line) run_->StopAtNextLine();
    return Turn::Step;
}

void Session::Present()
{
    Screen& screen = *screen_;
    // A front end that shows nothing needs only the last frame: one step to the end.
    const pc::Time until = screen.EveryFrame() ? 0 : pc::kNever;
    ViewClock view;
    constexpr auto kPausedPoll = std::chrono::milliseconds(15);
    Turn turn = Begin();
    if (turn == Turn::Seeking) turn = FinishSeek();
    bool going = turn == Turn::Step ? Play(until) : turn != Turn::Ended;
    view.Jump(run_->Now());
    while (going) {
        screen.ShowState(State());
        turn = TakeTurn(screen.TakeControls());
        if (turn == Turn::Seeking) turn = FinishSeek();
        if (turn == Turn::Ended) break;
        if (turn == Turn::Seeked) {
            view.Jump(run_->Now());
            continue;
        }
        if (turn == Turn::Wait || turn == Turn::AtEnd) {
            // Paused: the machine stands still; its front end keeps being drawn and read.
            std::vector<std::uint16_t> keys;
            const ScreenEvent event = screen.Poll(&keys);
            for (const std::uint16_t key : keys) run_->Key(key);
            if (const Inspector* inspector = run_->Inspection(); inspector && runShown_) screen.Inspect(*inspector);
            if (event == ScreenEvent::Close) run_->SwitchOff(End::Closed);
            if (event == ScreenEvent::Interrupt) run_->SwitchOff(End::Signal, SIGINT);
            if (const int sig = SignalHandlers::Received(); sig != 0) run_->SwitchOff(End::Signal, sig);
            going = run_->Running() || (atEnd_ && event == ScreenEvent::None && SignalHandlers::Received() == 0);
            if (going) std::this_thread::sleep_for(kPausedPoll);
            continue;
        }
        screen.Pace(view.Advance(run_->Now(), transport_.RateDivisor()));
        going = Play(until);
    }
}

int Session::Finish()
{
    std::ostream& out = *console_.out;
    std::ostream& err = *console_.err;
    Run& run = *run_;
    run.SwitchOff(End::Closed);  // a front end that left before the end
    const std::string closingNote = screen_ ? screen_->ClosingNote() : std::string();
    screen_.reset();             // the terminal is given back before anything is printed
    for (const std::string& line : laterLines_) err << line << '\n';
    if (!startFailed_.empty()) {
        // The command asked for a frame the run never shows: it failed, and writes nothing.
        outputs_->Abandon();
        err << startFailed_ << '\n';
        status_ = kExitUsage;
        return status_;
    }
    const End end = run.Ended();
    if (end == End::Fault) {
        outputs_->ClearProgress();
        err << run.FaultLine() << '\n';
    }
    // A run that failed commits no capture: a recording of part of it would pass for all.
    // One cut short by the user keeps what was shown, and says so.
    bool captured = false;
    if (end == End::Fault) outputs_->Abandon();
    else captured = outputs_->Finish(err, end == End::Signal || end == End::Closed);
    // Ctrl+C in the window counts as SIGINT; a signal after the program ended still
    // means the user did not wait for the text screen.
    const int sig = end == End::Signal ? run.SignalNumber() : SignalHandlers::Received();
    if (end == End::Frames)
        err << "quenz: stopped after " << *options_.frames << (*options_.frames == 1 ? " frame\n" : " frames\n");
    const bool dump = sig == 0 && (end == End::Program || end == End::Frames || end == End::Closed);
    const bool written = !(dump && run.TextMode()) ||
                         Written(out, err, [&] { PrintTextScreen(run.TextScreen(), console_.outTerminal, out); });
    if (options_.stats) PrintStats(run, wallStart_, err);
    if (!closingNote.empty()) err << closingNote << '\n';

    if (sig != 0) {
        status_ = kExitSignalBase + sig;
    } else if (end == End::Fault || !captured || !written) {
        status_ = kExitUsage;
    } else if (end == End::Frames) {
        status_ = kExitStopped;
    } else {
        // A shot asked for and never taken fails a run that would have been a success.
        const int ended = end == End::Closed ? 0 : run.ExitCode();
        status_ = ended == 0 && !outputs_->AllWritten() ? kExitUsage : ended;
    }
    return status_;
}

int RunQuenz(const std::vector<std::string>& args, const Launch& launch)
{
    Session session;
    if (!session.Start(args, launch)) return session.ExitStatus();
    session.Present();
    return session.Finish();
}

int RunQuenz(const std::vector<std::string>& args, const std::function<void()>& entry, std::ostream& out,
             std::ostream& err, const OutputsFactory& openOutputs)
{
    Launch launch;
    launch.entry = entry;
    launch.openOutputs = openOutputs;
    launch.console.out = &out;
    launch.console.err = &err;
    return RunQuenz(args, launch);
}

}  // namespace host
