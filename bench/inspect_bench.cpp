// What an attached inspector costs a frame: the same stretch of the balls, with images,
// with and without one reading every frame end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "host/inspector/reading.h"
#include "host/run.h"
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
        if (state.range(0) != 0) sink.inspector = std::make_unique<host::Inspector>(machine);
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
BENCHMARK(BM_InspectedRun)->ArgName("inspector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
