// One pass of the frame loop on the machine: flip, retrace wait, fade, background
// restore, transform, sort, three balls, angles. Host time per machine frame.
#include <benchmark/benchmark.h>

#include "demo/demo.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "video/retrace.h"

namespace {

void BM_FrameLoopFrame(benchmark::State& state)
{
    pc::Machine machine;
    rt::Config config;
    config.directory = QUENZ_BINARY_DIR;
    rt::Run(machine, config, [&] {
        StartUp();
        for (int i = 0; i < 64; ++i) RunFrame();  // past the fade
        for (auto _ : state) RunFrame();
        StopRetraceTimer();
    });
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameLoopFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
