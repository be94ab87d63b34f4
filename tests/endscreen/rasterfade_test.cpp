// The raster fade, seen from the port trace and the scanned frames: the colour-7
// writes of each frame, where in the frame they land, how a key ends the fade, and the
// grey levels the scanlines show.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "endscreen/endscreen.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "seam/hw.h"
#include "tests/support/portlog.h"

namespace {

constexpr int LastFrame = 399;
constexpr std::uint32_t ScanlinesShown = 400;

// One setting of colour 7: index 7, then three equal components.
struct ColourWrite {
    std::uint8_t level;
    pc::BeamPosition first;  // the beam at the index write
    pc::BeamPosition last;   // and at the third component
    bool lastInBlank;        // Input Status #1 showed the display disabled then
};

struct FadeRun {
    // Fade frame i (from 1) -> its writes in order; the display frame it was scanned in.
    std::vector<std::vector<ColourWrite>> frames;
    std::vector<std::uint64_t> displayFrames;
    ColourWrite final{};
    int keysLeft = 0;
    std::array<std::uint8_t, 3> colour7{};
    bool wellFormed = true;  // every DAC write belongs to a setting of colour 7 to a grey
    std::uint32_t displayDots = 0;  // the dots of a line's display-enable window
};

// Calls back at the end of every display frame.
class Sink : public pc::FrameSink {
public:
    std::function<void(pc::Machine&, const testlog::PortLog&, std::uint64_t, const pc::FrameImage*)> onFrame;
    const testlog::PortLog* ports = nullptr;  // the fade's, while it runs
    void FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage* image) override
    {
        if (onFrame) onFrame(machine, *ports, frame, image);
    }
};

// The display frame of the fade's first write, 0 while there is none. (The fade never
// starts in frame 0: its first write follows a vertical retrace.)
std::uint64_t FirstFadeFrame(const pc::Machine& machine, const testlog::PortLog& ports)
{
    for (const testlog::PortWrite& w : ports.Writes())
        if (w.port == hw::DacData) return machine.vga.BeamAt(w.time).frame;
    return 0;
}

// Groups the DAC writes of the trace into colour settings, and those by display frame.
void Collect(const pc::Machine& machine, const testlog::PortLog& ports, FadeRun* run)
{
    const std::vector<testlog::PortWrite> trace = ports.Writes();
    run->displayDots = machine.vga.Timing().displayChars * machine.vga.Timing().dotsPerChar;
    std::vector<ColourWrite> writes;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const testlog::PortWrite& w = trace[i];
        if (w.port != hw::DacWriteIndex && w.port != hw::DacData) continue;
        if (w.port != hw::DacWriteIndex || w.value != 7 || i + 3 >= trace.size() ||
            trace[i + 1].port != hw::DacData || trace[i + 2].port != hw::DacData || trace[i + 3].port != hw::DacData ||
            trace[i + 1].value != trace[i + 2].value || trace[i + 2].value != trace[i + 3].value) {
            run->wellFormed = false;
            continue;
        }
        const pc::Time last = trace[i + 3].time;
        writes.push_back({static_cast<std::uint8_t>(trace[i + 1].value), machine.vga.BeamAt(w.time),
                          machine.vga.BeamAt(last),
                          (machine.vga.StatusAt(last) & pc::kStatusDisplayDisabled) != 0});
        i += 3;
    }
    if (writes.empty()) return;
    run->final = writes.back();
    writes.pop_back();
    for (const ColourWrite& w : writes) {
        const std::uint64_t frame = w.first.frame;
        if (run->displayFrames.empty() || run->displayFrames.back() != frame) {
            run->displayFrames.push_back(frame);
            run->frames.emplace_back();
        }
        run->frames.back().push_back(w);
    }
}

// Runs the fade on a fresh machine in text mode with colour 7 black. `setUp` runs in
// the program just before the fade; `sink` sees every display frame.
FadeRun RunFade(const std::function<void(pc::Machine&)>& before, Sink* sink = nullptr,
                const std::function<void()>& setUp = {})
{
    pc::Machine machine;
    testlog::PortLog ports(machine);
    if (sink) {
        sink->ports = &ports;
        machine.SetFrameSink(sink);
    }
    if (before) before(machine);
    FadeRun run;
    rt::Config config;
    rt::Run(machine, config, [&] {
        hw::Out8(hw::DacWriteIndex, 7);
        for (int i = 0; i < 3; ++i) hw::Out8(hw::DacData, 0);
        if (setUp) setUp();
        ports.On(true);
        RasterFade();
        ports.On(false);
        // Let the frame the fade ended in finish scanning.
        machine.AdvanceTo(machine.vga.FrameStartTime(machine.CurrentFrame() + 1) + 1);
    });
    Collect(machine, ports, &run);
    run.keysLeft = machine.bios.keys.Count();
    const std::uint8_t* dac = machine.vga.Dac(7);
    run.colour7 = {dac[0], dac[1], dac[2]};
    return run;
}

