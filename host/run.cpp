// A run of the program, stepped a display frame at a time. The run follows the machine
// through its frame sink, on the program's own stack: at the end of every display frame
// it hands the frame to the outputs, then hands control to the front end with the
// frame; as the front end steps it again, it pushes the keys due as the next frame
// begins, asks the VGA for images only when something will look at them, and switches
// the machine off for --frames, a signal, a closed window or a failed capture.
// Switching off throws on the program's stack only, and the fiber's body catches it.
#include "host/run.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <new>
#include <string>

#include "host/inspector/reading.h"
#include "host/signals.h"
#include "native/runtime.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr int kDosExitMask = 0xFF;  // DOS keeps the low byte of an exit code

// The one run that may live: the program's run time and module state are one for the
// whole process (native/runtime.h binds one machine for its services).
const Run* liveRun = nullptr;

pc::MachineConfig ConfigFor(const Options& options)
{
    pc::MachineConfig config;
    config.cpu = options.cpu;
    return config;
}

}  // namespace

Run::Run(RunSetup setup)
    : setup_(std::move(setup)),
      machine_(std::make_unique<pc::Machine>(ConfigFor(setup_.options))),
      fiber_([this] { Body(); })
{
    if (liveRun) throw RunRefused();
    liveRun = this;
    keys_ = setup_.options.keys;
    std::stable_sort(keys_.begin(), keys_.end(), [](const KeyAt& a, const KeyAt& b) { return a.frame < b.frame; });
    if (setup_.inspect) Inspect(true);
    machine_->SetFrameSink(this);
}

Run::~Run()
{
    SwitchOff(End::Closed);
    machine_->SetFrameSink(nullptr);
    Inspect(false);  // its log and the stamps are the machine's
    if (liveRun == this) liveRun = nullptr;
}

RunRefused::RunRefused()
    : std::logic_error("quenz: a run was made while another one lives; the program runs once at a time")
{
}

void Run::Ends(End why)
{
    end_ = why;
    if (liveRun == this) liveRun = nullptr;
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
    stepping_ = true;
    fiber_.Resume();
    stepping_ = false;
    // A line stop is for one Step: a frame that ended first leaves none behind.
    if (lineStopAt_ != pc::kNever && end_ == End::Running) {
        lineStopAt_ = pc::kNever;
        ArmAlarm();
    }
    if (end_ != End::Running) return nullptr;
    if (inspector_) inspector_->TakeSnapshot(stopped_ ? &atStop_ : nullptr, rowsAtStop_);
    return frame_;
}

const pc::Frame* Run::StepTo(std::uint64_t frame, bool wantImage)
{
    untilFrame_ = frame;
    const pc::Frame* shown = Step(wantImage, pc::kNever);
    untilFrame_ = ~std::uint64_t{0};
    return shown;
}

void Run::Inspect(bool on, bool keepWrites)
{
    if (!on) inspector_.reset();
    keepWrites = keepWrites || on;
    if (keepWrites && !stamps_ && end_ == End::Running) {
        stamps_ = std::make_unique<pc::WriteStamps>();
        machine_->SetWriteStamps(stamps_.get());
    }
    if (!keepWrites && stamps_) {
        machine_->SetWriteStamps(nullptr);
        stamps_.reset();
    }
    if (on && !inspector_ && end_ == End::Running) {
        inspector_ = std::make_unique<Inspector>(*machine_);
        inspector_->TakeSnapshot();
        WatchEvents();
    }
}

void Run::SetBreaks(const Breaks& breaks)
{
    breaks_ = breaks;
    WatchEvents();
    if (end_ == End::Running) ArmLineBreak();
}

void Run::ArmLineBreak()
{
    breakLineAt_ = pc::kNever;
    if (breaks_.on & Breaks::kLine) {
        const pc::Vga& vga = machine_->VgaState();
        const pc::Time now = machine_->Now();
        const std::uint32_t line = std::min<std::uint32_t>(breaks_.line, vga.Timing().linesPerFrame - 1);
        const std::uint64_t frame = vga.BeamAt(now).frame;
        breakLineAt_ = vga.LineStartTime(frame, line);
        // Passed, or stopped at already (a spin-wait stands still at the very time).
        if (breakLineAt_ < now || breakLineAt_ == lineBreakDone_) breakLineAt_ = vga.LineStartTime(frame + 1, line);
    }
    ArmAlarm();
}

void Run::WatchEvents()
{
    if (inspector_) inspector_->Watch(breaks_.Any() ? this : nullptr);
}

void Run::StopAtNextLine()
{
    if (end_ != End::Running) return;
    const pc::Vga& vga = machine_->VgaState();
    const pc::BeamPosition beam = vga.BeamAt(machine_->Now());
    lineStopAt_ = vga.LineStartTime(beam.frame, beam.line + 1);
    ArmAlarm();
}

