// Stops inside a frame: a break on a device event stops where the event happened, as a
// straight run's event log and the frames' scans place it, and a run stopped and
// resumed, at breaks and scanline by scanline, makes the frames, the clock and the
// text of a run that never stopped.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/breaks.h"
#include "host/inspector/reading.h"
#include "host/run.h"
#include "host/session.h"
#include "host/shown.h"
#include "native/runtime.h"
#include "pc/bios.h"
#include "support/e2e.h"

namespace {

constexpr std::uint64_t kCreditsKey = 150;  // the key that ends the title: the credits follow

// With the key the credits follow the title; without it the balls go on.
std::unique_ptr<host::Run> MakeRun(bool credits)
{
    host::RunSetup setup;
    setup.directory = QUENZ_BINARY_DIR;
    setup.entry = [] { rt::ProgramEntry(); };
    if (credits) setup.options.keys = {{kCreditsKey, pc::kKeySpace}};
    setup.inspect = true;
    return std::make_unique<host::Run>(std::move(setup));
}

struct Ended {
    std::uint64_t hash = 0;
    pc::Time now = 0;
    pc::Frame frame;  // kept for the frames asked for
};

struct Record {
    std::map<std::uint64_t, Ended> frames;
    std::vector<host::StopPoint> stops;
    pc::TextFrame text;
};

// Runs `frames` frames. Before each Step, `before(run, framesEnded)` may set breaks or a
// line stop; each stop is recorded and `atStop` sees it.
Record Go(bool credits, std::uint64_t frames, const std::function<void(host::Run&, std::uint64_t)>& before,
          const std::function<void(host::Run&, const pc::Frame&)>& atStop = {},
          const std::vector<std::uint64_t>& keep = {})
{
    Record r;
    auto run = MakeRun(credits);
    while (run->FramesEnded() < frames) {
        before(*run, run->FramesEnded());
        const pc::Frame* frame = run->Step(true);
        if (!frame) break;
        if (const host::StopPoint* stop = run->Stopped()) {
            r.stops.push_back(*stop);
            if (atStop) atStop(*run, *frame);
            continue;
        }
        Ended& e = r.frames[frame->number];
        e.hash = e2e::HashPixels(frame->image.pixels);
        e.now = run->Now();
        for (const std::uint64_t k : keep)
            if (k == frame->number) e.frame = *frame;
    }
    r.text = run->TextScreen();
    return r;
}

void ExpectSameRun(const Record& stopped, const Record& straight)
{
    ASSERT_EQ(stopped.frames.size(), straight.frames.size());
    for (const auto& [n, e] : straight.frames) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(stopped.frames.count(n));
        EXPECT_EQ(stopped.frames.at(n).hash, e.hash);
        EXPECT_EQ(stopped.frames.at(n).now, e.now);
    }
    EXPECT_EQ(stopped.text.cells, straight.text.cells);
}

host::Breaks On(std::uint8_t bits, std::uint8_t entry = 7)
{
    host::Breaks b;
    b.on = bits;
    b.dacEntry = entry;
    return b;
}

TEST(Breaks, TheStartAddressLatchStopsWhereTheFrameLatchesIt)
{
    // The straight run's own log says where each frame latched its start address.
    std::map<std::uint64_t, std::vector<pc::DeviceEvent>> latched;
    {
        auto run = MakeRun(false);
        while (run->FramesEnded() < 120 && run->Step(false)) {
            const pc::FrameEvents& ev = run->Inspection()->Events().Ended();
            for (const pc::DeviceEvent& e : ev.events)
                if (e.kind == pc::EventKind::StartLatched) latched[ev.frame].push_back(e);
        }
    }
    const Record r = Go(false, 120, [](host::Run& run, std::uint64_t) { run.SetBreaks(On(host::Breaks::kStartLatched)); });
    std::size_t seen = 0;
    for (const host::StopPoint& s : r.stops) {
        ASSERT_TRUE(s.atEvent);
        ASSERT_EQ(s.event.kind, pc::EventKind::StartLatched);
        ASSERT_TRUE(latched.count(s.frame)) << s.frame;
        const pc::DeviceEvent& want = latched.at(s.frame).at(0);
        EXPECT_EQ(s.event.line, want.line) << s.frame;
        EXPECT_EQ(s.event.dot, want.dot) << s.frame;
        EXPECT_EQ(s.event.value, want.value) << s.frame;
        // The latch is taken as the vertical retrace begins (line 412 of 449).
        EXPECT_EQ(s.event.line, 412u);
        EXPECT_EQ(s.beam.line, 412u);
        ++seen;
    }
    std::size_t all = 0;
    for (const auto& [f, events] : latched) all += events.size();
    EXPECT_EQ(seen, all);  // every latch of the straight run, none more
    EXPECT_GE(seen, 100u);
}

