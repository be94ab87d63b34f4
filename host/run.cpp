// A run from command line to exit status. The host follows the machine through its
// frame sink: at the end of every display frame it writes the captures of that frame,
// shows it in the window, pushes the keys due as the next frame begins, asks the VGA for
// images only when something will look at them, and switches the machine off for
// --frames, a signal, a closed window or a failed capture. In a window it then sleeps
// until the wall clock has caught up with the machine's.
#include "host/run.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include "host/outputfile.h"
#include "host/png.h"
#include "host/textdump.h"
#include "pc/machine.h"
#include "runtime/runtime.h"

#ifndef QUENZ_VERSION
#define QUENZ_VERSION "0.0.0"
#endif
#ifndef QUENZ_DATA_DIR
#define QUENZ_DATA_DIR "/usr/local/share/quenz"
#endif

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDosExitMask = 0xFF;          // DOS keeps the low byte of an exit code
constexpr int kExitSignalBase = 128;
constexpr pc::Time kPicosPerDelayUnit = pc::kPicosPerSecond / kDelayUnitsPerSecond;
constexpr pc::Time kPicosPerNano = 1000;
// A window that falls this far behind the machine starts pacing afresh rather than
// running fast to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(60);
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr std::uint64_t kProgressCheckFrames = 8;

volatile std::sig_atomic_t gSignal = 0;

void OnSignal(int sig)
{
    if (gSignal == 0) {
        gSignal = sig;
        return;
    }
    // A second signal while the first is being handled: the user wants out now. No
    // half-written capture is left behind; then the signal ends the process as usual
    // (it is blocked in here, so it lands as the handler returns).
    OutputFile::RemoveTemporariesNow();
    signal(sig, SIG_DFL);
    raise(sig);
}

// From start-up to exit, SIGINT, SIGTERM and SIGHUP (the terminal went away) set a
// flag that the run reads: at the next frame end the machine is switched off and the
// captures are finished. A signal that was ignored when quenz started (a background
// job, nohup) stays ignored.
class SignalHandlers {
public:
    SignalHandlers()
    {
        gSignal = 0;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (const int sig : kSignals) sigaddset(&sa.sa_mask, sig);
        sa.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], nullptr, &old_[i]);
            installed_[i] = old_[i].sa_handler != SIG_IGN && sigaction(kSignals[i], &sa, nullptr) == 0;
        }
    }
    ~SignalHandlers()
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            if (installed_[i]) sigaction(kSignals[i], &old_[i], nullptr);
    }
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

    // The first signal received since start-up, or 0.
    static int Received() { return gSignal; }

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, kSignals.size()> old_{};
    std::array<bool, kSignals.size()> installed_{};
};

// A library may end the process under the run: Xlib calls exit() when the display's
// connection breaks. Then no half-written capture is left, and the status is a host
// error's.
volatile std::sig_atomic_t gRunning = 0;

void OnExitDuringRun()
{
    if (gRunning == 0) return;
    OutputFile::RemoveTemporariesNow();
    std::fputs("quenz: the run was cut short; its captures are not written\n", stderr);
    std::fflush(stderr);
    _exit(kExitUsage);
}

class RunningMark {
public:
    RunningMark()
    {
        static const bool registered = std::atexit(OnExitDuringRun) == 0;
        (void)registered;
        gRunning = 1;
    }
    ~RunningMark() { gRunning = 0; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

enum class End {
    Program,        // the program exited
    Frames,         // --frames reached
    Signal,         // SIGINT, SIGTERM or Ctrl+C in the window
    Closed,         // the window was closed
    CaptureFailed,  // a PNG or the recording could not be written
};

struct Shot {
    std::uint64_t frame = 0;
    std::string path;
};

// Where a capture file really goes, to tell two names for one file apart.
std::string CanonicalPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    char* real = realpath(folder.c_str(), nullptr);
    if (!real) return path;
    std::string result = std::string(real) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    free(real);
    return result;
}

class Host final : public pc::FrameSink {
public:
    Host(const Options& options, const Console& console) : options_(options), console_(console)
    {
        keys_ = options.keys;
        std::stable_sort(keys_.begin(), keys_.end(), [](const KeyAt& a, const KeyAt& b) { return a.frame < b.frame; });
    }

