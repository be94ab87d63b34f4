// VGA scan-out cost: one whole frame in Mode X and in 80x25 text, rendered at the frame
// end, and a text frame whose DAC changes in every horizontal blank (the end screen's
// raster fade), which renders line by line. Also the cost of a status register poll.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "pc/vga.h"

namespace {

using pc::Time;
using pc::Vga;

// Runs the VGA's events to the end of the frame that is being scanned.
void RunFrame(Vga& vga, std::uint64_t* frames)
{
    std::uint64_t frame = 0;
    while (!vga.Advance(&frame)) {
    }
    *frames = frame;
}

void SetUpModeX(Vga& vga)
{
    vga.SetMode(0x13, 0);
    vga.WritePort(pc::kSeqIndexPort, pc::kSeqMemoryMode, 0);
    vga.WritePort(pc::kSeqDataPort, 0x06, 0);
    vga.WritePort(pc::kCrtcIndexPort, pc::kCrtcUnderline, 0);
    vga.WritePort(pc::kCrtcDataPort, 0x00, 0);
    vga.WritePort(pc::kCrtcIndexPort, pc::kCrtcModeControl, 0);
    vga.WritePort(pc::kCrtcDataPort, 0xE3, 0);
    for (unsigned p = 0; p < 4; ++p)
        for (std::uint32_t o = 0; o < pc::kPlaneSize; ++o)
            vga.PokePlane(p, static_cast<std::uint16_t>(o), static_cast<std::uint8_t>(o * 4 + p));
}

void SetUpText(Vga& vga)
{
    vga.SetMode(0x03, 0);
    for (std::uint32_t o = 0; o < 4000; o += 2) {
        vga.WriteText(o, static_cast<std::uint8_t>(o / 2));
        vga.WriteText(o + 1, static_cast<std::uint8_t>(o * 7));
    }
}

// Whole frames scanned out, one per iteration, after `setUp` filled the memory.
void ScanFrames(benchmark::State& state, void (*setUp)(Vga&))
{
    Vga vga;
    setUp(vga);
    vga.RequestImages(true, 0);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        RunFrame(vga, &frames);
        benchmark::DoNotOptimize(vga.LastImage().pixels.data());
    }
    state.counters["frames"] = static_cast<double>(frames + 1);
}

void BM_ScanoutGraphicsFrame(benchmark::State& state) { ScanFrames(state, SetUpModeX); }
BENCHMARK(BM_ScanoutGraphicsFrame)->Unit(benchmark::kMicrosecond);

// As a window runs it: between frames the front end writes a 960x720 surface, and the
// frame's buffers are no longer in the cache.
void BM_ScanoutGraphicsFrameCold(benchmark::State& state)
{
    Vga vga;
    SetUpModeX(vga);
    vga.RequestImages(true, 0);
    std::vector<std::uint32_t> surface(960u * 720u * 2u);
    std::uint64_t frames = 0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(surface.begin(), surface.end(), ++n);
        benchmark::DoNotOptimize(surface.data());
        state.ResumeTiming();
        RunFrame(vga, &frames);
        benchmark::DoNotOptimize(vga.LastImage().pixels.data());
    }
}
BENCHMARK(BM_ScanoutGraphicsFrameCold)->Unit(benchmark::kMicrosecond);

void BM_ScanoutTextFrame(benchmark::State& state) { ScanFrames(state, SetUpText); }
BENCHMARK(BM_ScanoutTextFrame)->Unit(benchmark::kMicrosecond);

// One DAC entry per visible line, written in the line's horizontal blank.
void BM_ScanoutTextRasterFade(benchmark::State& state)
{
    Vga vga;
    SetUpText(vga);
    vga.RequestImages(true, 0);
    const pc::VgaTiming& timing = vga.Timing();
    const std::uint64_t blankDot = timing.displayChars * timing.dotsPerChar + 4;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        const Time start = vga.FrameStartTime(frame);
        for (std::uint64_t line = 0; line < timing.displayLines; ++line) {
            const Time t = pc::TimeOfCycle(pc::CyclesAt(start, timing.dotClockHz) + line * timing.DotsPerLine() + blankDot,
                                           timing.dotClockHz);
            const auto level = static_cast<std::uint8_t>(line & 0x3F);
            vga.WritePort(pc::kDacWriteIndexPort, 7, t);
            vga.WritePort(pc::kDacDataPort, level, t);
            vga.WritePort(pc::kDacDataPort, level, t);
            vga.WritePort(pc::kDacDataPort, level, t);
        }
        RunFrame(vga, &frame);
        ++frame;
        benchmark::DoNotOptimize(vga.LastImage().pixels.data());
    }
}
BENCHMARK(BM_ScanoutTextRasterFade)->Unit(benchmark::kMicrosecond);

// Input Status #1 polled once per port access (1 us), through whole frames.
void BM_VgaStatusPoll(benchmark::State& state)
{
    Vga vga;
    vga.Reset(0);
    Time t = 0;
    unsigned seen = 0;
    for (auto _ : state) {
        seen += vga.StatusAt(t);
        t += pc::Microseconds(1);
    }
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_VgaStatusPoll);

}  // namespace
