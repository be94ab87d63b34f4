// The ball rasteriser on the machine: the three balls of the scene's first frame drawn
// into a Mode X page, host time per drawn pixel (the "per_pixel" counter, in seconds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "demo/demo.h"
#include "fixmath/fixmath.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "render/scene.h"
#include "rotate3d/rotate3d.h"
#include "video/modex.h"

namespace {

constexpr std::int16_t Brightness = 350;

// The pixels DrawBall writes for `slot` in front of everything: the disc above row 200.
std::int64_t DiscPixels(int slot)
{
    const BallRecord& b = drawBalls[slot];
    const int r = b.radiusScale / (2 * b.eyeDist);
    const int cy = b.viewPos.y + 100;
    std::int64_t n = 0;
    for (int u = -r; u < r; ++u)
        for (int v = -r; v < r; ++v)
            if (u * u + v * v <= r * r && cy + v < 200) ++n;
    return n;
}

void SetUpFirstFrame()
{
    InitModeX();
    FixmathInit();
    BuildSquareTable();
    BuildDepthTable();
    BuildSinCos(8);
    SetUpScene();
    TransformScene(balls, camera);
    SortBalls(balls, sortedBalls);
    drawBalls = sortedBalls;
}

void BM_DrawBallFirstFrame(benchmark::State& state)
{
    pc::Machine machine;
    std::int64_t pixels = 0;
    rt::Run(machine, rt::Config{}, [&] {
        SetUpFirstFrame();
        const std::int64_t perFrame = DiscPixels(1) + DiscPixels(2) + DiscPixels(3);
        for (auto _ : state) {
            for (std::uint16_t slot = 1; slot <= 3; ++slot) DrawBall(Brightness, slot, false);
            pixels += perFrame;
        }
    });
    state.counters["per_pixel"] =
        benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["pixels"] = static_cast<double>(pixels) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DrawBallFirstFrame)->Unit(benchmark::kMicrosecond);

// Behind a page without colour 0: every disc pixel is read and left alone.
void BM_DrawBallBehindFullPage(benchmark::State& state)
{
    pc::Machine machine;
    std::int64_t pixels = 0;
    rt::Run(machine, rt::Config{}, [&] {
        SetUpFirstFrame();
        for (unsigned plane = 0; plane < 4; ++plane)
            for (std::uint32_t o = 0; o < 16000; ++o) machine.vga.PokePlane(plane, static_cast<std::uint16_t>(o), 1);
        const std::int64_t perFrame = DiscPixels(1) + DiscPixels(2) + DiscPixels(3);
        for (auto _ : state) {
            for (std::uint16_t slot = 1; slot <= 3; ++slot) DrawBall(Brightness, slot, true);
            pixels += perFrame;
        }
    });
    state.counters["per_pixel"] =
        benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrawBallBehindFullPage)->Unit(benchmark::kMicrosecond);

}  // namespace
