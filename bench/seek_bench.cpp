// A seek is a re-run from power-on: the whole program, headless and without images, to
// the start of display frame N, with the keys typed so far. Host time per seek.
//   no keys:          the balls all the way
//   a key at N - 300: the balls, then the credits and their raster fade from there
#include <benchmark/benchmark.h>

#include <cstdint>

#include "native/runtime.h"
#include "pc/machine.h"

namespace {

constexpr std::uint16_t kSpace = 0x3920;
constexpr std::uint64_t kCreditsFrames = 300;

// Switches the machine off as frame `target` begins; pushes the key as frame `keyFrame`
// begins.
class SeekSink final : public pc::FrameSink {
public:
    SeekSink(std::uint64_t target, std::uint64_t keyFrame) : target_(target), keyFrame_(keyFrame) {}
    void FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage*) override
    {
        const std::uint64_t next = frame + 1;
        if (next >= target_) machine.SwitchOff();
        if (next == keyFrame_) machine.PushKey(kSpace);
    }

private:
    std::uint64_t target_;
    std::uint64_t keyFrame_;
};

std::uint64_t SeekOnce(std::uint64_t target, std::uint64_t keyFrame)
{
    pc::Machine machine;
    SeekSink sink(target, keyFrame);
    machine.SetFrameSink(&sink);
    rt::Config config;
    config.directory = QUENZ_BINARY_DIR;
    try {
        rt::Run(machine, config, rt::ProgramEntry);
    } catch (const pc::MachineOff&) {
    }
    return machine.CurrentFrame();
}

void BM_Seek(benchmark::State& state)
{
    const auto target = static_cast<std::uint64_t>(state.range(0));
    const bool key = state.range(1) != 0;
    const std::uint64_t keyFrame = key ? target - kCreditsFrames : ~std::uint64_t{0};
    std::uint64_t reached = 0;
    for (auto _ : state) reached = SeekOnce(target, keyFrame);
    if (reached != target) state.SkipWithError("the run did not reach the frame");
}
BENCHMARK(BM_Seek)
    ->ArgNames({"frame", "key"})
    ->Args({800, 0})
    ->Args({800, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
