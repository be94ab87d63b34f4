// What an attached inspector costs a frame: the same stretch of the balls, with images,
// with and without one reading every frame end (inspector 1), and with one that keeps
// the write behind every byte as well (inspector 2); then the same through the run as
// the front ends step it and read the inspector.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/inspector/reading.h"
#include "host/run.h"
#include "host/session.h"
#include "native/runtime.h"
#include "pc/machine.h"

namespace {

constexpr std::uint64_t kFrames = 300;

class InspectedSink final : public pc::FrameSink {
public:
    std::unique_ptr<host::Inspector> inspector;
    void FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage*) override
    {
        if (inspector) benchmark::DoNotOptimize(inspector->FrameEnded(frame).balls.size());
        if (frame + 1 >= kFrames) machine.SwitchOff();
    }
};

void BM_InspectedRun(benchmark::State& state)
{
    for (auto _ : state) {
        pc::Machine machine;
        InspectedSink sink;
        machine.SetFrameSink(&sink);
        machine.RequestImages(true);
        if (state.range(0) != 0) sink.inspector = std::make_unique<host::Inspector>(machine, state.range(0) == 2);
        rt::Config config;
        config.directory = QUENZ_BINARY_DIR;
        try {
            rt::Run(machine, config, rt::ProgramEntry);
        } catch (const pc::MachineOff&) {
        }
        sink.inspector.reset();
    }
    state.counters["per_frame_us"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InspectedRun)->ArgName("inspector")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same as a front end pays for it, provenance on: a run stepped a frame at a time
// with its image, and what the inspector shows read as the front ends redraw it while
// the run goes on (every kInspectorRedrawMs, one frame in 14 at 70 Hz): the adapter and
// the frame on show.
void BM_InspectedSteps(benchmark::State& state)
{
    const auto everyFrames = static_cast<std::uint64_t>(host::kInspectorRedrawMs * 70 / 1000);
    std::uint64_t read = 0;
    for (auto _ : state) {
        host::RunSetup setup;
        setup.directory = QUENZ_BINARY_DIR;
        setup.entry = [] { rt::ProgramEntry(); };
        host::Run run(std::move(setup));
        if (state.range(0) != 0) run.Inspect(true);  // a front end's always keeps the writes
        for (std::uint64_t f = 0; f < kFrames; ++f) {
            const pc::Frame* frame = run.Step(true);
            if (!frame) break;
            const host::Inspector* inspector = run.Inspection();
            if (inspector && f % everyFrames == 0) {
                read += inspector->Shown().scanned.bytes.size();
                benchmark::DoNotOptimize(inspector->Vga().Plane(0, 0));
            }
        }
    }
    benchmark::DoNotOptimize(read);
    state.counters["per_frame_us"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InspectedSteps)->ArgName("inspector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// A stop inside a frame, as a scanline step (Ctrl+L) makes it: the run stops at the
// next line's start and the inspector reads the frame as it stands (the events so far,
// the boxes from memory, the screen up to the beam). Through all 448 lines of a frame
// of the balls; the run to it is not timed.
namespace {

void BM_ScanlineStep(benchmark::State& state)
{
    constexpr std::uint64_t kFrame = 300;
    std::uint64_t stops = 0;
    for (auto _ : state) {
        state.PauseTiming();
        host::RunSetup setup;
        setup.directory = QUENZ_BINARY_DIR;
        setup.entry = [] { rt::ProgramEntry(); };
        setup.inspect = true;
        auto run = std::make_unique<host::Run>(std::move(setup));
        run->StepTo(kFrame - 1, false);
        state.ResumeTiming();
        while (true) {
            run->StopAtNextLine();
            const pc::Frame* frame = run->Step(true);
            if (!frame || !run->Stopped()) break;
            benchmark::DoNotOptimize(run->Inspection()->Last().balls.size());
            ++stops;
        }
        state.PauseTiming();
        run.reset();
        state.ResumeTiming();
    }
    state.counters["per_stop_us"] =
        benchmark::Counter(static_cast<double>(stops), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanlineStep)->Unit(benchmark::kMillisecond);

}  // namespace

// Going to frame N as the viewer's controls do it: a run from power-on, stepped
// headless to the frame before, then the frame itself with its image.
namespace {

void BM_SeekThroughTheRun(benchmark::State& state)
{
    const auto target = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t shown = 0;
    for (auto _ : state) {
        host::RunSetup setup;
        setup.directory = QUENZ_BINARY_DIR;
        setup.entry = [] { rt::ProgramEntry(); };
        host::Run run(std::move(setup));
        if (target > 0) run.StepTo(target - 1, false);
        const pc::Frame* frame = run.Step(true);
        shown = frame ? frame->number : 0;
    }
    if (shown != target) state.SkipWithError("the run did not reach the frame");
}
BENCHMARK(BM_SeekThroughTheRun)->ArgName("frame")->Arg(799)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// A go-to as the viewer gives it, through the session: paused at frame 0, then the
// frame gone to shown, with or without the inspector open (as the window's --inspect).
// The re-run goes headless and without the inspector but for the last frames.
namespace {

class GoToScreen final : public host::Screen {
public:
    GoToScreen(std::uint64_t target, bool inspect) : target_(target), inspect_(inspect) {}
    bool WantsInspection() const override { return inspect_; }
    void Show(const pc::Frame& frame) override { shown_ = frame.number; }
    host::ScreenEvent Poll(std::vector<std::uint16_t>*) override
    {
        return shown_ == target_ ? host::ScreenEvent::Close : host::ScreenEvent::None;
    }
    std::vector<host::ControlAt> TakeControls() override
    {
        if (asked_) return {};
        asked_ = true;
        return {host::ControlAt{host::Control::GoTo, target_}};
    }
    void Pace(pc::Time) override {}
    std::uint64_t Shown() const { return shown_; }

private:
    std::uint64_t target_;
    bool inspect_;
    bool asked_ = false;
    std::uint64_t shown_ = ~std::uint64_t{0};
};

void BM_ViewerGoTo(benchmark::State& state)
{
    const auto target = static_cast<std::uint64_t>(state.range(0));
    const bool inspect = state.range(1) != 0;
    std::uint64_t shown = 0;
    for (auto _ : state) {
        std::ostringstream out;
        std::ostringstream err;
        host::Launch launch;
        launch.entry = [] { rt::ProgramEntry(); };
        GoToScreen* screen = nullptr;
        launch.openScreen = [&](const host::Options&, std::string*) {
            auto s = std::make_unique<GoToScreen>(target, inspect);
            screen = s.get();
            return s;
        };
        launch.console.out = &out;
        launch.console.err = &err;
        std::vector<std::string> args = {"--dir", QUENZ_BINARY_DIR, "--paused"};
        if (inspect) args.push_back("--inspect");
        host::Session session;
        if (!session.Start(args, launch)) state.SkipWithError("the session did not start");
        session.Present();
        shown = screen ? screen->Shown() : 0;
        session.Finish();
    }
    if (shown != target) state.SkipWithError("the go-to did not show its frame");
}
BENCHMARK(BM_ViewerGoTo)
    ->ArgNames({"frame", "inspector"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
