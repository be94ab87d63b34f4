// The frame loop on the whole machine: one frame per retrace with the pages
// alternating, the fade arriving on the title palette in 64 steps, and "/d" leaving
// colour 0 black after every frame.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "demo/demo.h"
#include "demo/title.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "video/retrace.h"
#include "tests/support/portlog.h"

namespace {

using Dac = std::array<std::uint8_t, 768>;

struct Recorder : pc::FrameSink {
    std::uint64_t keyAt = 0;
    std::vector<std::uint16_t> starts;       // start address latched for the next frame
    std::vector<std::uint64_t> frameNumbers;  // frame-loop frames done at each frame end
    std::vector<Dac> dacs;
    void FrameEnded(pc::Machine& m, std::uint64_t frame, const pc::FrameImage*) override
    {
        if (retraceTimerActive) {
            starts.push_back(m.vga.LatchedStart());
            frameNumbers.push_back(frameNumber);
            Dac dac;
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c) dac[static_cast<std::size_t>(i * 3 + c)] = m.vga.Dac(static_cast<std::uint8_t>(i))[c];
            dacs.push_back(dac);
        }
        if (frame + 1 == keyAt) m.PushKey(pc::kKeySpace);
    }
};

struct LoopRun {
    Recorder recorder;
    Dac target{};
    std::vector<testlog::PortWrite> trace;
};

void RunLoop(LoopRun& run, const char* tail, std::uint64_t keyAt, bool trace = false)
{
    pc::Machine m;
    run.recorder.keyAt = keyAt;
    m.SetFrameSink(&run.recorder);
    testlog::PortLog ports(m);
    ports.On(trace);
    rt::Config config;
    config.directory = QUENZ_BINARY_DIR;
    config.commandTail = tail;
    ASSERT_EQ(rt::Run(m, config, [&] {
        StartUp();
        for (int i = 0; i < 768; ++i) run.target[static_cast<std::size_t>(i)] = titlePalette[i];
        RunFrameLoop();
        StopRetraceTimer();
    }), 0);
    run.trace = ports.Writes();
}

TEST(FrameLoop, OneFramePerRetraceWithThePagesAlternating)
{
    LoopRun run;
    RunLoop(run, "", 400);
    const auto& starts = run.recorder.starts;
    const auto& numbers = run.recorder.frameNumbers;
    ASSERT_GT(starts.size(), 300u);
    // From the first frame-loop frame on, every display frame shows the other page and
    // the loop has done exactly one more frame: none dropped, none doubled.
    std::size_t first = 0;
    while (first < numbers.size() && numbers[first] == 0) ++first;
    for (std::size_t i = first + 1; i + 1 < starts.size(); ++i) {
        EXPECT_NE(starts[i], starts[i - 1]) << "display frame " << i;
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "display frame " << i;
    }
}

TEST(FrameLoop, FadeReachesTheTitlePaletteInSixtyFourSteps)
{
    LoopRun run;
    RunLoop(run, "", 200);
    // The distinct palettes shown, in order, are the 64 steps n * t div 64.
    std::vector<Dac> steps;
    for (const Dac& dac : run.recorder.dacs)
        if (steps.empty() || dac != steps.back()) steps.push_back(dac);
    // Step 1 (63 div 64 = 0 everywhere) still looks black, as before the fade.
    std::vector<Dac> expected;
    for (int n = 1; n <= 64; ++n) {
        Dac step;
        for (std::size_t k = 0; k < step.size(); ++k) step[k] = static_cast<std::uint8_t>(n * run.target[k] / 64);
        if (expected.empty() || step != expected.back()) expected.push_back(step);
    }
    ASSERT_EQ(expected.front(), Dac{});
    ASSERT_EQ(steps.size(), expected.size());
    EXPECT_TRUE(steps == expected);
    EXPECT_EQ(run.recorder.dacs.back(), run.target);  // and stays there
}

TEST(FrameLoop, RasterMarkerLeavesColourZeroBlackAfterEveryFrame)
{
    LoopRun run;
    RunLoop(run, "/d", 200, true);
    // Follow DAC entry 0 through the port writes; at every page flip (the start of a
    // frame) it must be black, and dark red must have been shown in between.
    int index = 0;
    int component = 0;
    std::array<int, 3> colour{};
    int flips = 0;
    int redFrames = 0;
    bool redSeen = false;
    for (const testlog::PortWrite& w : run.trace) {
        if (w.port == pc::kDacWriteIndexPort) {
            index = w.value;
            component = 0;
        } else if (w.port == pc::kDacDataPort) {
            if (index == 0) colour[static_cast<std::size_t>(component)] = w.value;
            if (++component == 3) {
                component = 0;
                if (index == 0 && colour == std::array<int, 3>{30, 0, 0}) redSeen = true;
                index = (index + 1) & 0xFF;
            }
        } else if (w.port == pc::kCrtcIndexPort && w.width == 16 && (w.value & 0xFF) == pc::kCrtcStartHigh) {
            ++flips;
            EXPECT_EQ(colour, (std::array<int, 3>{0, 0, 0})) << "at flip " << flips;
            if (redSeen) ++redFrames;
            redSeen = false;
        }
    }
    EXPECT_GT(flips, 100);
    EXPECT_GE(redFrames, flips - 2);
}

}  // namespace

namespace {

struct Snapshot : pc::FrameSink {
    std::uint64_t at = 0;
    pc::FrameImage image;
    std::array<std::uint32_t, 256> colours{};
    void FrameEnded(pc::Machine& m, std::uint64_t frame, const pc::FrameImage* shown) override
    {
        if (frame + 1 == at) m.RequestImages(true);
        if (frame == at && shown) {
            image = *shown;
            for (int i = 0; i < 256; ++i) {
                const std::uint8_t* c = m.vga.Dac(static_cast<std::uint8_t>(i));
                auto x = [](std::uint8_t v) { return static_cast<std::uint32_t>((v << 2) | (v >> 4)); };
                colours[static_cast<std::size_t>(i)] = x(c[0]) << 16 | x(c[1]) << 8 | x(c[2]);
            }
            m.SwitchOff();
        }
    }
};

TEST(FrameLoop, ThreeBallsInTheirRampsOverThePicture)
{
    for (const std::uint64_t at : {150u, 300u, 450u}) {
        pc::Machine m;
        Snapshot snap;
        snap.at = at;
        m.SetFrameSink(&snap);
        rt::Config config;
        config.directory = QUENZ_BINARY_DIR;
        EXPECT_THROW(rt::Run(m, config, [] { rt::ProgramEntry(); }), pc::MachineOff);
        ASSERT_EQ(snap.image.width, 320);
        for (const int base : {16, 48, 112}) {
            int pixels = 0;
            for (const std::uint32_t p : snap.image.pixels)
                for (int s = 0; s < 32; ++s)
                    if (p == snap.colours[static_cast<std::size_t>(base + s)]) {
                        ++pixels;
                        break;
                    }
            EXPECT_GT(pixels, 40) << "ramp " << base << " at frame " << at;
        }
    }
}

}  // namespace
