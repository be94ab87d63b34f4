// A run from command line to exit status. The run follows the machine through its
// frame sink, on the program's own stack: at the end of every display frame it hands
// the frame to the outputs, then hands control to the front end with the frame; as the
// front end steps it again, it pushes the keys due as the next frame begins, asks the
// VGA for images only when something will look at them, and switches the machine off
// for --frames, a signal, a closed window or a failed capture. Switching off throws on
// the program's stack only, and the fiber's body catches it.
#include "host/run.h"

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
#include <iostream>
#include <memory>
#include <new>
#include <thread>

#include "host/datacheck.h"
#include "host/outputs.h"
#include "host/signals.h"
#include "host/textdump.h"
#include "host/transport.h"
#include "host/inspector/reading.h"
#include "pc/machine.h"
#include "runtime/runtime.h"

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

constexpr int kDosExitMask = 0xFF;  // DOS keeps the low byte of an exit code
constexpr int kExitSignalBase = 128;

pc::MachineConfig ConfigFor(const Options& options)
{
    pc::MachineConfig config;
    config.cpu = options.cpu;
    return config;
}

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

}  // namespace

Run::Run(RunSetup setup)
    : setup_(std::move(setup)),
      machine_(std::make_unique<pc::Machine>(ConfigFor(setup_.options))),
      fiber_([this] { Body(); })
{
    keys_ = setup_.options.keys;
    std::stable_sort(keys_.begin(), keys_.end(), [](const KeyAt& a, const KeyAt& b) { return a.frame < b.frame; });
    if (setup_.inspect) inspector_ = std::make_unique<Inspector>(*machine_);
    machine_->SetFrameSink(this);
}

Run::~Run()
{
    SwitchOff(End::Closed);
    machine_->SetFrameSink(nullptr);
    inspector_.reset();  // its log is the machine's
}

const pc::Frame* Run::Step(bool wantImage, pc::Time until)
{
    if (end_ != End::Running) return nullptr;
    if (const int sig = SignalHandlers::Received(); sig != 0) {
        SwitchOff(End::Signal, sig);
        return nullptr;
    }
    wantImage_ = wantImage;
    until_ = until;
    fiber_.Resume();
    if (end_ != End::Running) return nullptr;
    if (inspector_) inspector_->TakeSnapshot();
    return frame_;
}

const pc::Frame* Run::StepTo(std::uint64_t frame, bool wantImage)
{
    untilFrame_ = frame;
    const pc::Frame* shown = Step(wantImage, pc::kNever);
    untilFrame_ = ~std::uint64_t{0};
    return shown;
}

void Run::Inspect(bool on)
{
    if (on || setup_.inspect) {
        if (!inspector_) {
            inspector_ = std::make_unique<Inspector>(*machine_);
            inspector_->TakeSnapshot();
        }
    } else {
        inspector_.reset();
    }
}

void Run::Key(std::uint16_t key)
{
    typed_.push_back(key);
}

void Run::SwitchOff(End why, int signal)
{
    if (end_ != End::Running) return;
    if (!fiber_.Started()) {  // nothing ran
        end_ = why;
        signal_ = signal;
        return;
    }
    stopping_ = why;
    stopSignal_ = signal;
    fiber_.Resume();
}

void Run::Body()
{
    rt::Config config;
    config.directory = setup_.directory;
    if (setup_.options.heapKb) config.heapBytes = *setup_.options.heapKb * 1024;
    config.commandTail = setup_.options.commandTail;
    End end = End::Program;
    try {
        BeginFrame(0);
        exitCode_ = rt::Run(*machine_, config, setup_.entry) & kDosExitMask;
    } catch (const pc::MachineOff&) {
        end = stopping_;
        signal_ = stopSignal_;
    } catch (const pc::MachineFault& e) {
        end = End::Fault;
        faultLine_ = std::string("quenz: the machine stopped: ") + e.what();
    } catch (const std::bad_alloc&) {
        end = End::Fault;
        faultLine_ = "quenz: out of memory";
    } catch (const std::exception& e) {
        end = End::Fault;
        faultLine_ = std::string("quenz: ") + e.what();
    }
    end_ = end;
    frame_ = nullptr;
}

