// A run from command line to exit status. The host follows the machine through its
// frame sink: at the end of every display frame it hands the frame to the captures and
// to the front end, pushes the keys due as the next frame begins, asks the VGA for
// images only when something will look at them, and switches the machine off for
// --frames, a signal, a closed window or a failed capture. The front end then paces
// the machine's clock to its own.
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

#include "host/datacheck.h"
#include "host/outputs.h"
#include "host/signals.h"
#include "host/textdump.h"
#include "pc/inspect.h"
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

enum class End {
    Program,        // the program exited
    Frames,         // --frames reached
    Signal,         // SIGINT, SIGTERM or Ctrl+C in the window
    Closed,         // the window was closed
    CaptureFailed,  // a PNG or the recording could not be written
};

class Host final : public pc::FrameSink {
public:
    Host(const Options& options, FrameOutputs& captures) : options_(options), captures_(captures)
    {
        keys_ = options.keys;
        std::stable_sort(keys_.begin(), keys_.end(), [](const KeyAt& a, const KeyAt& b) { return a.frame < b.frame; });
    }

    void SetScreen(Screen* screen) { screen_ = screen; }

    // Before power-on: frame 0's keys and images.
    void Prepare(pc::Machine& machine)
    {
        alwaysImages_ = screen_ != nullptr || captures_.WantsEveryImage();
        PushKeys(machine, 0);
        UpdateImages(machine, 0);
        wallStart_ = Clock::now();
    }

    void FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage* image) override
    {
        ++framesEnded_;
        if (!captures_.FrameEnded(machine.Now(), frame, image)) Stop(machine, End::CaptureFailed);

        if (screen_) {
            // The inspector is attached while the front end shows it: what it reads
            // before that (the last restore, the page latched) comes after a frame or two.
            const bool inspect = options_.inspect || screen_->WantsInspection();
            if (inspect && !inspector_) inspector_ = std::make_unique<pc::Inspector>(machine);
            if (!inspect) inspector_.reset();
            if (inspector_) {
                inspector_->FrameEnded(frame);
                screen_->Inspect(*inspector_);
            }
            if (image) screen_->Show(machine.vga.LastFrame());
            typed_.clear();
            const ScreenEvent event = screen_->Poll(&typed_);
            for (const std::uint16_t key : typed_) machine.PushKey(key);
            if (event == ScreenEvent::Close) Stop(machine, End::Closed);
            if (event == ScreenEvent::Interrupt) {
                signal_ = SIGINT;
                Stop(machine, End::Signal);
            }
        }
        if (const int sig = SignalHandlers::Received(); sig != 0) {
            signal_ = sig;
            Stop(machine, End::Signal);
        }
        const std::uint64_t next = frame + 1;
        if (options_.frames && next >= *options_.frames) Stop(machine, End::Frames);
        PushKeys(machine, next);
        UpdateImages(machine, next);
        if (screen_) screen_->Pace(machine.Now());
    }

    // A signal before the machine was switched on.
    void StopBeforeStart(int sig)
    {
        end_ = End::Signal;
        signal_ = sig;
    }

    // Before the machine goes: the inspector's log is the machine's.
    void Detach() { inspector_.reset(); }

    End Ended() const { return end_; }
    int SignalNumber() const { return signal_; }
    std::uint64_t FramesEnded() const { return framesEnded_; }
    Clock::time_point WallStart() const { return wallStart_; }

private:
    [[noreturn]] void Stop(pc::Machine& machine, End why)
    {
        end_ = why;
        machine.SwitchOff(static_cast<int>(why));
    }

    void PushKeys(pc::Machine& machine, std::uint64_t frame)
    {
        for (; nextKey_ < keys_.size() && keys_[nextKey_].frame <= frame; ++nextKey_) machine.PushKey(keys_[nextKey_].key);
    }

    // Images for the frame beginning and the one after it, so a request made at a
    // frame boundary is never a frame late.
    void UpdateImages(pc::Machine& machine, std::uint64_t beginning)
    {
        const bool want = alwaysImages_ || captures_.ShotWanted(beginning) || captures_.ShotWanted(beginning + 1);
        if (want != machine.vga.ImagesRequested()) machine.RequestImages(want);
    }

    const Options& options_;
    FrameOutputs& captures_;
    Screen* screen_ = nullptr;
    std::unique_ptr<pc::Inspector> inspector_;  // --inspect
    std::vector<KeyAt> keys_;
    std::size_t nextKey_ = 0;
    std::vector<std::uint16_t> typed_;
    bool alwaysImages_ = false;
    End end_ = End::Program;
    int signal_ = 0;
    std::uint64_t framesEnded_ = 0;
    Clock::time_point wallStart_{};
};