    // Opens every capture file before the run; false with the line to show.
    bool OpenOutputs(std::string* error)
    {
        std::set<std::string> names;
        auto claim = [&](const std::string& path) {
            if (names.insert(CanonicalPath(path)).second) return true;
            *error = "quenz: " + path + " is named by two captures";
            return false;
        };
        // A shot's file is made only at its frame (a run may take many shots), so
        // here its place is tried with a temporary file that is removed again.
        for (const ShotAt& s : options_.shots) {
            OutputFile probe;
            std::string why;
            if (!probe.Open(s.file, &why)) {
                *error = "quenz: --shot: " + why;
                return false;
            }
            probe.Abandon();
            if (!claim(s.file)) return false;
            shots_.push_back(Shot{s.frame, s.file});
        }
        std::sort(shots_.begin(), shots_.end(), [](const Shot& a, const Shot& b) { return a.frame < b.frame; });
        if (!options_.record.empty()) {
            std::string why;
            if (!record_.Open(options_.record, &why)) {
                *error = "quenz: --record: " + why;
                return false;
            }
            if (!claim(options_.record)) return false;
            if (!apng_.Begin(record_.Stream(), kRecordWidth, kRecordHeight)) {
                *error = "quenz: --record: cannot write " + options_.record;
                return false;
            }
        }
        return true;
    }

    void SetScreen(Screen* screen) { screen_ = screen; }

    // Before power-on: frame 0's keys and images.
    void Prepare(pc::Machine& machine)
    {
        alwaysImages_ = screen_ != nullptr || record_.IsOpen();
        PushKeys(machine, 0);
        UpdateImages(machine, 0);
        wallStart_ = Clock::now();
        pacingStart_ = wallStart_;
    }

    void FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage* image) override
    {
        ++framesEnded_;
        if (record_.IsOpen()) Record(machine, image);
        WriteShots(frame, image);
        if (end_ == End::CaptureFailed) machine.SwitchOff();

        if (screen_) {
            if (image) screen_->Show(*image);
            const ScreenEvent event = screen_->Poll(machine);
            if (event == ScreenEvent::Close) Stop(machine, End::Closed);
            if (event == ScreenEvent::Interrupt) {
                signal_ = SIGINT;
                Stop(machine, End::Signal);
            }
        }
        if (gSignal != 0) {
            signal_ = gSignal;
            Stop(machine, End::Signal);
        }
        const std::uint64_t next = frame + 1;
        if (options_.frames && next >= *options_.frames) Stop(machine, End::Frames);
        PushKeys(machine, next);
        UpdateImages(machine, next);
        if (screen_) Pace(machine);
        if (record_.IsOpen() && console_.errTerminal && framesEnded_ % kProgressCheckFrames == 0) Progress(frame);
    }

    // A signal before the machine was switched on.
    void StopBeforeStart(int sig)
    {
        end_ = End::Signal;
        signal_ = sig;
    }

    // After the run: the captures that are still open. Returns false when one failed.
    bool Finish(std::ostream& err)
    {
        ClearProgress();
        bool ok = end_ != End::CaptureFailed;
        if (!ok) err << failure_ << '\n';
        for (; nextShot_ < shots_.size(); ++nextShot_) {
            const Shot& shot = shots_[nextShot_];
            err << "quenz: frame " << shot.frame << " was never shown; " << shot.path << " not written\n";
        }
        if (record_.IsOpen()) {
            if (apng_.Frames() == 0) {
                err << "quenz: no frame was shown; " << record_.Path() << " not written\n";
                record_.Abandon();
            } else {
                std::string why;
                if (!apng_.Finish() || !record_.Commit(&why)) {
                    err << "quenz: --record: " << (why.empty() ? "cannot write " + record_.Path() : why) << '\n';
                    record_.Abandon();
                    ok = false;
                }
            }
        }
        return ok;
    }