void Run::FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage* image)
{
    ++framesEnded_;
    if (setup_.outputs && !setup_.outputs->FrameEnded(machine.Now(), frame, image)) Stop(End::CaptureFailed);
    if (inspector_) inspector_->FrameEnded(frame);
    // Here too, for a front end that lets many frames go by in one step.
    if (const int sig = SignalHandlers::Received(); sig != 0) Stop(End::Signal, sig);
    if (machine.Now() >= until_ || frame >= untilFrame_ || LastAllowed(frame)) {
        const pc::Frame& last = machine.vga.LastFrame();
        if (image && last.number == frame) {
            frame_ = &last;
        } else {
            noImage_.number = frame;
            frame_ = &noImage_;
        }
        fiber_.Yield();  // the front end's turn
        frame_ = nullptr;
        if (stopping_ != End::Running) Stop(stopping_, stopSignal_);
    }
    const std::uint64_t next = frame + 1;
    if (setup_.options.frames && next >= *setup_.options.frames) Stop(End::Frames);
    BeginFrame(next);
}

void Run::BeginFrame(std::uint64_t frame)
{
    // The front end's keys first, as they came before the boundary.
    for (const std::uint16_t key : typed_) {
        machine_->PushKey(key);
        keyLog_.push_back({frame, key});
    }
    typed_.clear();
    for (; nextKey_ < keys_.size() && keys_[nextKey_].frame <= frame; ++nextKey_) {
        machine_->PushKey(keys_[nextKey_].key);
        keyLog_.push_back({frame, keys_[nextKey_].key});
    }
    // A shot's image is asked for a frame early, so a request made at a frame boundary
    // is never a frame late.
    FrameOutputs* outputs = setup_.outputs;
    const bool handedOver =
        machine_->vga.FrameStartTime(frame + 1) >= until_ || frame >= untilFrame_ || LastAllowed(frame);
    const bool want = (wantImage_ && handedOver) ||
                      (outputs && (outputs->WantsEveryImage() || outputs->ShotWanted(frame) ||
                                   outputs->ShotWanted(frame + 1)));
    if (want != machine_->vga.ImagesRequested()) machine_->RequestImages(want);
}

void Run::Stop(End why, int signal)
{
    stopping_ = why;
    stopSignal_ = signal;
    machine_->SwitchOff(static_cast<int>(why));
}

bool ShowNextFrame(Run& run, Screen& screen, bool wantImage, pc::Time until)
{
    // The inspector is attached while the front end shows it: what it reads before that
    // (the last restore, the page latched) comes after a frame or two.
    run.Inspect(screen.WantsInspection());
    const pc::Frame* frame = run.Step(wantImage, until);
    if (!frame) return false;
    if (const Inspector* inspector = run.Inspection()) screen.Inspect(*inspector);
    if (!frame->image.pixels.empty()) screen.Show(*frame);
    std::vector<std::uint16_t> keys;
    const ScreenEvent event = screen.Poll(&keys);
    for (const std::uint16_t key : keys) run.Key(key);
    if (event == ScreenEvent::Close) run.SwitchOff(End::Closed);
    if (event == ScreenEvent::Interrupt) run.SwitchOff(End::Signal, SIGINT);
    return run.Running();
}

void Present(Run& run, Screen& screen)
{
    const pc::Time until = screen.EveryFrame() ? 0 : pc::kNever;
    while (ShowNextFrame(run, screen, screen.WantsImages(), until)) screen.Pace(run.Now());
}

