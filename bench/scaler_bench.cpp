// The sharp scaler on whole frames, as the window draws a frame that changed
// everywhere (a palette fade) and as a recording scales every frame.
#include <benchmark/benchmark.h>

#include "host/capture/scaler.h"

namespace {

void BM_ScaleWholeFrame(benchmark::State& state)
{
    pc::FrameImage image;
    image.width = static_cast<int>(state.range(0));
    image.height = image.width == 720 ? 400 : 200;
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const int width = static_cast<int>(state.range(1));
    host::Scaler scaler;
    std::vector<std::uint32_t> out;
    for (auto _ : state) {
        scaler.Scale(image, width, width * 3 / 4, &out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ScaleWholeFrame)->Args({320, 960})->Args({720, 960})->Args({320, 1440})->Args({720, 1440})
    ->Unit(benchmark::kMicrosecond);

// The window's way at a whole multiple: output rows straight from the source rows.
void BM_ScaleWholeFrameDirect(benchmark::State& state)
{
    pc::FrameImage image;
    image.width = 320;
    image.height = 200;
    image.pixels.resize(320u * 200u);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    host::Scaler scaler;
    scaler.Resize(image.width, image.height, width, height);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (auto _ : state) {
        for (int y = 0; y < height; ++y)
            scaler.DirectRow(image.pixels.data(), y, 0, image.width,
                             out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ScaleWholeFrameDirect)->Arg(960)->Arg(1280)->Unit(benchmark::kMicrosecond);

}  // namespace