    // Erases the progress line, before anything else is written to the terminal.
    void ClearProgress()
    {
        if (progressWidth_ == 0) return;
        *console_.err << '\r' << std::string(static_cast<std::size_t>(progressWidth_), ' ') << '\r' << std::flush;
        progressWidth_ = 0;
    }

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

    void Fail(const std::string& message)
    {
        if (end_ == End::CaptureFailed) return;
        end_ = End::CaptureFailed;
        failure_ = "quenz: " + message;
    }

    void Record(const pc::Machine& machine, const pc::FrameImage* image)
    {
        // Delays follow the machine's clock in whole units, so they add up to its time.
        const pc::Time ticks = (machine.Now() + kPicosPerDelayUnit / 2) / kPicosPerDelayUnit;
        const pc::Time delay = std::clamp<pc::Time>(ticks - recordTicks_, 1, 0xFFFF);
        recordTicks_ = ticks;
        if (image) {
            scaler_.Scale(*image, kRecordWidth, kRecordHeight, &scaled_);
        } else {
            scaled_.assign(static_cast<std::size_t>(kRecordWidth) * kRecordHeight, 0);
        }
        if (!apng_.AddFrame(scaled_.data(), static_cast<std::uint16_t>(delay)))
            Fail("--record: cannot write " + record_.Path());
    }

    void WriteShots(std::uint64_t frame, const pc::FrameImage* image)
    {
        for (; nextShot_ < shots_.size() && shots_[nextShot_].frame <= frame; ++nextShot_) {
            const Shot& shot = shots_[nextShot_];
            if (shot.frame != frame || !image) {
                Fail("--shot: no image of frame " + std::to_string(shot.frame) + "; " + shot.path + " not written");
                continue;
            }
            OutputFile file;
            std::string why;
            if (!file.Open(shot.path, &why)) {
                Fail("--shot: " + why);
            } else if (!WritePng(file.Stream(), *image)) {
                Fail("--shot: cannot write " + shot.path);  // the temporary file goes with `file`
            } else if (!file.Commit(&why)) {
                Fail("--shot: " + why);
            }
        }
    }

    void PushKeys(pc::Machine& machine, std::uint64_t frame)
    {
        for (; nextKey_ < keys_.size() && keys_[nextKey_].frame <= frame; ++nextKey_) machine.PushKey(keys_[nextKey_].key);
    }

    bool ShotWanted(std::uint64_t frame) const
    {
        for (std::size_t i = nextShot_; i < shots_.size() && shots_[i].frame <= frame; ++i)
            if (shots_[i].frame == frame) return true;
        return false;
    }

    // Images for the frame beginning and the one after it, so a request made at a
    // frame boundary is never a frame late.
    void UpdateImages(pc::Machine& machine, std::uint64_t beginning)
    {
        const bool want = alwaysImages_ || ShotWanted(beginning) || ShotWanted(beginning + 1);
        if (want != machine.vga.ImagesRequested()) machine.RequestImages(want);
    }

    void Pace(const pc::Machine& machine)
    {
        const auto machineTime = std::chrono::nanoseconds(machine.Now() / kPicosPerNano);
        const auto target = pacingStart_ + std::chrono::duration_cast<Clock::duration>(machineTime);
        const auto now = Clock::now();
        if (now > target + kMaxLag) {
            pacingStart_ = now - std::chrono::duration_cast<Clock::duration>(machineTime);
            return;
        }
        if (target > now) std::this_thread::sleep_until(target);
    }

    // One line, rewritten in place; spaces rather than an erase sequence, which not
    // every terminal knows.
    void Progress(std::uint64_t frame)
    {
        const auto now = Clock::now();
        if (now - wallStart_ < kProgressDelay || now - lastProgress_ < kProgressInterval) return;
        lastProgress_ = now;
        char line[96];
        int length = 0;
        if (options_.frames)
            length = std::snprintf(line, sizeof line, "quenz: recording frame %" PRIu64 " of %" PRIu64, frame,
                                   *options_.frames);
        else
            length = std::snprintf(line, sizeof line, "quenz: recording frame %" PRIu64, frame);
        length = std::clamp(length, 0, static_cast<int>(sizeof line) - 1);
        *console_.err << '\r' << std::string_view(line, static_cast<std::size_t>(length))
                      << std::string(static_cast<std::size_t>(std::max(progressWidth_ - length, 0)), ' ') << std::flush;
        progressWidth_ = std::max(progressWidth_, length);
    }

