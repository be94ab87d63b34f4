// The inspector against whole runs of the program: it leaves every frame as it was, and
// what it reads at chosen frames agrees with the machine's own record (its port writes,
// the frame images) and with what the program is known to do there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "demo/title.h"
#include "host/inspector/reading.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "support/e2e.h"
#include "video/retrace.h"

namespace {

struct Watched {
    host::FrameInspection inspection;
    pc::FrameImage image;
    std::vector<std::uint8_t> title;  // the title palette, 768 bytes, once loaded
};

// A headless run of the program to `frames`, a key at `keyAt`; frames in `watch` keep
// their inspection and image. With `inspect` false nothing is attached.
struct InspectedRun final : pc::FrameSink {
    std::uint64_t frames = 0;
    std::uint64_t keyAt = 0;
    bool inspect = true;
    std::set<std::uint64_t> watch;
    std::vector<std::uint64_t> hashes;
    std::map<std::uint64_t, Watched> seen;
    std::unique_ptr<host::Inspector> inspector;
    bool traceOn = false;
    std::vector<pc::DeviceEvent> trace;  // the port writes of the frames ended

    void FrameEnded(pc::Machine& m, std::uint64_t frame, const pc::FrameImage* image) override
    {
        hashes.push_back(image ? e2e::HashPixels(image->pixels) : 0);
        if (inspector) {
            const host::FrameInspection& f = inspector->FrameEnded(frame);
            if (traceOn)
                for (const pc::DeviceEvent& e : inspector->Events().Ended().events)
                    if (e.kind == pc::EventKind::PortWrite) trace.push_back(e);
            if (watch.count(frame)) {
                Watched& w = seen[frame];
                w.inspection = f;
                if (image) w.image = *image;
                if (titlePalette) w.title.assign(titlePalette, titlePalette + 768);
            }
        }
        if (frame + 1 == keyAt) m.PushKey(pc::kKeySpace);
        if (frame + 1 >= frames) m.SwitchOff();
    }