void Run::Alarm(pc::Machine& machine)
{
    // Each time that has come is used up; the other stays set.
    const pc::Time now = machine.Now();
    if (now >= lineStopAt_) lineStopAt_ = pc::kNever;
    const bool lineBreak = now >= breakLineAt_;
    if (lineBreak) lineBreakDone_ = std::exchange(breakLineAt_, pc::kNever);
    ArmAlarm();
    if (stepping_) {
        stop_ = StopPoint{};
        StopHere();
    }
    if (lineBreak) ArmLineBreak();  // the next frame's
}

void Run::Seen(const pc::DeviceEvent& e)
{
    if (!stepping_) return;
    const pc::Vga& vga = machine_->VgaState();
    const bool chain4 = (vga.Seq(pc::kSeqMemoryMode) & pc::kSeqChain4) != 0;
    if (!breaks_.Matches(e, chain4)) return;
    stop_ = StopPoint{};
    stop_.atEvent = true;
    stop_.event = e;
    if (breaks_.Writes(e, chain4)) {
        // A transfer is logged as it ends: its store into the byte came at the time the
        // byte's stamp keeps.
        stop_.write = true;
        stop_.plane = breaks_.plane;
        stop_.offset = breaks_.offset;
        const pc::WriteStamps* stamps = machine_->Stamps();
        const pc::WriteStamp* kept = stamps ? &stamps->Plane(breaks_.plane, breaks_.offset) : nullptr;
        stop_.wroteTime = kept && kept->site != 0 ? kept->time : e.time;
        stop_.wrote = vga.BeamAt(stop_.wroteTime);
        stop_.wroteSince = stop_.wroteTime - std::min(stop_.wroteTime, vga.FrameStartTime(stop_.wrote.frame));
    }
    StopHere();
}

void Run::StopHere()
{
    const pc::Vga& vga = machine_->VgaState();
    stop_.now = machine_->Now();
    stop_.beam = vga.BeamAt(stop_.now);
    // The frame being scanned: a transfer logged as it ends may have begun in the one
    // before.
    stop_.frame = stop_.beam.frame;
    stop_.frameStart = vga.FrameStartTime(stop_.frame);
    if (stop_.atEvent) {
        stop_.eventFrame = vga.BeamAt(stop_.event.time).frame;
        stop_.eventSince = stop_.event.time - std::min(stop_.event.time, vga.FrameStartTime(stop_.eventFrame));
    }
    std::uint32_t rows = 0;
    const pc::Frame& soFar = machine_->vga.FrameSoFar(stop_.now, &rows);
    atStop_ = FrameAtStop(soFar, rows, vga.LastFrame());
    rowsAtStop_ = rows;
    atStop_.number = stop_.frame;
    frame_ = &atStop_;
    stopped_ = true;
    fiber_.Yield();  // the front end's turn, inside the frame
    stopped_ = false;
    frame_ = nullptr;
    if (stopping_ != End::Running) Stop(stopping_, stopSignal_);
}

std::vector<KeyAt> Run::Timeline() const
{
    std::vector<KeyAt> keys = keyLog_;
    keys.insert(keys.end(), keys_.begin() + static_cast<std::ptrdiff_t>(nextKey_), keys_.end());
    return keys;
}

void Run::Key(std::uint16_t key)
{
    typed_.push_back(key);
}

void Run::SwitchOff(End why, int signal)
{
    if (end_ != End::Running) return;
    if (!fiber_.Started()) {  // nothing ran
        signal_ = signal;
        Ends(why);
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
    frame_ = nullptr;
    Ends(end);
}

void Run::FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage* image)
{
    ++framesEnded_;
    if (setup_.outputs && !setup_.outputs->FrameEnded(machine.Now(), frame, image)) Stop(End::CaptureFailed);
    if (inspector_) inspector_->FrameEnded(frame);
    // Here too, for a front end that lets many frames go by in one step.
    if (const int sig = SignalHandlers::Received(); sig != 0) Stop(End::Signal, sig);
    if (machine.Now() >= until_ || frame >= untilFrame_ || LastAllowed(frame)) {
        const pc::Frame& last = machine.VgaState().LastFrame();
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
    // The front end's keys first, as they came before the boundary. One typed while
    // the log still has keys to come starts a new timeline here.
    if (!typed_.empty() && nextKey_ < keys_.size()) {
        newTimeline_ = {frame, keys_.size() - nextKey_};
        keys_.resize(nextKey_);
    }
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
        machine_->VgaState().FrameStartTime(frame + 1) >= until_ || frame >= untilFrame_ || LastAllowed(frame);
    // A stop may come anywhere in the frame: it shows the frame drawn up to the beam.
    const bool want = (wantImage_ && (handedOver || breaks_.Any() || lineStopAt_ != pc::kNever)) ||
                      (outputs && (outputs->WantsEveryImage() || outputs->ShotWanted(frame) ||
                                   outputs->ShotWanted(frame + 1)));
    if (want != machine_->VgaState().ImagesRequested()) machine_->RequestImages(want);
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

}  // namespace host
