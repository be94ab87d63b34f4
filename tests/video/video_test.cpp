// Mode X set-up, the frame wait and the retrace-locked timer on the machine.
#include <gtest/gtest.h>

#include "native/runtime.h"
#include "pc/machine.h"
#include "video/modex.h"
#include "video/retrace.h"
#include "tests/support/portlog.h"

namespace {

// The reload that 97.5 % of the model's own frame gives, in timer input clocks.
std::uint32_t ModelReload(const pc::Machine& m)
{
    const pc::VgaTiming& t = m.vga.Timing();
    // Dots in a frame divided by the dot clock give its seconds; the PIT rate turns those into
    // timer clocks.
    const double frameClocks = static_cast<double>(t.linesPerFrame) * t.DotsPerLine() * pc::kPitHz /
                               static_cast<double>(t.dotClockHz);
    return static_cast<std::uint32_t>(frameClocks * 0.975);
}

void RunFrames(int frames)
{
    for (int i = 0; i < frames; ++i) WaitRetrace();
}

TEST(ModeX, InitEntersUnchainedModeWithClearedMemory)
{
    pc::Machine m;
    // A non-zero byte is planted first; otherwise the zero read back below would prove nothing
    // about clearing.
    m.vga.PokePlane(2, 0x1234, 0x55);
    rt::Run(m, rt::Config{}, [] {
        VideoInit();
        InitModeX();
    });
    // A row is 80 bytes in each plane: 199 * 80 = 15920 and 240 * 80 = 19200.
    EXPECT_EQ(RowOffsetTable[0], 0);
    EXPECT_EQ(RowOffsetTable[199], 15920);
    EXPECT_EQ(RowOffsetTable[240], 19200);
    // Bit 3 clear turns chain-4 off; the map mask of 0x0F opens all four planes to writes.
    EXPECT_EQ(m.vga.Seq(pc::kSeqMemoryMode), 0x06);
    EXPECT_EQ(m.vga.Seq(pc::kSeqMapMask), 0x0F);
    // Doubleword addressing is off and byte mode on, so the CRTC steps through each plane one byte
    // at a time.
    EXPECT_EQ(m.vga.Crtc(pc::kCrtcUnderline), 0x00);
    EXPECT_EQ(m.vga.Crtc(pc::kCrtcModeControl), 0xE3);
    EXPECT_EQ(m.vga.Plane(2, 0x1234), 0);
    EXPECT_FALSE(m.vga.TextMode());
}

TEST(ModeX, ExitHookReturnsToTextModeOnlyForNonZeroCodes)
{
    // Code 0 stands for a body that simply returns, since Halt is called only for the others.
    for (const int code : {0, 1, 203}) {
        pc::Machine m;
        rt::Run(m, rt::Config{}, [code] {
            VideoInit();
            InitModeX();
            if (code != 0) rt::Halt(code);
        });
        EXPECT_EQ(m.vga.TextMode(), code != 0) << code;
    }
}

TEST(ModeX, SetStartAddressWritesHighThenLow)
{
    pc::Machine m;
    testlog::PortLog ports(m);
    ports.On(true);
    rt::Run(m, rt::Config{}, [] { SetStartAddress(0x4000); });
    const std::vector<testlog::PortWrite> writes = ports.Writes();
    ASSERT_EQ(writes.size(), 2u);
    // Each 16-bit write carries the register index in its low byte and the data in its high byte:
    // 0x400C puts 0x40 in register 0x0C, and 0x000D puts 0x00 in 0x0D.
    EXPECT_EQ(writes[0].value, 0x400C);
    EXPECT_EQ(writes[1].value, 0x000D);
}

// No retrace timer is started here, so the wait has to work without one. The loop that seeks the
// retrace ends only because port reads let the model's time advance.
TEST(ModeX, PolledWaitLetsARetraceInProgressPass)
{
    pc::Machine m;
    pc::Time returned = 0;
    pc::Time frameStart = 0;
    rt::Run(m, rt::Config{}, [&] {
        // Into the middle of a retrace, then wait.
        while (!(m.vga.StatusAt(m.Now()) & pc::kStatusVerticalRetrace)) m.In8(0x61);
        // Noted before the wait, while the beam is still in this frame's retrace, so frame + 1 is
        // the one the wait must reach.
        const std::uint64_t frame = m.vga.BeamAt(m.Now()).frame;
        WaitRetrace();
        returned = m.Now();
        frameStart = m.vga.FrameStartTime(frame + 1);
    });
    const pc::BeamPosition at = m.vga.BeamAt(returned);
    EXPECT_EQ(at.line, m.vga.Timing().retraceStart);
    EXPECT_GT(returned, frameStart);  // the next frame's retrace, not the current one
}

TEST(RetraceTimer, MeasuredPeriodIsNinetySevenAndAHalfPercentOfTheFrame)
{
    pc::Machine m;
    std::uint16_t reload = 0;
    rt::Run(m, rt::Config{}, [&] { reload = MeasureFramePeriod(); });
    EXPECT_NEAR(reload, ModelReload(m), 3);
}

TEST(RetraceTimer, ReloadForFixedTicksPerFrame)
{
    struct Case {
        std::uint16_t ticks;
        std::uint16_t reload;
    };
    for (const Case c : {Case{1, 16745}, Case{2, 8222}}) {
        pc::Machine m;
        std::uint16_t frames = 0;
        rt::Run(m, rt::Config{}, [&] {
            VideoInit();
            // Set before the timer starts, and put back to 0 afterwards: it is a global that later
            // tests in this process would inherit.
            ticksPerFrame = c.ticks;
            StartRetraceTimer();
            RunFrames(20);
            frames = frameCount;
            StopRetraceTimer();
            ticksPerFrame = 0;
        });
        // timerReload keeps its value after the timer stops. Two ticks do not simply halve the
        // reload: 16745 / 2 is about 8372, not 8222.
        EXPECT_EQ(timerReload, c.reload);
        EXPECT_GE(frames, 20);
    }
}

TEST(RetraceTimer, OneTickPerFrameLockedToTheRetrace)
{
    pc::Machine m;
    std::vector<pc::BeamPosition> after;
    rt::Run(m, rt::Config{}, [&] {
        VideoInit();
        StartRetraceTimer();
        for (int i = 0; i < 200; ++i) {
            WaitRetrace();
            after.push_back(m.vga.BeamAt(m.Now()));
        }
        StopRetraceTimer();
    });
    for (std::size_t i = 1; i < after.size(); ++i) {
        EXPECT_EQ(after[i].frame, after[i - 1].frame + 1);  // one count per frame, none lost
        EXPECT_EQ(after[i].line, m.vga.Timing().retraceStart);  // just after the retrace began
    }
}

TEST(RetraceTimer, TimeOfDayKeepsRunningThroughChaining)
{
    pc::Machine m;
    std::uint32_t ticks = 0;
    std::uint32_t frames = 0;
    rt::Run(m, rt::Config{}, [&] {
        VideoInit();
        StartRetraceTimer();
        const std::uint32_t before = m.bios.timeOfDay;
        RunFrames(4000);
        ticks = m.bios.timeOfDay - before;
        frames = 4000;
        StopRetraceTimer();
    });
    // The old handler runs once per 65536 reload clocks added.
    const double expected = static_cast<double>(frames) * timerReload / 65536.0;
    // With a reload of 16384, for example, 4000 frames would give 4000 * 16384 / 65536 = 1000
    // ticks.
    EXPECT_NEAR(ticks, expected, 2.0);
}

TEST(RetraceTimer, NoChainingWhenSwitchedOff)
{
    pc::Machine m;
    // Starts at 1 so that the final 0 can come only from the measurement.
    std::uint32_t ticks = 1;
    rt::Run(m, rt::Config{}, [&] {
        VideoInit();
        chainBiosTimer = false;
        StartRetraceTimer();
        const std::uint32_t before = m.bios.timeOfDay;
        RunFrames(100);
        ticks = m.bios.timeOfDay - before;
        StopRetraceTimer();
        chainBiosTimer = true;
    });
    EXPECT_EQ(ticks, 0u);
}

TEST(RetraceTimer, StopGivesTheVectorAndRateBack)
{
    pc::Machine m;
    rt::Run(m, rt::Config{}, [&] {
        VideoInit();
        StopRetraceTimer();  // not running: nothing changes
        EXPECT_EQ(m.GetVector(8), m.BiosTimerVector());
        StartRetraceTimer();
        EXPECT_NE(m.GetVector(8), m.BiosTimerVector());
        EXPECT_TRUE(retraceTimerActive);
        StopRetraceTimer();
    });
    EXPECT_EQ(m.GetVector(8), m.BiosTimerVector());
    // 65536 is the longest count of the 16-bit timer, which the BIOS uses for its 18.2 ticks a
    // second.
    EXPECT_EQ(m.pit.reload, 65536u);
    EXPECT_FALSE(retraceTimerActive);
}

TEST(RetraceTimer, AbnormalEndDoesNotLeaveTheHandlerInstalled)
{
    pc::Machine m;
    const int code = rt::Run(m, rt::Config{}, [] {
        VideoInit();
        InitModeX();
        StartRetraceTimer();
        // This request ends the run with code 203 while the timer is still going. The body has no
        // StopRetraceTimer call, so the vector has to be restored as the run ends.
        rt::GetMem(0xFFFFFF, "Test");
    });
    EXPECT_EQ(code, 203);
    EXPECT_EQ(m.GetVector(8), m.BiosTimerVector());
    EXPECT_TRUE(m.vga.TextMode());
}

}  // namespace