namespace {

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
            err << "quenz: " << data.what << ", so the title picture stays black (" << kDataHelp << ")\n";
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

std::unique_ptr<Run> Session::Rerun(const std::vector<KeyAt>& keys) const
{
    RunSetup setup;
    setup.options = options_;
    setup.options.keys = keys;
    setup.directory = directory_;
    setup.entry = entry_;
    setup.inspect = options_.inspect && !options_.headless;
    return std::make_unique<Run>(std::move(setup));
}

bool Session::SeekTo(std::uint64_t frame)
{
    // The frame on screen is the one before FramesEnded(); one at or before it is
    // reached only from power-on.
    if (frame + 1 <= run_->FramesEnded()) {
        const std::vector<KeyAt> keys = KeysUpTo(run_->KeyLog(), frame);
        std::unique_ptr<Run> fresh = Rerun(keys);
        run_->SwitchOff(End::Closed);
        retired_ = std::move(run_);
        run_ = std::move(fresh);
    }
    Screen& screen = *screen_;
    // The inspector reads the page latched and the last restore from the frames before.
    constexpr std::uint64_t kInspectorLead = 3;
    if (frame > run_->FramesEnded() + kInspectorLead) {
        run_->Inspect(false);
        if (!run_->StepTo(frame - kInspectorLead - 1, false)) return false;
    }
    while (run_->FramesEnded() < frame) {
        if (frame - run_->FramesEnded() <= kInspectorLead) run_->Inspect(screen.WantsInspection());
        else run_->Inspect(false);
        if (!run_->Step(false)) return false;
    }
    return ShowNextFrame(*run_, screen, screen.WantsImages());
}

std::string Session::CommandLine() const
{
    const std::uint64_t shown = run_->FramesEnded() > 0 ? run_->FramesEnded() - 1 : 0;
    return RepeatCommandLine(options_, run_->KeyLog(), shown);
}

bool Session::Begin()
{
    return options_.start == 0 || SeekTo(options_.start);
}

Session::Turn Session::TakeTurn(const std::vector<ControlAt>& controls)
{
    const std::uint64_t shown = run_->FramesEnded() > 0 ? run_->FramesEnded() - 1 : 0;
    for (const ControlAt& c : controls) {
        if (c.control == Control::WriteCommandLine) {
            std::size_t dropped = 0;
            std::ostream& err = *console_.err;
            err << RepeatCommandLine(options_, run_->KeyLog(), shown, &dropped) << '\n';
            if (dropped > 0) err << "quenz: " << dropped << " key(s) without a name are left out\n";
        }
        transport_.Apply(c.control, shown, c.frame);
    }
    const Next next = transport_.NextAction();
    if (next.kind == Next::Seek) return SeekTo(next.frame) ? Turn::Seeked : Turn::Ended;
    return next.kind == Next::Wait ? Turn::Wait : Turn::Step;
}

void Session::Present()
{
    Screen& screen = *screen_;
    // A front end that shows nothing needs only the last frame: one step to the end.
    const pc::Time until = screen.EveryFrame() ? 0 : pc::kNever;
    ViewClock view;
    constexpr auto kPausedPoll = std::chrono::milliseconds(15);
    bool going = options_.start > 0 ? Begin() : ShowNextFrame(*run_, screen, screen.WantsImages(), until);
    view.Jump(run_->Now());
    while (going) {
        const Turn turn = TakeTurn(screen.TakeControls());
        if (turn == Turn::Ended) break;
        if (turn == Turn::Seeked) {
            view.Jump(run_->Now());
            continue;
        }
        if (turn == Turn::Wait) {
            // Paused: the machine stands still; its front end keeps being drawn and read.
            std::vector<std::uint16_t> keys;
            const ScreenEvent event = screen.Poll(&keys);
            for (const std::uint16_t key : keys) run_->Key(key);
            if (const Inspector* inspector = run_->Inspection()) screen.Inspect(*inspector);
            if (event == ScreenEvent::Close) run_->SwitchOff(End::Closed);
            if (event == ScreenEvent::Interrupt) run_->SwitchOff(End::Signal, SIGINT);
            if (const int sig = SignalHandlers::Received(); sig != 0) run_->SwitchOff(End::Signal, sig);
            going = run_->Running();
            if (going) std::this_thread::sleep_for(kPausedPoll);
            continue;
        }
        screen.Pace(view.Advance(run_->Now(), transport_.RateDivisor()));
        going = ShowNextFrame(*run_, screen, screen.WantsImages(), until);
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