std::vector<int> Levels(const std::vector<ColourWrite>& writes)
{
    std::vector<int> levels;
    for (const ColourWrite& w : writes) levels.push_back(w.level);
    return levels;
}

// `count` writes of `level`, then `from` down to 1.
std::vector<int> Band(int count, int level, int from)
{
    std::vector<int> levels(static_cast<std::size_t>(count), level);
    for (int v = from; v >= 1; --v) levels.push_back(v);
    return levels;
}

// Frame i's writes by the three ranges of frames.
std::vector<int> ExpectedLevels(int i)
{
    if (i <= 44) return Band(0, 0, i);
    if (i <= 356) return Band(i - 44, 44, 44);
    return Band(i - 44, 44, 400 - i);
}

const FadeRun& UninterruptedFade()
{
    static const FadeRun run = RunFade({});
    return run;
}

TEST(RasterFade, FramesWithoutAKey)
{
    const FadeRun& run = UninterruptedFade();
    EXPECT_TRUE(run.wellFormed);
    ASSERT_EQ(run.frames.size(), static_cast<std::size_t>(LastFrame));
    // The documented frames, spelled out.
    EXPECT_EQ(Levels(run.frames[1 - 1]), std::vector<int>{1});
    EXPECT_EQ(Levels(run.frames[44 - 1]), Band(0, 0, 44));
    EXPECT_EQ(Levels(run.frames[45 - 1]), Band(1, 44, 44));
    EXPECT_EQ(Levels(run.frames[356 - 1]), Band(312, 44, 44));
    EXPECT_EQ(Levels(run.frames[357 - 1]), Band(313, 44, 43));
    EXPECT_EQ(Levels(run.frames[399 - 1]), Band(355, 44, 1));
    for (int i = 1; i <= LastFrame; ++i) {
        const std::vector<int> levels = Levels(run.frames[static_cast<std::size_t>(i - 1)]);
        EXPECT_EQ(levels, ExpectedLevels(i)) << "frame " << i;
        EXPECT_LE(levels.size(), 356u) << "frame " << i;
    }
    // One fade frame per display frame, with none skipped.
    for (std::size_t k = 1; k < run.displayFrames.size(); ++k)
        EXPECT_EQ(run.displayFrames[k], run.displayFrames[k - 1] + 1) << "after fade frame " << k;
    EXPECT_EQ(run.final.level, TextGrey);
    EXPECT_EQ(run.colour7, (std::array<std::uint8_t, 3>{44, 44, 44}));
}

// The k-th write of a frame comes in the horizontal blank after visible scanline k, the
// whole setting inside it, so that it shows from the next scanline down.
TEST(RasterFade, EveryWriteLandsInItsHorizontalBlank)
{
    const FadeRun& run = UninterruptedFade();
    const std::uint32_t displayDots = run.displayDots;
    for (std::size_t f = 0; f < run.frames.size(); ++f) {
        for (std::size_t k = 0; k < run.frames[f].size(); ++k) {
            SCOPED_TRACE("fade frame " + std::to_string(f + 1) + ", write " + std::to_string(k + 1));
            const ColourWrite& w = run.frames[f][k];
            ASSERT_EQ(w.first.line, k);
            ASSERT_GE(w.first.dot, displayDots);
            ASSERT_EQ(w.last.frame, w.first.frame);
            ASSERT_EQ(w.last.line, k);
            ASSERT_TRUE(w.lastInBlank);
        }
    }
}

TEST(RasterFade, KeyWaitingAtTheStartEndsAfterFrameOne)
{
    const FadeRun run = RunFade([](pc::Machine& m) { m.PushKey(pc::kKeySpace); });
    EXPECT_TRUE(run.wellFormed);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(Levels(run.frames[0]), std::vector<int>{1});
    EXPECT_EQ(run.keysLeft, 0) << "the key is taken out of the buffer";
    EXPECT_EQ(run.final.level, TextGrey);
    EXPECT_EQ(run.colour7, (std::array<std::uint8_t, 3>{44, 44, 44}));
}

