// Stops inside a frame: a break on a device event stops where the event happened, as a
// straight run's event log and the frames' scans place it, and a run stopped and
// resumed, at breaks and scanline by scanline, makes the frames, the clock and the
// text of a run that never stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
    pc::Frame frame;                // kept for the frames asked for
    host::FrameInspection reading;  // and the inspector's reading of them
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
            if (k == frame->number) {
                e.frame = *frame;
                e.reading = run->Inspection()->Last();
            }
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

host::Breaks On(std::uint16_t bits, std::uint8_t entry = 7)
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

// A straight run of the bare machine (no inspector, no stops) that copies the adapter
// as it stands at each of `times` (the machine's alarm comes at the first access at or
// after one, as a stop does) and notes the page each frame scans: what a stop at the
// same machine time should show, from outside the inspector.
struct AtTimes final : pc::FrameSink {
    std::vector<pc::Time> times;
    std::size_t next = 0;
    std::uint64_t frames = 0;
    std::uint64_t keyAt = 0;
    std::vector<pc::VgaSnapshot> vga;
    std::map<std::uint64_t, std::uint16_t> scans;  // frame -> the start address it scans from
    rt::StoreWatch* stores = nullptr;             // told of every store, one at a time

    void FrameEnded(pc::Machine& m, std::uint64_t frame, const pc::FrameImage*) override
    {
        scans[frame + 1] = m.vga.LatchedStart();
        if (keyAt && frame + 1 == keyAt) m.PushKey(pc::kKeySpace);
        if (frame + 1 >= frames) m.SwitchOff();
    }
    void Alarm(pc::Machine& m) override
    {
        vga.emplace_back();
        m.vga.Snapshot(&vga.back());
        m.SetAlarm(++next < times.size() ? times[next] : pc::kNever);
    }
    // `machine`, when given, is set to the machine while it runs (for `stores`).
    void Go(const pc::Machine** machine = nullptr)
    {
        pc::Machine m;
        if (machine) *machine = &m;
        m.SetFrameSink(this);
        m.SetAlarm(times.empty() ? pc::kNever : times[0]);
        rt::Config config;
        config.directory = QUENZ_BINARY_DIR;
        rt::storeWatch = stores;
        try {
            rt::Run(m, config, [] { rt::ProgramEntry(); });
        } catch (const pc::MachineOff&) {
        }
        rt::storeWatch = nullptr;
        m.SetFrameSink(nullptr);
    }
};

// Every store into one byte of video memory (plane, offset), as a straight run that
// makes the program's stores one at a time logs them: when each was made (a mode set's
// clear: some time within its call).
struct ByteStores final : rt::StoreWatch {
    const pc::Machine* m = nullptr;
    unsigned plane = 0;
    std::uint16_t offset = 0;
    std::vector<std::pair<pc::Time, pc::Time>> stores;

    void Stored(bool text, std::uint16_t at, unsigned bytes, std::uint64_t time, const char*, std::uint32_t) override
    {
        if (text) return;
        // The planes a window byte reaches, as the registers stand for the store.
        const bool chain4 = (m->vga.Seq(pc::kSeqMemoryMode) & pc::kSeqChain4) != 0;
        if (!(m->vga.Seq(pc::kSeqMapMask) & (1u << plane))) return;
        for (unsigned i = 0; i < bytes; ++i) {
            const auto o = static_cast<std::uint16_t>(at + i);
            if (chain4 ? (o & 3u) == plane && (o >> 2) == offset : o == offset) stores.emplace_back(time, time);
        }
    }
    void ModeSet(std::uint8_t mode, std::uint64_t begun, std::uint64_t ended, const char*, std::uint32_t) override
    {
        if (!(mode & 0x80) && (mode & 0x7F) == 0x13) stores.emplace_back(begun, ended);
    }
};

// The boxes around each ramp's pixels in page `page` (the pictures use none of the
// ramps' entries: every such pixel is a ball's), in ramp order.
std::vector<host::PageRect> BallsIn(const pc::VgaSnapshot& vga, std::uint16_t page)
{
    std::vector<host::PageRect> boxes;
    for (const std::uint8_t ramp : layout::BallRamps) {
        host::PageRect b{page, layout::PageWidth, layout::PageHeight, 0, 0};
        for (int y = 0; y < layout::PageHeight; ++y)
            for (int x = 0; x < layout::PageWidth; ++x) {
                const std::uint8_t v = vga.Plane(static_cast<unsigned>(x & 3),
                                                 static_cast<std::uint16_t>(page + y * layout::PageRowBytes + x / 4));
                if (v < ramp || v >= ramp + layout::BallRampLevels) continue;
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1);
                b.y1 = std::max(b.y1, y + 1);
            }
        if (b.x0 < b.x1) boxes.push_back(b);
    }
    return boxes;
}