// What a run writes when its front end writes nothing.
class NoOutputs final : public FrameOutputs {
public:
    bool Open(std::string*) override { return true; }
    bool WantsEveryImage() const override { return false; }
    bool ShotWanted(std::uint64_t) const override { return false; }
    bool FrameEnded(pc::Time, std::uint64_t, const pc::FrameImage*) override { return true; }
    bool Finish(std::ostream&) override { return true; }
    void ClearProgress() override {}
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

void PrintStats(const Host& host, const pc::Machine& machine, std::ostream& err)
{
    const double wall = std::chrono::duration<double>(Clock::now() - host.WallStart()).count();
    const double machineSeconds = static_cast<double>(machine.Now()) / static_cast<double>(pc::kPicosPerSecond);
    const double frames = static_cast<double>(host.FramesEnded());
    char line[160];
    std::snprintf(line, sizeof line, "quenz: %" PRIu64 " frames in %.3f s wall time, %.1f frames/s, %.2fx real time",
                  host.FramesEnded(), wall, wall > 0 ? frames / wall : 0.0, wall > 0 ? machineSeconds / wall : 0.0);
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

int RunQuenz(const std::vector<std::string>& args, const Launch& launch)
{
    std::ostream& out = *launch.console.out;
    std::ostream& err = *launch.console.err;
    Options options;
    std::string error;
    const OptionSubset* subset = launch.optionSubset.names.empty() ? nullptr : &launch.optionSubset;
    if (!ParseOptions(args, &options, &error, subset)) {
        err << error << '\n';
        return kExitUsage;
    }
    if (options.help) {
        return Written(out, err, [&] { out << UsageText(); }) ? 0 : kExitUsage;
    }
    if (options.version) {
        return Written(out, err, [&] { out << "quenz " << QUENZ_VERSION << '\n'; }) ? 0 : kExitUsage;
    }
    // Before any capture file exists, so none is left behind by a signal at start-up.
    SignalHandlers handlers;
    RunningMark running;
    const std::string dir =
        options.dir.empty() ? DefaultDirectory(ExecutablePath(), QUENZ_DATA_FROM_BINARY, QUENZ_DATA_DIR) : options.dir;
    if (!options.dir.empty() && !IsDirectory(options.dir)) {
        err << "quenz: --dir: not a directory: " << options.dir << '\n';
        return kExitUsage;
    }
    // The program shows a black picture without its data and says nothing; a folder
    // named on purpose must hold it.
    if (launch.checkData) {
        const DataCheck data = CheckData(dir);
        if (data.state == DataState::Missing && !options.dir.empty()) {
            err << "quenz: --dir: " << data.what << " (" << kDataHelp << ")\n";
            return kExitUsage;
        }
        if (data.state != DataState::Usable)
            err << "quenz: " << data.what << ", so the title picture stays black (" << kDataHelp << ")\n";
    }

    if (!launch.openOutputs && (!options.shots.empty() || !options.record.empty())) {
        err << "quenz: " << (options.shots.empty() ? "--record" : "--shot") << ": no files are written here\n";
        return kExitUsage;
    }
    // The progress line would write over the picture of a terminal front end.
    const std::unique_ptr<FrameOutputs> outputs =
        launch.openOutputs ? launch.openOutputs(options, err, launch.console.errTerminal && !options.terminal)
                           : std::make_unique<NoOutputs>();
    FrameOutputs& captures = *outputs;
    if (!captures.Open(&error)) {
        err << error << '\n';
        return kExitUsage;
    }
    Host host(options, captures);
    std::unique_ptr<Screen> screen;
    if (!options.headless && SignalHandlers::Received() == 0) {
        if (launch.openScreen) screen = launch.openScreen(options, &error);
        else error = "quenz: no display available (try --headless)";
        if (!screen) {
            err << error << '\n';
            return kExitUsage;
        }
        host.SetScreen(screen.get());
    }

    pc::MachineConfig machineConfig;
    machineConfig.cpu = options.cpu;
    auto machine = std::make_unique<pc::Machine>(machineConfig);
    machine->SetFrameSink(&host);
    rt::Config config;
    config.directory = dir;
    if (options.heapKb) config.heapBytes = *options.heapKb * 1024;
    config.commandTail = options.commandTail;

    int status = 0;
    bool fault = false;
    std::string faultLine;  // shown once the front end has given the terminal back
    host.Prepare(*machine);
    if (const int sig = SignalHandlers::Received(); sig != 0) {
        host.StopBeforeStart(sig);
    } else {
        try {
            status = rt::Run(*machine, config, launch.entry) & kDosExitMask;
        } catch (const pc::MachineOff&) {
            // The sink switched the machine off; it knows why.
        } catch (const pc::MachineFault& e) {
            faultLine = std::string("quenz: the machine stopped: ") + e.what();
            fault = true;
        } catch (const std::bad_alloc&) {
            faultLine = "quenz: out of memory";
            fault = true;
        } catch (const std::exception& e) {
            faultLine = std::string("quenz: ") + e.what();
            fault = true;
        }
    }
    machine->SetFrameSink(nullptr);
    host.Detach();
    screen.reset();
    if (fault) {
        captures.ClearProgress();
        err << faultLine << '\n';
    }

    // A run that failed commits no capture: a recording of part of it would pass for all.
    bool captured = false;
    if (fault) captures.Abandon();
    else captured = captures.Finish(err);
    const End end = host.Ended();
    // Ctrl+C in the window counts as SIGINT; a signal after the program ended still
    // means the user did not wait for the text screen.
    const int sig = end == End::Signal ? host.SignalNumber() : SignalHandlers::Received();
    if (end == End::Frames)
        err << "quenz: stopped after " << *options.frames << (*options.frames == 1 ? " frame\n" : " frames\n");
    const bool dump = !fault && sig == 0 && (end == End::Program || end == End::Frames || end == End::Closed);
    const bool written = !(dump && machine->vga.TextMode()) || Written(out, err, [&] {
        PrintTextScreen(machine->vga.TextScreenNow(machine->Now()), launch.console.outTerminal, out);
    });
    if (options.stats) PrintStats(host, *machine, err);

    if (sig != 0) return kExitSignalBase + sig;
    if (fault || !captured || !written) return kExitUsage;
    if (end == End::Frames) return kExitStopped;
    // A shot asked for and never taken fails a run that would have been a success.
    const int ended = end == End::Closed ? 0 : status;
    return ended == 0 && !captures.AllWritten() ? kExitUsage : ended;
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
