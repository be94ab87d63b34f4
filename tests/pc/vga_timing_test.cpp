// VGA beam timing: line and frame periods from the dot clock and CRTC totals, Input
// Status #1 at chosen beam positions, the event sequence, and re-anchoring on timing
// changes.
#include <gtest/gtest.h>

#include <string>

#include "pc/vga.h"

namespace {

using pc::Time;
using pc::TimeOfCycle;
using pc::Vga;

struct ModeClock {
    std::uint8_t mode;
    std::uint64_t hz;
    std::uint32_t dotsPerChar;
    std::uint32_t rowLines;
    std::uint32_t displayDots;
};

constexpr ModeClock kText{0x03, 28'322'000, 9, 16, 720};
constexpr ModeClock kGraphics{0x13, 25'175'000, 8, 2, 640};
constexpr std::uint64_t kLines = 449;

std::uint64_t DotsPerLine(const ModeClock& m) { return 100ull * m.dotsPerChar; }

// Time of (frame, line, dot) for a VGA whose beam started frame 0 at time 0 and whose
// timing never changed.
Time At(const ModeClock& m, std::uint64_t frame, std::uint64_t line, std::uint64_t dot = 0)
{
    return TimeOfCycle((frame * kLines + line) * DotsPerLine(m) + dot, m.hz);
}

class VgaModeTiming : public ::testing::TestWithParam<ModeClock> {
protected:
    void SetUp() override
    {
        vga.Reset(0);
        vga.SetMode(GetParam().mode, 0);
    }
    Vga vga;
};

TEST_P(VgaModeTiming, RegistersGive449LinesAt70Hz)
{
    const ModeClock m = GetParam();
    const pc::VgaTiming& t = vga.Timing();
    EXPECT_EQ(t.dotClockHz, m.hz);
    EXPECT_EQ(t.dotsPerChar, m.dotsPerChar);
    EXPECT_EQ(t.charsPerLine, 100u);
    EXPECT_EQ(t.displayChars, 80u);
    EXPECT_EQ(t.linesPerFrame, 449u);
    EXPECT_EQ(t.displayLines, 400u);
    EXPECT_EQ(t.retraceStart, 412u);
    EXPECT_EQ(t.retraceEnd, 414u);
    EXPECT_EQ(t.scanlinesPerRow, m.rowLines);
    // 31.47 kHz lines, 70.086 Hz frames.
    EXPECT_EQ(m.hz / t.DotsPerLine(), 31468u);
    EXPECT_EQ(m.hz * 1000 / (t.DotsPerLine() * t.linesPerFrame), 70086u);
}

TEST_P(VgaModeTiming, FramesAndLinesComeFromTheClockWithoutDrift)
{
    const ModeClock m = GetParam();
    EXPECT_EQ(vga.FrameStartTime(0), 0u);
    EXPECT_EQ(vga.FrameStartTime(1), At(m, 1, 0));
    EXPECT_EQ(vga.FramePeriodApprox(), At(m, 1, 0) - 1);  // the exact period is not whole
    // A day of frames: still exactly on the dot clock.
    const std::uint64_t day = 70 * 86400;
    EXPECT_EQ(vga.FrameStartTime(day), At(m, day, 0));
    const pc::BeamPosition beam = vga.BeamAt(At(m, day, 123, 45));
    EXPECT_EQ(beam.frame, day);
    EXPECT_EQ(beam.line, 123u);
    EXPECT_EQ(beam.dot, 45u);
    // One picosecond before a line begins the beam is still on the last dot of the line before.
    const pc::BeamPosition before = vga.BeamAt(At(m, 5, 0) - 1);
    EXPECT_EQ(before.frame, 4u);
    EXPECT_EQ(before.line, 448u);
    EXPECT_EQ(before.dot, DotsPerLine(m) - 1);
}

TEST_P(VgaModeTiming, EventsAlternateRetraceStartAndFrameEnd)
{
    const ModeClock m = GetParam();
    for (std::uint64_t frame = 0; frame < 2000; ++frame) {
        std::uint64_t ended = 99;
        ASSERT_EQ(vga.NextEvent(), At(m, frame, 412)) << frame;
        ASSERT_FALSE(vga.Advance(&ended));
        ASSERT_EQ(vga.NextEvent(), At(m, frame + 1, 0)) << frame;
        ASSERT_TRUE(vga.Advance(&ended));
        ASSERT_EQ(ended, frame);
    }
}

struct StatusCase {
    std::uint32_t line;
    std::int64_t dotFromDisplayEnd;  // dot relative to the first blanked dot
    std::uint8_t status;
};

TEST_P(VgaModeTiming, InputStatusFollowsTheBeam)
{
    const ModeClock m = GetParam();
    const std::int64_t end = m.displayDots;
    const std::int64_t lastDot = static_cast<std::int64_t>(DotsPerLine(m)) - 1 - end;
    const StatusCase cases[] = {
        {0, -end, 0x00},         // start of the first line
        {0, -1, 0x00},           // last displayed dot
        {0, 0, 0x01},            // horizontal blank
        {0, lastDot, 0x01},      // end of the blank
        {1, -end, 0x00},         // next line displays again
        {399, -1, 0x00},         // last displayed dot of the frame
        {399, 0, 0x01},
        {400, -end, 0x01},       // vertical blank
        {411, lastDot, 0x01},    // just before the retrace
        {412, -end, 0x09},       // retrace start
        {413, lastDot, 0x09},    // last dot of the retrace
        {414, -end, 0x01},       // after it
        {448, lastDot, 0x01},
    };
    for (std::uint64_t frame : {0ull, 3ull}) {
        for (const StatusCase& c : cases) {
            const Time t = At(m, frame, c.line, static_cast<std::uint64_t>(end + c.dotFromDisplayEnd));
            EXPECT_EQ(vga.StatusAt(t), c.status) << "frame " << frame << " line " << c.line << " dot "
                                                 << end + c.dotFromDisplayEnd;
            EXPECT_EQ(vga.ReadPort(pc::kInputStatus1Port, t), c.status);
        }
    }
}

std::string ModeName(const ::testing::TestParamInfo<ModeClock>& param)
{
    return param.param.mode == 0x03 ? "Text03" : "Graphics13";
}

// Every time in a frame, polled forwards and backwards as a program would (the status
// is remembered between polls), agrees with the beam position.
TEST_P(VgaModeTiming, PolledStatusAgreesWithTheBeamEverywhere)
{
    const ModeClock m = GetParam();
    auto expected = [&](Time t) {
        const pc::BeamPosition beam = vga.BeamAt(t);
        return static_cast<std::uint8_t>((beam.dot >= m.displayDots || beam.line >= 400 ? 0x01 : 0) |
                                         (beam.line >= 412 && beam.line < 414 ? 0x08 : 0));
    };
    const Time from = At(m, 2, 0) - 5000;
    const Time to = At(m, 3, 2);
    const Time step = 9973;  // ps, about a third of a dot
    int mismatches = 0;
    for (Time t = from; t < to; t += step) mismatches += vga.StatusAt(t) != expected(t);
    for (Time t = to; t > from; t -= step * 7) mismatches += vga.StatusAt(t) != expected(t);
    // A port access apart, as a program polls, and in steps that skip whole stretches.
    for (const Time poll : {Time{1'000'000}, Time{20'000'000}})
        for (Time t = from; t < to; t += poll) mismatches += vga.StatusAt(t) != expected(t);
    // Exactly at and just before every line's blank edge.
    for (std::uint64_t line = 0; line < kLines; ++line) {
        for (std::uint64_t dot : {0ull, m.displayDots - 1ull, 0ull + m.displayDots}) {
            const Time t = At(m, 4, line, dot);
            mismatches += vga.StatusAt(t) != expected(t);
            mismatches += vga.StatusAt(t - 1) != expected(t - 1);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, VgaModeTiming, ::testing::Values(kText, kGraphics), ModeName);

TEST(VgaTiming, ResetStartsFrameZeroAtItsTime)
{
    Vga vga;
    const Time start = 1'234'567'891;
    vga.Reset(start);
    EXPECT_EQ(vga.FrameStartTime(0), start);
    const pc::BeamPosition beam = vga.BeamAt(start);
    EXPECT_EQ(beam.frame, 0u);
    EXPECT_EQ(beam.line, 0u);
    EXPECT_EQ(beam.dot, 0u);
    EXPECT_EQ(vga.BeamAt(start + vga.FramePeriodApprox() + 1).frame, 1u);
    EXPECT_GT(vga.NextEvent(), start);
}

// A mode change keeps the beam on its line and restarts it there with the new clock.
TEST(VgaTiming, ModeSetReanchorsAtTheStartOfTheCurrentLine)
{
    Vga vga;
    vga.Reset(0);
    vga.SetMode(0x13, 0);
    const Time t = At(kGraphics, 2, 300, 555);
    std::uint64_t ended = 0;
    while (vga.NextEvent() <= t) vga.Advance(&ended);
    vga.SetMode(0x03, t);
    pc::BeamPosition beam = vga.BeamAt(t);
    EXPECT_EQ(beam.frame, 2u);
    EXPECT_EQ(beam.line, 300u);
    EXPECT_EQ(beam.dot, 0u);
    const std::uint64_t cycle = pc::CyclesAt(t, kText.hz);
    EXPECT_EQ(vga.FrameStartTime(3), TimeOfCycle(cycle + 149 * 900, kText.hz));
    beam = vga.BeamAt(TimeOfCycle(cycle + 900 + 7, kText.hz));
    EXPECT_EQ(beam.line, 301u);
    EXPECT_EQ(beam.dot, 7u);
    // The pending retrace of frame 2 comes on the new clock.
    EXPECT_EQ(vga.NextEvent(), TimeOfCycle(cycle + 112 * 900, kText.hz));
}

TEST(VgaTiming, RewritingATimingRegisterLeavesTheBeamAlone)
{
    Vga vga;
    vga.Reset(0);
    const Time t = At(kText, 0, 10, 100);
    vga.WritePort(pc::kCrtcIndexPort, 0x11, t);
    vga.WritePort(pc::kCrtcDataPort, 0x8E, t);  // the value it already holds
    vga.WritePort(pc::kMiscWritePort, 0x67, t);
    EXPECT_EQ(vga.BeamAt(t).dot, 100u);
    EXPECT_EQ(vga.FrameStartTime(1), At(kText, 1, 0));
}

TEST(VgaTiming, VerticalTotalNeedsTheProtectBitClear)
{
    Vga vga;
    vga.Reset(0);
    auto crtc = [&](std::uint8_t index, std::uint8_t value) {
        vga.WritePort(pc::kCrtcIndexPort, index, 0);
        vga.WritePort(pc::kCrtcDataPort, value, 0);
    };
    crtc(0x06, 0x0B);  // protected: ignored
    crtc(0x07, 0x00);  // protected: only bit 4 may change
    EXPECT_EQ(vga.Crtc(0x06), 0xBF);
    EXPECT_EQ(vga.Crtc(0x07), 0x1F & ~0x10);
    EXPECT_EQ(vga.Timing().linesPerFrame, 449u);

    crtc(0x11, 0x0E);  // unprotect
    crtc(0x07, 0x21);  // vertical total bits 8 and 9 set, everything else in bits 8/9 clear
    crtc(0x06, 0x0B);
    EXPECT_EQ(vga.Timing().linesPerFrame, 0x30Bu + 2);
    EXPECT_EQ(vga.Timing().displayLines, 0x8Fu + 1);
    EXPECT_EQ(vga.Timing().retraceStart, 0x9Cu);
}

TEST(VgaTiming, RetraceEndsWhereTheLowBitsMatch)
{
    struct Case {
        std::uint8_t end;
        std::uint32_t line;
    };
    for (const Case c : {Case{0x0E, 414}, Case{0x0D, 413}, Case{0x0C, 428}, Case{0x0B, 427}}) {
        Vga vga;
        vga.Reset(0);
        vga.WritePort(pc::kCrtcIndexPort, 0x11, 0);
        vga.WritePort(pc::kCrtcDataPort, c.end, 0);
        EXPECT_EQ(vga.Timing().retraceEnd, c.line) << int(c.end);
    }
}

// A frame too short to reach its retrace start still ends, and still takes the start
// address (at its end).
TEST(VgaTiming, FrameWithoutRetraceStillEndsAndLatches)
{
    Vga vga;
    vga.Reset(0);
    auto crtc = [&](std::uint8_t index, std::uint8_t value) {
        vga.WritePort(pc::kCrtcIndexPort, index, 0);
        vga.WritePort(pc::kCrtcDataPort, value, 0);
    };
    crtc(0x11, 0x0E);
    crtc(0x07, 0x1E);  // vertical total 0BFh: 193 lines, retrace start 412 never comes
    EXPECT_EQ(vga.Timing().linesPerFrame, 193u);
    crtc(0x0C, 0x12);
    crtc(0x0D, 0x34);
    std::uint64_t ended = 99;
    EXPECT_EQ(vga.NextEvent(), vga.FrameStartTime(1));
    EXPECT_TRUE(vga.Advance(&ended));
    EXPECT_EQ(ended, 0u);
    EXPECT_EQ(vga.LatchedStart(), 0x1234);
    EXPECT_EQ(vga.StatusAt(vga.FrameStartTime(1) + 1) & pc::kStatusVerticalRetrace, 0);
    EXPECT_TRUE(vga.Advance(&ended));
    EXPECT_EQ(ended, 1u);
}

// Shortening the frame below the beam's line ends the frame at once; both its events
// are then due.
TEST(VgaTiming, ShorterFrameThanTheBeamEndsTheFrameNow)
{
    Vga vga;
    vga.Reset(0);
    const Time t = At(kText, 0, 300);
    vga.WritePort(pc::kCrtcIndexPort, 0x11, t);
    vga.WritePort(pc::kCrtcDataPort, 0x0E, t);
    vga.WritePort(pc::kCrtcIndexPort, 0x07, t);
    vga.WritePort(pc::kCrtcDataPort, 0x1E, t);  // 193 lines
    const pc::BeamPosition beam = vga.BeamAt(t);
    EXPECT_EQ(beam.frame, 1u);
    EXPECT_EQ(beam.line, 0u);
    std::uint64_t ended = 99;
    EXPECT_LE(vga.NextEvent(), t);
    EXPECT_TRUE(vga.Advance(&ended));
    EXPECT_EQ(ended, 0u);
    EXPECT_GT(vga.NextEvent(), t);
}

}  // namespace