TEST(Breaks, ADacWriteInTheCreditsFadeStopsOnTheScanlineTheStripShowsChanging)
{
    // Entry 7 is the credits' text colour; the raster fade rewrites it between lines.
    constexpr std::uint64_t kFrame = 262;
    const Record straight = Go(true, kFrame + 1, [](host::Run&, std::uint64_t) {}, {}, {kFrame});
    const pc::Frame& scanned = straight.frames.at(kFrame).frame;
    ASSERT_TRUE(host::HasScan(scanned));
    ASSERT_TRUE(scanned.image.text);
    auto entry7 = [&](std::uint32_t line) {
        const pc::ScannedDac* dac = host::DacOfRow(scanned, line);
        return dac ? host::DacRgb(dac->dac[7]) : ~0u;
    };
    std::size_t checked = 0, changes = 0;
    const Record r = Go(true, kFrame + 1,
                        [](host::Run& run, std::uint64_t n) { run.SetBreaks(On(n == kFrame ? host::Breaks::kDacEntry : 0)); });
    ASSERT_GT(r.stops.size(), 50u);
    std::uint32_t before = ~0u;
    for (const host::StopPoint& s : r.stops) {
        ASSERT_EQ(s.event.kind, pc::EventKind::DacEntry);
        EXPECT_EQ(s.event.index, 7u);
        EXPECT_EQ(s.frame, kFrame);
        if (s.event.line + 1 >= 400) continue;
        const std::uint32_t v = s.event.value;
        const std::uint32_t rgb = host::DacRgb({static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                                static_cast<std::uint8_t>(v)});
        // Made in the line's blank, the write shows from the next line on.
        const std::uint32_t shownFrom = s.event.dot == 0 ? s.event.line : s.event.line + 1u;
        EXPECT_EQ(entry7(shownFrom), rgb) << s.event.line;
        if (rgb != before && shownFrom > 0) {
            EXPECT_NE(entry7(shownFrom - 1), rgb) << s.event.line;
            ++changes;
        }
        before = rgb;
        ++checked;
    }
    EXPECT_GT(checked, 50u);
    EXPECT_GT(changes, 10u);
}

TEST(Breaks, StoppedAndResumedTheRunIsTheStraightRun)
{
    // Every kind of break at once, the DAC's through the start of the credits' fade,
    // stops hundreds of times; the frames, the clock and the text stay those of a run
    // that never stopped.
    constexpr std::uint64_t kFrames = 300;
    const Record straight = Go(true, kFrames, [](host::Run&, std::uint64_t) {});
    const Record stopped = Go(true, kFrames, [](host::Run& run, std::uint64_t n) {
        host::Breaks b = On(host::Breaks::kAll & ~host::Breaks::kDacEntry);
        if (n >= 240 && n < 250) b.on |= host::Breaks::kDacEntry;
        run.SetBreaks(b);
    });
    ExpectSameRun(stopped, straight);
    std::map<pc::EventKind, std::size_t> kinds;
    for (const host::StopPoint& s : stopped.stops) ++kinds[s.event.kind];
    for (const pc::EventKind k : {pc::EventKind::StartLatched, pc::EventKind::Crtc, pc::EventKind::DacEntry,
                                  pc::EventKind::IrqRaised, pc::EventKind::IrqEntered, pc::EventKind::TimerCount,
                                  pc::EventKind::ModeSet})
        EXPECT_GT(kinds[k], 0u) << static_cast<int>(k);
}

TEST(Breaks, ALineBreakStopsOnceAFrameWhereTheBeamBeginsTheLine)
{
    // Set before frame 290 begins and again while stopped at it: one stop a frame, at
    // the line's start (the program's next access after it), and the run is straight.
    constexpr std::uint64_t kFrames = 300;
    const Record straight = Go(false, kFrames, [](host::Run&, std::uint64_t) {});
    const Record stopped = Go(false, kFrames, [](host::Run& run, std::uint64_t n) {
        host::Breaks b = On(n >= 290 ? host::Breaks::kLine : 0);
        b.line = 333;
        run.SetBreaks(b);
    });
    ExpectSameRun(stopped, straight);
    ASSERT_EQ(stopped.stops.size(), 10u);
    for (std::size_t i = 0; i < stopped.stops.size(); ++i) {
        const host::StopPoint& s = stopped.stops[i];
        EXPECT_FALSE(s.atEvent);
        EXPECT_EQ(s.frame, 290 + i);
        EXPECT_EQ(s.beam.line, 333u);
        EXPECT_LT(s.beam.dot, 100u) << i;  // a few accesses into the line at most
    }
}

