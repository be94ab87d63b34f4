// The write behind each pixel, as the inspector tells it, against a straight run that
// logs every store the program makes, one access at a time (rt::StoreWatch): the same
// last write, time and source line, for every byte of both pages at frames in the fade
// and during the balls, for the screen as the beam read it, and for every text cell
// in the credits. A seek, which runs headless without the inspector, keeps them too,
// and a stop inside a frame tells those of the screen as it stands.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/inspector/reading.h"
#include "host/run.h"
#include "host/screen.h"
#include "host/session.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "support/e2e.h"

namespace {

struct Logged {
    pc::Time time = 0;
    pc::Time until = 0;  // a mode set's clear: some time in [time, until]
    std::string file;
    std::uint32_t line = 0;
};

// The last few writes of every byte, newest first.
using History = std::array<Logged, 3>;

struct Oracle final : rt::StoreWatch {
    pc::Machine* m = nullptr;
    std::vector<std::vector<History>> planes = std::vector<std::vector<History>>(4, std::vector<History>(pc::kPlaneSize));
    std::vector<History> text = std::vector<History>(pc::kTextMemorySize);

    static void Push(History& h, const Logged& w)
    {
        for (std::size_t i = h.size() - 1; i > 0; --i) h[i] = h[i - 1];
        h[0] = w;
    }
    void Stored(bool toText, std::uint16_t offset, unsigned bytes, std::uint64_t time, const char* file,
                std::uint32_t line) override
    {
        const Logged w{time, time, file, line};
        if (toText) {
            for (unsigned i = 0; i < bytes; ++i) Push(text[(offset + i) % pc::kTextMemorySize], w);
            return;
        }
        // Which planes a window byte reaches, as the registers stand for the store.
        const bool chain4 = (m->vga.Seq(pc::kSeqMemoryMode) & pc::kSeqChain4) != 0;
        const unsigned mask = m->vga.Seq(pc::kSeqMapMask) & 0x0Fu;
        for (unsigned i = 0; i < bytes; ++i) {
            const auto o = static_cast<std::uint16_t>(offset + i);
            for (unsigned p = 0; p < 4; ++p) {
                if (chain4 && (o & 3u) == p && (mask & (1u << p))) Push(planes[p][o >> 2], w);
                if (!chain4 && (mask & (1u << p))) Push(planes[p][o], w);
            }
        }
    }
    void ModeSet(std::uint8_t mode, std::uint64_t begun, std::uint64_t ended, const char* file,
                 std::uint32_t line) override
    {
        if (mode & 0x80) return;
        const Logged w{begun, ended, file, line};
        if (mode == 0x03)
            for (History& h : text) Push(h, w);
        if (mode == 0x13)
            for (auto& plane : planes)
                for (History& h : plane) Push(h, w);
    }
};

// What a frame's end left: the inspector's readings, and the oracle's of the same bytes.
struct Seen {
    std::vector<host::PixelReading> memory;  // both pages, row by row, page after page
    std::vector<host::PixelReading> screen;  // the frame on show as scanned
    std::vector<host::PixelReading> cells;   // text
    std::vector<pc::Time> rowStart;          // when each pixel row's first scanline began
    std::vector<pc::Time> rowStartBefore;    // and in the frame before
    std::uint16_t shownPage = 0;
    std::vector<std::vector<History>> planes;
    std::vector<History> text;
};

struct Run final : pc::FrameSink {
    std::uint64_t frames = 0;
    std::uint64_t keyAt = 0;
    std::set<std::uint64_t> watch;
    std::unique_ptr<host::Inspector> inspector;
    Oracle* oracle = nullptr;
    std::map<std::uint64_t, Seen> seen;

    void FrameEnded(pc::Machine& m, std::uint64_t frame, const pc::FrameImage*) override
    {
        if (inspector) inspector->FrameEnded(frame);
        if (watch.count(frame)) {
            Seen& s = seen[frame];
            for (std::uint32_t y = 0; y < layout::PageHeight; ++y) {
                const std::uint32_t line = y * m.vga.Timing().scanlinesPerRow;
                s.rowStart.push_back(m.vga.LineStartTime(frame, line));
                s.rowStartBefore.push_back(m.vga.LineStartTime(frame - 1, line));
            }
            if (inspector) {
                inspector->TakeSnapshot();
                s.shownPage = inspector->Last().shownPage;
                if (inspector->Last().text) {
                    for (int row = 0; row < pc::kTextRows; ++row)
                        for (int col = 0; col < pc::kTextColumns; ++col) s.cells.push_back(inspector->Cell(col, row));
                } else {
                    for (const std::uint16_t page : layout::Pages)
                        for (int y = 0; y < layout::PageHeight; ++y)
                            for (int x = 0; x < layout::PageWidth; ++x) s.memory.push_back(inspector->Pixel(false, page, x, y));
                    for (int y = 0; y < layout::PageHeight; ++y)
                        for (int x = 0; x < layout::PageWidth; ++x) s.screen.push_back(inspector->Pixel(true, 0, x, y));
                }
            }
            if (oracle) {
                s.planes = oracle->planes;
                s.text = oracle->text;
            }
        }
        if (frame + 1 == keyAt) m.PushKey(pc::kKeySpace);
        if (frame + 1 >= frames) m.SwitchOff();
    }