// Pushes a key as the display frame of fade frame `fadeFrame` begins, so that the key
// test at that frame's end is the first to see it.
FadeRun FadeWithKeyIn(int fadeFrame, int keys = 1)
{
    Sink sink;
    std::uint64_t firstDisplayFrame = 0;
    sink.onFrame = [&](pc::Machine& machine, const testlog::PortLog& ports, std::uint64_t frame,
                       const pc::FrameImage*) {
        if (firstDisplayFrame == 0) firstDisplayFrame = FirstFadeFrame(machine, ports);
        if (firstDisplayFrame == 0) return;
        if (frame + 1 == firstDisplayFrame + static_cast<std::uint64_t>(fadeFrame - 1))
            for (int k = 0; k < keys; ++k) machine.PushKey(pc::kKeySpace);
    };
    return RunFade({}, &sink);
}

TEST(RasterFade, KeyDuringAFrameEndsTheFadeAfterIt)
{
    const FadeRun run = FadeWithKeyIn(200, 2);
    ASSERT_EQ(run.frames.size(), 200u);
    EXPECT_EQ(Levels(run.frames.back()), ExpectedLevels(200));
    EXPECT_EQ(run.keysLeft, 1) << "exactly one key is read";
    EXPECT_EQ(run.final.level, TextGrey);
    EXPECT_EQ(run.colour7, (std::array<std::uint8_t, 3>{44, 44, 44}));
}

TEST(RasterFade, KeyInTheLastFrameStaysInTheBuffer)
{
    const FadeRun run = FadeWithKeyIn(LastFrame);
    ASSERT_EQ(run.frames.size(), static_cast<std::size_t>(LastFrame));
    EXPECT_EQ(run.keysLeft, 1) << "the keyboard is not read after the last frame";
    EXPECT_EQ(run.final.level, TextGrey);
    EXPECT_EQ(run.colour7, (std::array<std::uint8_t, 3>{44, 44, 44}));
}

// The DAC's 6 bits as the scan-out widens them to 8.
std::uint32_t Grey(int level)
{
    const auto v = static_cast<std::uint32_t>((level << 2) | (level >> 4));
    return (v << 16) | (v << 8) | v;
}

// With every cell a full block in colour 7, each scanline of a scanned frame shows the
// level in force as the line began: the previous write, or what the last frame left.
// In the last frame the final setting to TextGrey comes during the line after the last
// write, and shows from the line after that.
TEST(RasterFade, ScanlinesShowTheBand)
{
    const std::vector<int> checked = {1, 2, 44, 45, 200, 356, 357, 398, 399};
    std::map<std::uint64_t, pc::FrameImage> images;  // by fade frame
    Sink sink;
    std::uint64_t firstDisplayFrame = 0;
    sink.onFrame = [&](pc::Machine& machine, const testlog::PortLog& ports, std::uint64_t frame,
                       const pc::FrameImage* image) {
        if (firstDisplayFrame == 0) firstDisplayFrame = FirstFadeFrame(machine, ports);
        if (!image || firstDisplayFrame == 0 || frame < firstDisplayFrame) return;
        const std::uint64_t fadeFrame = frame - firstDisplayFrame + 1;
        for (int i : checked)
            if (static_cast<std::uint64_t>(i) == fadeFrame) images[fadeFrame] = *image;
    };
    const FadeRun run = RunFade([](pc::Machine& m) { m.RequestImages(true); }, &sink, [] {
        constexpr std::uint8_t FullBlock = 0xDB;
        for (std::uint16_t cell = 0; cell < 80 * 25; ++cell) {
            hw::PokeText(static_cast<std::uint16_t>(cell * 2), FullBlock);
            hw::PokeText(static_cast<std::uint16_t>(cell * 2 + 1), 0x07);
        }
    });
    ASSERT_EQ(run.frames.size(), static_cast<std::size_t>(LastFrame));
    for (int i : checked) {
        SCOPED_TRACE("fade frame " + std::to_string(i));
        const auto found = images.find(static_cast<std::uint64_t>(i));
        ASSERT_NE(found, images.end());
        const pc::FrameImage& image = found->second;
        ASSERT_TRUE(image.text);
        ASSERT_EQ(image.height, static_cast<int>(ScanlinesShown));
        const std::vector<int> levels = ExpectedLevels(i);
        for (std::uint32_t line = 0; line < ScanlinesShown; ++line) {
            int level = 1;  // the last write of every frame
            if (line == 0 && i == 1) level = 0;
            if (line >= 1 && line <= levels.size()) level = levels[line - 1];
            if (i == LastFrame && line > levels.size()) level = TextGrey;
            const std::size_t row = static_cast<std::size_t>(line) * static_cast<std::size_t>(image.width);
            ASSERT_EQ(image.pixels[row], Grey(level)) << "scanline " << line;
            ASSERT_EQ(image.pixels[row + static_cast<std::size_t>(image.width) - 1], Grey(level)) << "scanline " << line;
        }
    }
}

}  // namespace