TEST(Breaks, TheInspectorClosedAtAStopLeavesTheRunAsItWas)
{
    // Closed while the program stands inside the log's own call, opened again later:
    // the run goes on from the stop, and the breaks with it.
    constexpr std::uint64_t kFrames = 120;
    const Record straight = Go(false, kFrames, [](host::Run&, std::uint64_t) {});
    std::size_t stops = 0;
    std::uint64_t closedAt = 0;
    const Record stopped = Go(
        false, kFrames,
        [](host::Run& run, std::uint64_t n) {
            if (n == 80) run.Inspect(true);
            run.SetBreaks(On(host::Breaks::kStartWritten | host::Breaks::kIrq0Entered));
        },
        [&](host::Run& run, const pc::Frame&) {
            if (++stops != 10) return;
            closedAt = run.Stopped()->frame;
            run.Inspect(false);
        });
    ExpectSameRun(stopped, straight);
    ASSERT_GT(stopped.stops.size(), 20u);
    EXPECT_LT(closedAt, 10u);
    // None while it was closed; from frame 80 on again.
    for (std::size_t i = 10; i < stopped.stops.size(); ++i) EXPECT_GE(stopped.stops[i].frame, 80u) << i;
}

TEST(Breaks, ScanlineStepsDrawTheFrameUpToTheBeamAndKeepTheRun)
{
    // Through frame 300 (the balls) a line at a time: each step is the next line, the
    // rows the beam has drawn are the straight run's frame, the rest its frame before,
    // dimmed.
    constexpr std::uint64_t kFrame = 300;
    const Record straight = Go(false, kFrame + 2, [](host::Run&, std::uint64_t) {}, {}, {kFrame - 1, kFrame});
    const pc::Frame& now = straight.frames.at(kFrame).frame;
    const pc::Frame& before = straight.frames.at(kFrame - 1).frame;
    ASSERT_FALSE(now.image.text);
    std::uint32_t lastLine = 0;
    std::size_t compared = 0;
    const Record stepped = Go(
        false, kFrame + 2, [](host::Run& run, std::uint64_t n) { if (n == kFrame) run.StopAtNextLine(); },
        [&](host::Run& run, const pc::Frame& frame) {
            const host::StopPoint& s = *run.Stopped();
            EXPECT_FALSE(s.atEvent);
            EXPECT_EQ(s.frame, kFrame);
            EXPECT_EQ(s.beam.line, lastLine + 1);
            lastLine = s.beam.line;
            if (s.beam.line % 37 == 0 && s.beam.line < 400) {
                // Rows begun by the line are drawn (a row is two scanlines, taken at its first).
                const std::uint32_t rows = (s.beam.line + 1) / 2;
                for (std::uint32_t y = 0; y < 200; ++y) {
                    const std::size_t at = static_cast<std::size_t>(y) * 320 + 17;
                    const std::uint32_t want = y < rows ? now.image.pixels[at] : (before.image.pixels[at] >> 2) & 0x3F3F3Fu;
                    ASSERT_EQ(frame.image.pixels[at] & 0xFFFFFF, want) << "line " << s.beam.line << " row " << y;
                }
                // The inspector's page on screen is the screen as it stands: this frame
                // down to the beam, the frame before (undimmed, as the tube holds it) below.
                const pc::Frame& shown = run.Inspection()->Shown();
                EXPECT_EQ(shown.number, run.Inspection()->Last().frame);
                std::vector<std::uint32_t> scanned;
                ASSERT_TRUE(host::ScannedImage(shown, &scanned));
                for (std::uint32_t y = 0; y < 200; ++y)
                    for (const std::size_t x : {std::size_t{17}, std::size_t{160}, std::size_t{301}}) {
                        const std::size_t at = static_cast<std::size_t>(y) * 320 + x;
                        ASSERT_EQ(scanned[at] & 0xFFFFFF, (y < rows ? now : before).image.pixels[at] & 0xFFFFFF)
                            << "line " << s.beam.line << " row " << y;
                    }
                ++compared;
            }
            run.StopAtNextLine();
        });
    EXPECT_EQ(lastLine, 448u);  // every line of the frame, then its end
    EXPECT_GE(compared, 10u);
    // Past the frame the run goes on straight: the same frames and time as before.
    ExpectSameRun(stepped, straight);
}

