// What an attached inspector costs a frame: the same stretch of the balls, with images,
// with and without one reading every frame end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "pc/inspect.h"
#include "pc/machine.h"
#include "runtime/runtime.h"

namespace {

constexpr std::uint64_t kFrames = 300;

class InspectedSink final : public pc::FrameSink {
public:
    std::unique_ptr<pc::Inspector> inspector;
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
        if (state.range(0) != 0) sink.inspector = std::make_unique<pc::Inspector>(machine);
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