    const Options& options_;
    Console console_;
    Screen* screen_ = nullptr;
    std::vector<KeyAt> keys_;
    std::size_t nextKey_ = 0;
    std::vector<Shot> shots_;
    std::size_t nextShot_ = 0;
    OutputFile record_;
    ApngWriter apng_;
    Scaler scaler_;
    std::vector<std::uint32_t> scaled_;
    pc::Time recordTicks_ = 0;
    bool alwaysImages_ = false;
    End end_ = End::Program;
    int signal_ = 0;
    std::string failure_;
    std::uint64_t framesEnded_ = 0;
    Clock::time_point wallStart_{};
    Clock::time_point pacingStart_{};
    Clock::time_point lastProgress_{};
    int progressWidth_ = 0;  // of the progress line on the terminal; 0: none shown
};

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

std::string DefaultDirectory(const std::string& installed)
{
    return access("quenz.dat", F_OK) == 0 ? "." : installed;
}

int RunQuenz(const std::vector<std::string>& args, const Launch& launch)
{
    std::ostream& out = *launch.console.out;
    std::ostream& err = *launch.console.err;
    Options options;
    std::string error;
    if (!ParseOptions(args, &options, &error)) {
        err << error << '\n';
        return kExitUsage;
    }
    if (options.help) {
        out << UsageText();
        return 0;
    }
    if (options.version) {
        out << "quenz " << QUENZ_VERSION << '\n';
        return 0;
    }
    // Before any capture file exists, so none is left behind by a signal at start-up.
    SignalHandlers handlers;
    RunningMark running;
    const std::string dir = options.dir.empty() ? DefaultDirectory(QUENZ_DATA_DIR) : options.dir;
    if (!options.dir.empty() && !IsDirectory(options.dir)) {
        err << "quenz: --dir: not a directory: " << options.dir << '\n';
        return kExitUsage;
    }

    Host host(options, launch.console);
    if (!host.OpenOutputs(&error)) {
        err << error << '\n';
        return kExitUsage;
    }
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
    host.Prepare(*machine);
    if (const int sig = SignalHandlers::Received(); sig != 0) {
        host.StopBeforeStart(sig);
    } else {
        try {
            status = rt::Run(*machine, config, launch.entry) & kDosExitMask;
        } catch (const pc::MachineOff&) {
            // The sink switched the machine off; it knows why.
        } catch (const pc::MachineFault& e) {
            host.ClearProgress();
            err << "quenz: the machine stopped: " << e.what() << '\n';
            fault = true;
        } catch (const std::exception& e) {
            host.ClearProgress();
            err << "quenz: " << e.what() << '\n';
            fault = true;
        }
    }
    machine->SetFrameSink(nullptr);
    screen.reset();

    const bool captured = host.Finish(err);
    const End end = host.Ended();
    // Ctrl+C in the window counts as SIGINT; a signal after the program ended still
    // means the user did not wait for the text screen.
    const int sig = end == End::Signal ? host.SignalNumber() : SignalHandlers::Received();
    if (end == End::Frames) err << "quenz: stopped after " << *options.frames << " frames\n";
    const bool dump = !fault && sig == 0 && (end == End::Program || end == End::Frames || end == End::Closed);
    if (dump && machine->vga.TextMode()) PrintTextScreen(ReadTextScreen(*machine), launch.console.outTerminal, out);
    if (options.stats) PrintStats(host, *machine, err);

    if (sig != 0) return kExitSignalBase + sig;
    if (fault || !captured) return kExitUsage;
    if (end == End::Frames) return kExitStopped;
    if (end == End::Closed) return 0;
    return status;
}

int RunQuenz(const std::vector<std::string>& args, const std::function<void()>& entry, std::ostream& out,
             std::ostream& err)
{
    Launch launch;
    launch.entry = entry;
    launch.console.out = &out;
    launch.console.err = &err;
    return RunQuenz(args, launch);
}

}  // namespace host