    void Go(bool inspect)
    {
        pc::Machine m;
        m.SetFrameSink(this);
        m.RequestImages(true);
        if (inspect) inspector = std::make_unique<host::Inspector>(m);
        Oracle log;
        if (!inspect) {
            log.m = &m;
            oracle = &log;
            rt::storeWatch = &log;
        }
        rt::Config config;
        config.directory = QUENZ_BINARY_DIR;
        try {
            rt::Run(m, config, [] { rt::ProgramEntry(); });
        } catch (const pc::MachineOff&) {
        }
        rt::storeWatch = nullptr;
        oracle = nullptr;
        inspector.reset();
        m.SetFrameSink(nullptr);
    }
};

std::map<std::uint64_t, Seen> Watch(bool inspect, std::uint64_t frames, std::uint64_t keyAt,
                                    const std::set<std::uint64_t>& watch)
{
    Run run;
    run.frames = frames;
    run.keyAt = keyAt;
    run.watch = watch;
    run.Go(inspect);
    return run.seen;
}

// The inspector's write is the oracle's: the same source line, at the same time (a
// mode set's clear: within its call).
::testing::AssertionResult Same(const host::ByteWrite& w, const Logged& o)
{
    if (o.file.empty()) {
        if (!w.known) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the oracle saw no write; the inspector names line " << w.site.line;
    }
    if (!w.known) return ::testing::AssertionFailure() << "the inspector knows no write; the oracle's is line " << o.line;
    if (w.site.file == nullptr || o.file != w.site.file || o.line != w.site.line || w.time < o.time || w.time > o.until)
        return ::testing::AssertionFailure() << "inspector " << (w.site.file ? w.site.file : "?") << ":" << w.site.line
                                             << " at " << w.time << ", oracle " << o.file << ":" << o.line << " at "
                                             << o.time;
    return ::testing::AssertionSuccess();
}

// Each pixel on screen has the oracle's last write before its row was scanned, at
// `scannedAt(row)`, where the oracle's history reaches back that far (nearly all).
void ExpectScreenAsScanned(const std::vector<host::PixelReading>& screen, const Seen& log,
                           const std::function<pc::Time(std::size_t)>& scannedAt)
{
    std::size_t differ = 0, checked = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const host::PixelReading& p = screen[i];
        const std::size_t row = i / layout::PageWidth;
        for (const Logged& o : log.planes[p.plane][p.offset]) {
            if (o.file.empty() || o.until < scannedAt(row)) {
                ++checked;
                if (!Same(p.write, o) && ++differ <= 3) ADD_FAILURE() << Same(p.write, o).message() << " at row " << row;
                break;
            }
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(checked, screen.size() * 99 / 100);
}

TEST(Writes, EveryByteOfBothPagesAndOfTheScreenHasTheLoggedLastWrite)
{
    // The fade in, and two frames of the balls.
    const std::set<std::uint64_t> watch{40, 300, 795};
    const auto inspected = Watch(true, 796, 0, watch);
    const auto logged = Watch(false, 796, 0, watch);
    for (const std::uint64_t f : watch) {
        SCOPED_TRACE(f);
        const Seen& in = inspected.at(f);
        const Seen& log = logged.at(f);
        ASSERT_EQ(in.memory.size(), 2u * layout::PageWidth * layout::PageHeight);
        std::size_t differ = 0;
        std::set<std::uint32_t> lines;
        for (const host::PixelReading& p : in.memory) {
            ASSERT_TRUE(p.valid);
            if (!Same(p.write, log.planes[p.plane][p.offset][0]) && ++differ <= 3)
                ADD_FAILURE() << Same(p.write, log.planes[p.plane][p.offset][0]).message() << " at " << p.offset
                              << " plane " << p.plane;
            lines.insert(p.write.site.line);
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GE(lines.size(), 2u);  // more than one call wrote the pages
        // On screen: the last write before the pixel's row was scanned.
        ExpectScreenAsScanned(in.screen, log, [&](std::size_t row) { return in.rowStart[row]; });
    }
    // During the balls a ball's pixel says which ball and how lit, and the rasteriser
    // wrote it.
    std::size_t ballPixels = 0;
    for (const host::PixelReading& p : inspected.at(795).screen) {
        if (p.ball < 0) continue;
        ++ballPixels;
        EXPECT_EQ(p.write.site.way, pc::WriteWay::Columns);
        EXPECT_EQ(p.byte, layout::BallRamps[p.ball] + p.shade);
    }
    EXPECT_GT(ballPixels, 1000u);
}

TEST(Writes, EveryTextCellOfTheCreditsHasTheLoggedLastWrite)
{
    const std::set<std::uint64_t> watch{250};
    const auto inspected = Watch(true, 251, 150, watch);
    const auto logged = Watch(false, 251, 150, watch);
    const Seen& in = inspected.at(250);
    const Seen& log = logged.at(250);
    ASSERT_EQ(in.cells.size(), static_cast<std::size_t>(pc::kTextColumns * pc::kTextRows));
    std::set<std::uint32_t> lines;
    for (const host::PixelReading& p : in.cells) {
        ASSERT_TRUE(p.valid && p.text);
        EXPECT_TRUE(Same(p.write, log.text[p.offset][0])) << p.offset;
        EXPECT_TRUE(Same(p.attributeWrite, log.text[p.offset + 1u][0])) << p.offset;
        lines.insert(p.write.site.line);
    }
    EXPECT_GE(lines.size(), 2u);  // the decoder's stores and the mode set's clear
}

// Opened at a frame, as --start or a seek goes there: headless from power-on, the
// inspector attached for the last frames only. The writes it tells are those of a run
// inspected from power-on.
class Viewer final : public host::Screen {
public:
    std::vector<host::PixelReading> memory;
    bool WantsInspection() const override { return true; }
    void Inspect(const host::Inspector& inspector) override
    {
        if (inspector.Last().frame != 300 || !memory.empty()) return;
        for (const std::uint16_t page : layout::Pages)
            for (int y = 0; y < layout::PageHeight; ++y)
                for (int x = 0; x < layout::PageWidth; ++x) memory.push_back(inspector.Pixel(false, page, x, y));
    }
    void Show(const pc::Frame&) override {}
    host::ScreenEvent Poll(std::vector<std::uint16_t>*) override { return host::ScreenEvent::None; }
    void Pace(pc::Time) override {}
};

TEST(Writes, ASeekKeepsThemOnTheWay)
{
    const auto inspected = Watch(true, 301, 0, {300});
    e2e::ScriptedSession<Viewer> run;
    ASSERT_TRUE(run.Start({"--start", "300", "--frames", "302"}));
    Viewer* const viewer = run.front;
    host::Session& session = run.session;
    session.Present();
    const std::vector<host::PixelReading> seen = viewer->memory;
    EXPECT_EQ(session.Finish(), 124) << run.err.str();
    const std::vector<host::PixelReading>& want = inspected.at(300).memory;
    ASSERT_EQ(seen.size(), want.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const host::ByteWrite& a = seen[i].write;
        const host::ByteWrite& b = want[i].write;
        differ += !(a.known && b.known && a.time == b.time && a.site.line == b.site.line);
    }
    EXPECT_EQ(differ, 0u);
}

TEST(Writes, AtAStopInsideAFrameTheScreensAreThoseTheBeamReadAboveAndBelowIt)
{
    constexpr std::uint64_t kFrame = 300;
    constexpr std::size_t kSteps = 200;  // scanlines into the frame: rows 0-99 are its own
    const auto logged = Watch(false, kFrame + 1, 0, {kFrame});
    host::RunSetup setup;
    setup.directory = QUENZ_BINARY_DIR;
    setup.entry = [] { rt::ProgramEntry(); };
    setup.inspect = true;
    host::Run run(std::move(setup));
    std::size_t steps = 0;
    std::vector<host::PixelReading> screen;
    while (run.FramesEnded() <= kFrame) {
        if (run.FramesEnded() == kFrame && steps < kSteps) run.StopAtNextLine();
        if (!run.Step(true)) break;
        if (!run.Stopped() || ++steps < kSteps) continue;
        for (int y = 0; y < layout::PageHeight; ++y)
            for (int x = 0; x < layout::PageWidth; ++x) screen.push_back(run.Inspection()->Pixel(true, 0, x, y));
    }
    ASSERT_EQ(screen.size(), static_cast<std::size_t>(layout::PageWidth * layout::PageHeight));
    const Seen& log = logged.at(kFrame);
    // Row r shows what its scan read: in this frame above the beam, in the frame before
    // below it.
    ExpectScreenAsScanned(screen, log,
                          [&](std::size_t row) { return row < kSteps / 2 ? log.rowStart[row] : log.rowStartBefore[row]; });
    std::set<std::uint16_t> pages;
    for (const host::PixelReading& p : screen) pages.insert(p.page);
    EXPECT_EQ(pages.size(), 2u);  // the page this frame scans above, the one before's below
}

}  // namespace