bool SameBoxes(const std::vector<host::PageRect>& a, const std::vector<host::PageRect>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const host::PageRect& x, const host::PageRect& y) {
        return x.page == y.page && x.x0 == y.x0 && x.y0 == y.y0 && x.x1 == y.x1 && x.y1 == y.y1;
    });
}

std::string Hex4(std::uint16_t v)
{
    char w[8];
    std::snprintf(w, sizeof w, "%04Xh", v);
    return w;
}

// What the inspector showed at a stop, kept to be set against the straight runs.
struct AtStop {
    host::StopPoint stop;
    host::FrameInspection f;
    pc::VgaSnapshot vga;
    pc::Frame shown;
    std::vector<host::PixelReading> column;  // the page on screen's pixels at x = 17, or the cells of column 3
    std::string onScreen, memory;
};

// Scanline steps through `frames`, the inspector's panels kept at every 37th line; then
// each is set against a straight run's adapter at the same machine time, the straight
// frames (as the beam scanned them) and the straight readings of the frames' ends.
void ExpectEveryPanelAsItStands(bool credits, const std::vector<std::uint64_t>& frames)
{
    std::vector<std::uint64_t> keep;
    for (const std::uint64_t n : frames) keep.insert(keep.end(), {n - 1, n});
    const std::uint64_t total = frames.back() + 2;
    const Record straight = Go(credits, total, [](host::Run&, std::uint64_t) {}, {}, keep);
    std::vector<AtStop> kept;
    const Record stepped = Go(
        credits, total,
        [&](host::Run& run, std::uint64_t n) {
            if (std::count(frames.begin(), frames.end(), n)) run.StopAtNextLine();
        },
        [&](host::Run& run, const pc::Frame&) {
            const host::StopPoint& s = *run.Stopped();
            if (std::count(frames.begin(), frames.end(), s.frame)) run.StopAtNextLine();
            if (s.beam.line % 37 != 0) return;
            const host::Inspector& in = *run.Inspection();
            AtStop a{s, in.Last(), in.Vga(), in.Shown(), {}, {}, {}};
            if (a.f.text) {
                for (int row = 0; row < pc::kTextRows; ++row) a.column.push_back(in.Cell(3, row));
            } else {
                for (int y = 0; y < layout::PageHeight; ++y) a.column.push_back(in.Pixel(true, 0, 17, y));
                a.onScreen = host::OnScreenAtStopWords(a.f);
                a.memory = host::MemoryAtStopWords(a.f);
            }
            kept.push_back(std::move(a));
        });
    ExpectSameRun(stepped, straight);
    ASSERT_EQ(kept.size(), 12 * frames.size());  // lines 37, 74, ..., 444 of each

    AtTimes bare;
    for (const AtStop& a : kept) bare.times.push_back(a.stop.now);
    bare.frames = total;
    bare.keyAt = credits ? kCreditsKey : 0;
    bare.Go();
    ASSERT_EQ(bare.vga.size(), kept.size());
    std::size_t boxed = 0, stillDrawing = 0;  // stops with balls boxed, and inside a drawing span

    for (std::size_t i = 0; i < kept.size(); ++i) {
        const AtStop& a = kept[i];
        const host::FrameInspection& f = a.f;
        const pc::VgaSnapshot& now = bare.vga[i];
        const std::uint64_t n = a.stop.frame;
        const std::uint32_t line = a.stop.beam.line;
        SCOPED_TRACE("frame " + std::to_string(n) + " line " + std::to_string(line));
        const Ended& full = straight.frames.at(n);
        const Ended& before = straight.frames.at(n - 1);
        ASSERT_TRUE(f.soFar);
        EXPECT_EQ(f.frame, n);
        EXPECT_EQ(f.now, a.stop.now);
        EXPECT_EQ(f.linesSoFar, line + 1);
        EXPECT_EQ(f.text, full.reading.text);

        // Memory, the DAC and the latch as the straight machine holds them then.
        for (unsigned p = 0; p < 4; ++p)
            for (std::uint32_t o = 0; o < pc::kPlaneSize; ++o)
                ASSERT_EQ(a.vga.Plane(p, static_cast<std::uint16_t>(o)), now.Plane(p, static_cast<std::uint16_t>(o)))
                    << "plane " << p << " offset " << o;
        for (unsigned e = 0; e < 256; ++e)
            for (unsigned c = 0; c < 3; ++c) ASSERT_EQ(f.dac[e][c], now.Dac(static_cast<std::uint8_t>(e))[c]) << e;
        EXPECT_EQ(f.shownPage, bare.scans.at(n));
        EXPECT_EQ(f.shownBefore, bare.scans.at(n - 1));
        EXPECT_EQ(f.startLatched.size(), line >= f.timing.retraceStart ? 1u : 0u);
        for (const host::BeamMark& m : f.startLatched) EXPECT_EQ(m.value, now.LatchedStart());

        // The timeline: the frame's end's marks up to the stop, nothing after it.
        auto marksSoFar = [&](const std::vector<host::BeamMark>& all) {
            std::vector<std::uint32_t> lines;
            for (const host::BeamMark& m : all)
                if (m.time <= f.now) lines.push_back(m.line);
            return lines;
        };
        auto lines = [](const std::vector<host::BeamMark>& marks) {
            std::vector<std::uint32_t> out;
            for (const host::BeamMark& m : marks) out.push_back(m.line);
            return out;
        };
        EXPECT_EQ(lines(f.startWritten), marksSoFar(full.reading.startWritten));
        EXPECT_EQ(lines(f.timerRearmed), marksSoFar(full.reading.timerRearmed));
        EXPECT_EQ(lines(f.timerRaised), marksSoFar(full.reading.timerRaised));
        // Each drawing span is the frame end's, or one still drawing ends at the stop.
        for (const host::BeamSpan& s : f.drawing) {
            EXPECT_LE(s.lastLine, line);
            EXPECT_TRUE(std::any_of(full.reading.drawing.begin(), full.reading.drawing.end(), [&](const host::BeamSpan& e) {
                return e.firstLine == s.firstLine && e.page == s.page && (s.goesOn ? s.lastLine == line : e.lastLine == s.lastLine);
            })) << s.firstLine << "-" << s.lastLine;
        }
        // The strip: this frame's lines down to the beam, the frame before's below.
        for (std::size_t l = 0; l < f.textColourByLine.size(); ++l)
            ASSERT_EQ(f.textColourByLine[l], (l <= line ? full : before).reading.textColourByLine.at(l)) << "strip line " << l;

        // What the beam read: each row with the DAC it was scanned with, from this frame
        // down to the beam and the frame before below.
        const std::uint32_t rows = f.rowsSoFar;
        EXPECT_EQ(rows, f.text ? std::min(line + 1, 400u) : std::min((line + 1) / 2, 200u));
        for (std::uint32_t row = 0; row < (f.text ? 400u : 200u); row += 7) {
            const pc::ScannedDac* got = host::DacOfRow(a.shown, row);
            const pc::ScannedDac* want = host::DacOfRow((row < rows ? full : before).frame, row);
            ASSERT_TRUE(got && want) << row;
            ASSERT_EQ(got->dac[7], want->dac[7]) << "row " << row;
            ASSERT_EQ(got->dac[layout::BallRamps[0] + 20], want->dac[layout::BallRamps[0] + 20]) << "row " << row;
        }
        if (f.text) {
            for (int row = 0; row < pc::kTextRows; ++row) {
                const host::PixelReading& c = a.column[static_cast<std::size_t>(row)];
                const auto at = static_cast<std::size_t>(row * pc::kTextColumns + 3);
                ASSERT_TRUE(c.valid);
                EXPECT_EQ(c.byte | c.attribute << 8,
                          (static_cast<std::uint32_t>(row) * 16 < rows ? full : before).frame.text.cells.at(at)) << row;
            }
            continue;
        }

        // The pages: the one on screen as the beam read it, each row naming the page it
        // was scanned from; the other as memory stands, its ball boxes those of its
        // pixels in the ramps then.
        const std::uint16_t above = bare.scans.at(n), below = bare.scans.at(n - 1);
        for (int y = 0; y < layout::PageHeight; ++y) {
            const host::PixelReading& p = a.column[static_cast<std::size_t>(y)];
            const bool drawn = static_cast<std::uint32_t>(y) < rows;
            ASSERT_TRUE(p.valid && p.scanned);
            ASSERT_EQ(p.page, drawn ? above : below) << "row " << y;
            ASSERT_EQ(p.offset, (drawn ? above : below) + y * layout::PageRowBytes + 17 / 4) << "row " << y;
            const std::size_t at = static_cast<std::size_t>(y) * layout::PageWidth + 17;
            ASSERT_EQ(p.byte, (drawn ? full : before).frame.scanned.bytes.at(at)) << "row " << y;
        }
        const std::uint16_t start = static_cast<std::uint16_t>(now.Crtc(pc::kCrtcStartHigh) << 8 | now.Crtc(pc::kCrtcStartLow));
        if (start != f.shownPage) {
            ASSERT_TRUE(f.drawnPage.has_value());
            EXPECT_EQ(*f.drawnPage, start);
        }
        const std::uint16_t other = host::PageNotShown(f);
        EXPECT_NE(other, f.shownPage);
        std::vector<host::PageRect> balls;
        for (const host::PageRect& b : f.balls)
            if (b.page == other) balls.push_back(b);
        if (f.drawnPage) {
            EXPECT_TRUE(SameBoxes(balls, BallsIn(now, other))) << balls.size() << " boxes";
            boxed += !balls.empty();
        }
        stillDrawing += std::any_of(f.drawing.begin(), f.drawing.end(), [](const host::BeamSpan& s) { return s.goesOn; });
        // The titles name the pages so.
        if (rows == 0 || rows >= 200 || above == below) {
            EXPECT_NE(a.onScreen.find(Hex4(rows == 0 ? below : above)), std::string::npos) << a.onScreen;
        } else {
            EXPECT_EQ(a.onScreen, "On screen now: " + Hex4(above) + " to line " + std::to_string(line) + ", " +
                                      Hex4(below) + " below");
        }
        EXPECT_EQ(a.memory.rfind("Page " + Hex4(other), 0), 0u) << a.memory;
        EXPECT_EQ(a.memory.find("drawn") != std::string::npos, f.drawnPage.has_value()) << a.memory;
    }
    if (!credits) {
        EXPECT_GT(boxed, frames.size());
        EXPECT_GT(stillDrawing, 0u);
    }
}