// The viewer's side, through the command's own loop: breaks set with the inspector's
// control, "go on" at each stop, scanline steps, a frame back from inside a frame, then
// on to the end. What the screen was shown at each frame end, and the text at the end,
// are the straight run's.
class Viewer final : public host::Screen {
public:
    struct Shown {
        std::uint64_t frame;
        std::uint64_t hash;
        bool stop;
    };
    std::vector<Shown> shown;
    std::vector<host::StopPoint> stops;
    std::vector<std::string> words;  // the state line at each stop

    bool WantsInspection() const override { return true; }
    void Show(const pc::Frame& frame) override { shown.push_back({frame.number, e2e::HashPixels(frame.image.pixels), false}); }
    host::ScreenEvent Poll(std::vector<std::uint16_t>*) override { return host::ScreenEvent::None; }
    void Pace(pc::Time) override {}
    void ShowState(const host::ViewState& state) override
    {
        if (!state.stop || (!stops.empty() && *state.stop == stops.back())) {
            if (!shown.empty() && shown.back().frame == 250 && !armed_) {
                armed_ = true;
                host::Breaks b;
                b.on = host::Breaks::kDacEntry | host::Breaks::kStartLatched;
                pending_.push_back({host::Control::SetBreaks, 0, b});
            }
            return;
        }
        shown.back().stop = true;
        stops.push_back(*state.stop);
        words.push_back(host::DescribeState(state));
        const std::size_t n = stops.size();
        if (n == 40) {
            pending_.push_back({host::Control::FrameBack});  // to the frame before the one stopped in
            pending_.push_back({host::Control::PauseResume});
        } else if (n >= 60 && n < 65) {
            // A break would stop a step earlier (in the line's blank): none while stepping.
            if (n == 60) pending_.push_back({host::Control::SetBreaks});
            pending_.push_back({host::Control::NextLine});
        } else {
            pending_.push_back({host::Control::PauseResume});
        }
    }
    std::vector<host::ControlAt> TakeControls() override { return std::exchange(pending_, {}); }

private:
    bool armed_ = false;
    std::vector<host::ControlAt> pending_;
};

TEST(Breaks, TheViewersControlsStopGoOnStepAndGoBackInsideAFrame)
{
    const Record straight = Go(true, 300, [](host::Run&, std::uint64_t) {});
    e2e::ScriptedSession<Viewer> run;
    ASSERT_TRUE(run.Start({"--key", "150", "--frames", "300"}));
    Viewer* const viewer = run.front;
    host::Session& session = run.session;
    session.Present();
    // Kept before Finish, which closes the front end.
    const std::vector<Viewer::Shown> shown = viewer->shown;
    const std::vector<host::StopPoint> stops = viewer->stops;
    const std::vector<std::string> words = viewer->words;
    EXPECT_EQ(session.Finish(), 124) << run.err.str();
    ASSERT_EQ(stops.size(), 65u);  // then no breaks: on to the end
    for (std::size_t i = 0; i < 60; ++i) EXPECT_TRUE(stops[i].atEvent) << i;
    // The scanline steps: each the line after the one before.
    for (std::size_t i = 60; i < 65; ++i) {
        EXPECT_FALSE(stops[i].atEvent) << i;
        EXPECT_EQ(stops[i].beam.line, stops[i - 1].beam.line + 1) << i;
    }
    EXPECT_NE(words[0].find("paused \u00b7 stopped at "), std::string::npos) << words[0];
    // One frame back from inside frame F shows F - 1, as a straight run shows it.
    std::size_t back = 0;
    for (std::size_t i = 0, stop = 0; i < shown.size(); ++i) {
        if (!shown[i].stop) continue;
        if (++stop == 40) back = i + 1;
    }
    ASSERT_LT(back, shown.size());
    EXPECT_EQ(shown[back].frame + 1, stops[39].frame);
    std::size_t frames = 0;
    for (const Viewer::Shown& s : shown) {
        if (s.stop) continue;
        ASSERT_TRUE(straight.frames.count(s.frame)) << s.frame;
        EXPECT_EQ(s.hash, straight.frames.at(s.frame).hash) << s.frame;
        ++frames;
    }
    EXPECT_GE(frames, 300u);
    EXPECT_EQ(session.GetRun().TextScreen().cells, straight.text.cells);
}

}  // namespace