    void Go(const char* tail = "", bool withTrace = false)
    {
        traceOn = withTrace;
        pc::Machine m;
        m.SetFrameSink(this);
        m.RequestImages(true);
        if (inspect) inspector = std::make_unique<host::Inspector>(m);
        rt::Config config;
        config.directory = QUENZ_BINARY_DIR;
        config.commandTail = tail;
        try {
            rt::Run(m, config, [] { rt::ProgramEntry(); });
        } catch (const pc::MachineOff&) {
        }
        inspector.reset();
        m.SetFrameSink(nullptr);
    }
};

constexpr std::uint64_t kKeyFrame = 150;

TEST(Inspector, FramesWithItEqualFramesWithout)
{
    // Balls, the fade in, the switch to text mode and the raster fade.
    InspectedRun with;
    with.frames = 260;
    with.keyAt = kKeyFrame;
    with.Go("/d");
    InspectedRun without;
    without.frames = 260;
    without.keyAt = kKeyFrame;
    without.inspect = false;
    without.Go("/d");
    ASSERT_EQ(with.hashes.size(), 260u);
    EXPECT_EQ(with.hashes, without.hashes);
}

TEST(Inspector, PageFlipLatchedAtTheRetraceStart)
{
    InspectedRun run;
    run.frames = 104;
    run.watch = {100, 101};
    run.Go();
    const host::FrameInspection& a = run.seen[100].inspection;
    const host::FrameInspection& b = run.seen[101].inspection;
    ASSERT_EQ(a.startLatched.size(), 1u);
    // Latched as the vertical retrace begins (line 412), for the next frame.
    EXPECT_EQ(a.startLatched[0].line, a.timing.retraceStart);
    EXPECT_EQ(a.startLatched[0].dot, 0u);
    EXPECT_EQ(a.startLatched[0].value, b.shownPage);
    // The flip is written before the latch, into the page drawn in this frame.
    ASSERT_FALSE(a.startWritten.empty());
    EXPECT_LT(a.startWritten.back().time, a.startLatched[0].time);
    EXPECT_EQ(a.startWritten.back().value, a.startLatched[0].value);
    ASSERT_TRUE(a.drawnPage.has_value());
    EXPECT_EQ(*a.drawnPage, b.shownPage);
    EXPECT_NE(a.shownPage, b.shownPage);
    for (const host::FrameInspection* f : {&a, &b})
        EXPECT_TRUE(f->shownPage == layout::Pages[0] || f->shownPage == layout::Pages[1]);
    EXPECT_EQ(b.startWrites, a.startWrites + 2);  // high byte and low byte
}

TEST(Inspector, TimerFiresBeforeTheRetraceAndIsReArmedAtIt)
{
    InspectedRun run;
    run.frames = 104;
    run.watch = {100};
    run.Go();
    const host::FrameInspection& f = run.seen[100].inspection;
    ASSERT_EQ(f.timerRaised.size(), 1u);
    ASSERT_EQ(f.timerEntered.size(), 1u);
    ASSERT_EQ(f.timerRearmed.size(), 1u);
    // The reload is 97.5 % of a frame, so the interrupt comes some lines before the
    // retrace; the handler waits for it and re-arms the timer on its first line.
    EXPECT_LT(f.timerRaised[0].line, f.timing.retraceStart);
    EXPECT_GT(f.timerRaised[0].line, f.timing.displayLines - 20);
    EXPECT_GE(f.timerEntered[0].time, f.timerRaised[0].time);
    EXPECT_EQ(f.timerRearmed[0].line, f.timing.retraceStart);
    EXPECT_EQ(f.timerRearmed[0].value, timerReload);
    // The drawing starts after the re-arm and runs into the next frame.
    ASSERT_FALSE(f.drawing.empty());
    const host::BeamSpan& last = f.drawing.back();
    EXPECT_GT(last.start, f.timerRearmed[0].time);
    EXPECT_TRUE(last.endsAfter);
    // The span begun in the frame before ended before this frame's flip.
    const host::BeamSpan& first = f.drawing.front();
    EXPECT_TRUE(first.beganBefore);
    EXPECT_FALSE(first.endsAfter);
    EXPECT_LT(first.end, f.startWritten.front().time);
}

TEST(Inspector, DrawingSpanIsWhatTheMarkerShows)
{
    // With /d colour 0 goes dark red after the frame wait and black when the frame is
    // drawn: exactly the span the inspector reads from the hardware side.
    InspectedRun run;
    run.frames = 104;
    run.watch = {100};
    run.Go("/d", true);
    const host::FrameInspection& f = run.seen[100].inspection;
    ASSERT_GE(f.drawing.size(), 1u);
    const host::BeamSpan& span = f.drawing.front();
    std::vector<pc::Time> colourZero;  // times of DAC index writes of 0
    for (const pc::DeviceEvent& w : run.trace)
        if (w.port == pc::kDacWriteIndexPort && w.value == 0 && w.time < span.end + pc::Microseconds(50))
            colourZero.push_back(w.time);
    ASSERT_GE(colourZero.size(), 2u);
    EXPECT_EQ(span.start, colourZero[colourZero.size() - 2]);
    // The marker's last write (blue) comes three port writes after its index.
    EXPECT_EQ(span.end, colourZero.back() + 3 * pc::Microseconds(1));

    // Without it the span ends on the last ball column's pixels, after its plane select.
    InspectedRun plain;
    plain.frames = 104;
    plain.watch = {100};
    plain.Go("", true);
    const host::BeamSpan& drawn = plain.seen[100].inspection.drawing.front();
    pc::Time lastSelect = 0;
    for (const pc::DeviceEvent& w : plain.trace)
        if (w.port == pc::kSeqIndexPort && (w.value & 0xFF) == pc::kSeqMapMask && w.time <= drawn.end) lastSelect = w.time;
    EXPECT_GT(drawn.end, lastSelect + pc::Microseconds(2));  // the select and the read map
}

TEST(Inspector, DacFollowsTheFadeStepByStep)
{
    InspectedRun run;
    run.frames = 40;
    run.watch = {20, 21};
    run.Go();
    const Watched& a = run.seen[20];
    const Watched& b = run.seen[21];
    ASSERT_EQ(a.title.size(), 768u);
    // After n steps from black each component shows n * target / 64.
    auto steps = [&](const host::DacTable& dac) {
        for (int n = 0; n <= 64; ++n) {
            bool all = true;
            for (int i = 0; i < 768 && all; ++i)
                all = dac[static_cast<std::size_t>(i / 3)][static_cast<std::size_t>(i % 3)] == n * a.title[static_cast<std::size_t>(i)] / 64;
            if (all) return n;
        }
        return -1;
    };
    const int n = steps(a.inspection.dac);
    ASSERT_GT(n, 0);
    EXPECT_EQ(steps(b.inspection.dac), n + 1);
}

TEST(Inspector, RasterFadeStripIsWhatTheBeamScanned)
{
    InspectedRun run;
    run.frames = kKeyFrame + 120;
    run.keyAt = kKeyFrame;
    for (std::uint64_t f = kKeyFrame + 10; f < kKeyFrame + 110; f += 7) run.watch.insert(f);
    run.Go();
    int checked = 0;
    std::set<std::uint32_t> levels;
    for (const auto& [frame, w] : run.seen) {
        const host::FrameInspection& f = w.inspection;
        ASSERT_TRUE(f.text) << frame;
        ASSERT_EQ(f.textColourByLine.size(), 400u);
        ASSERT_EQ(w.image.height, 400);
        for (int line = 0; line < 400; ++line) {
            const std::uint32_t strip = f.textColourByLine[static_cast<std::size_t>(line)];
            levels.insert(strip);
            for (int x = 0; x < w.image.width; ++x) {
                const std::uint32_t p = w.image.pixels[static_cast<std::size_t>(line * w.image.width + x)];
                if (p == 0) continue;
                ASSERT_EQ(p, strip) << "frame " << frame << " line " << line << " x " << x;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 10000);
    EXPECT_GT(levels.size(), 30u);  // a gradient, not one colour
}

TEST(Inspector, BallsOutlinedInsideTheRestoredBand)
{
    InspectedRun run;
    run.frames = 104;
    run.watch = {100, 101};
    run.Go();
    const Watched& w = run.seen[100];
    const host::FrameInspection& f = w.inspection;
    ASSERT_TRUE(f.drawnPage.has_value());
    ASSERT_EQ(f.restored.size(), 2u);
    for (const host::PageRect& r : f.restored) {
        EXPECT_EQ(r.y0, 51);
        EXPECT_EQ(r.y1, 200);
        EXPECT_EQ(r.x1 - r.x0, 320);
    }
    // One box per ball, no larger than the largest disc, and the next frame shows the
    // page with the ball's ramp inside each box.
    ASSERT_EQ(f.balls.size(), 3u);
    const Watched& next = run.seen[101];
    for (std::size_t i = 0; i < f.balls.size(); ++i) {
        const host::PageRect& b = f.balls[i];
        EXPECT_EQ(b.page, *f.drawnPage);
        EXPECT_GE(b.y0, 51);
        EXPECT_LE(b.x1 - b.x0, 44);
        EXPECT_LE(b.y1 - b.y0, 44);
        EXPECT_GT(b.x1 - b.x0, 4);
        int inRamp = 0;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) {
                const std::uint32_t p = next.image.pixels[static_cast<std::size_t>(y * 320 + x)];
                for (unsigned s = 0; s < layout::BallRampLevels; ++s) {
                    const auto& c = f.dac[layout::BallRamps[i] + s];
                    const std::uint32_t rgb = static_cast<std::uint32_t>(((c[0] << 2 | c[0] >> 4) << 16) |
                                                                         ((c[1] << 2 | c[1] >> 4) << 8) | (c[2] << 2 | c[2] >> 4));
                    if (p == rgb) {
                        ++inRamp;
                        break;
                    }
                }
            }
        EXPECT_GT(inRamp, 10) << "ball " << i;
    }
}

}  // namespace