TEST(Breaks, AtAStopEveryPanelReadsTheFrameAsItStands)
{
    // In the title's fade (the DAC a step a frame) and during the balls (the pages
    // flipped, restored and drawn over), one frame of each page.
    ExpectEveryPanelAsItStands(false, {40, 301});
}

TEST(Breaks, AWriteBreakStopsAtEveryStoreIntoTheByteAStraightRunLogs)
{
    // A byte of a ball's pixel in frame 300: the BIOS's clear, the title, the restores
    // and the balls all write it.
    constexpr std::uint64_t kFrames = 310;
    const Record straight = Go(false, kFrames, [](host::Run&, std::uint64_t) {}, {}, {300});
    const host::FrameInspection& at300 = straight.frames.at(300).reading;
    ASSERT_FALSE(at300.balls.empty());
    const host::PageRect& ball = at300.balls.front();
    const int x = (ball.x0 + ball.x1) / 2, y = (ball.y0 + ball.y1) / 2;
    host::Breaks b = On(host::Breaks::kWrite);
    b.plane = static_cast<std::uint8_t>(x & 3);
    b.offset = static_cast<std::uint16_t>(ball.page + y * layout::PageRowBytes + x / 4);

    ByteStores log;
    log.plane = b.plane;
    log.offset = b.offset;
    AtTimes bare;
    bare.frames = kFrames;
    bare.stores = &log;
    bare.Go(&log.m);  // the oracle reads the registers through the machine the run makes

    // The panels read the frame the run stands in, whenever the transfer began.
    const Record stopped = Go(
        false, kFrames, [&](host::Run& run, std::uint64_t) { run.SetBreaks(b); },
        [](host::Run& run, const pc::Frame& frame) {
            EXPECT_EQ(run.Stopped()->frame, run.FramesEnded());
            EXPECT_EQ(frame.number, run.FramesEnded());
            EXPECT_EQ(run.Inspection()->Last().frame, run.FramesEnded());
        });
    ExpectSameRun(stopped, straight);
    ASSERT_GT(log.stores.size(), 100u);  // every restore of the page and the ball passing
    ASSERT_EQ(stopped.stops.size(), log.stores.size());
    std::map<pc::EventKind, std::size_t> kinds;
    for (const host::StopPoint& s : stopped.stops) ++kinds[s.event.kind];
    EXPECT_EQ(kinds[pc::EventKind::ModeSet], 1u);  // the BIOS's clear
    EXPECT_GT(kinds[pc::EventKind::WindowCopy], 50u);  // the title, then the restores
    EXPECT_GT(kinds[pc::EventKind::WindowBytes], 0u);  // the ball's columns
    for (std::size_t i = 0; i < log.stores.size(); ++i) {
        const host::StopPoint& s = stopped.stops[i];
        ASSERT_TRUE(s.write) << i;
        EXPECT_EQ(s.plane, b.plane);
        EXPECT_EQ(s.offset, b.offset);
        EXPECT_GE(s.wroteTime, log.stores[i].first) << i;
        EXPECT_LE(s.wroteTime, log.stores[i].second) << i;
        // The transport's event is logged as it ends: the stop comes then, never before.
        EXPECT_GE(s.now, s.wroteTime) << i;
        EXPECT_EQ(host::StopWords(s).rfind("stopped at the write to A000:", 0), 0u) << host::StopWords(s);
        EXPECT_NE(host::StopWords(s).find("ms into frame " + std::to_string(s.wrote.frame) + "), by "), std::string::npos)
            << host::StopWords(s);
    }
}

TEST(Breaks, AtAStopTheCreditsCellsAndStripAreTheFrameAsItStands)
{
    // The credits' raster fade rewrites the text colour between scanlines.
    ExpectEveryPanelAsItStands(true, {262});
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
