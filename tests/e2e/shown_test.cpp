// What the inspector shows of a frame is what the display showed in it: the picture
// made from what the beam read (pixel bytes and the DAC of each row) against the frames
// of a straight run without an inspector, in the fade in, during the balls and in the
// credits; and the DAC of each scanline against the text colours the scan-out used.
// The straight run's frames are the screen: the oracle the inspector's pictures meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "host/shown.h"
#include "host/inspector/reading.h"
#include "pc/machine.h"
#include "native/runtime.h"

namespace {

struct Kept {
    pc::Frame frame;                      // with what its beam read, when inspected
    std::vector<std::uint32_t> endMemory;  // the page on show as memory stands at the frame's end
};

struct Run final : pc::FrameSink {
    std::uint64_t frames = 0;
    std::uint64_t keyAt = 0;
    bool inspect = false;
    std::set<std::uint64_t> watch;
    std::map<std::uint64_t, Kept> kept;
    std::unique_ptr<host::Inspector> inspector;

    void FrameEnded(pc::Machine& m, std::uint64_t frame, const pc::FrameImage*) override
    {
        if (inspector) inspector->FrameEnded(frame);
        if (watch.count(frame) && m.vga.LastFrame().number == frame) {
            Kept& k = kept[frame];
            k.frame = m.vga.LastFrame();
            if (inspector && !k.frame.image.text) {
                inspector->TakeSnapshot();
                host::PageImage(inspector->Vga(), inspector->Last().shownPage, &k.endMemory);
            }
        }
        if (frame + 1 == keyAt) m.PushKey(pc::kKeySpace);
        if (frame + 1 >= frames) m.SwitchOff();
    }

    void Go()
    {
        pc::Machine m;
        m.SetFrameSink(this);
        m.RequestImages(true);
        if (inspect) inspector = std::make_unique<host::Inspector>(m);
        rt::Config config;
        config.directory = QUENZ_BINARY_DIR;
        try {
            rt::Run(m, config, [] { rt::ProgramEntry(); });
        } catch (const pc::MachineOff&) {
        }
        inspector.reset();
        m.SetFrameSink(nullptr);
    }
};

std::map<std::uint64_t, Kept> Watch(bool inspect, std::uint64_t frames, std::uint64_t keyAt,
                                    const std::set<std::uint64_t>& watch)
{
    Run run;
    run.frames = frames;
    run.keyAt = keyAt;
    run.inspect = inspect;
    run.watch = watch;
    run.Go();
    return run.kept;
}

std::size_t Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return n;
}

TEST(Shown, ThePageOnShowIsTheScreenInTheFadeAndDuringTheBalls)
{
    const std::set<std::uint64_t> watch{16, 32, 48, 64, 300, 795};
    const auto inspected = Watch(true, 800, 0, watch);
    const auto straight = Watch(false, 800, 0, watch);
    std::size_t endMemoryDiffers = 0;
    for (const std::uint64_t f : watch) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(inspected.count(f) && straight.count(f));
        const pc::Frame& frame = inspected.at(f).frame;
        ASSERT_TRUE(host::HasScan(frame));
        std::vector<std::uint32_t> shown;
        ASSERT_TRUE(host::ScannedImage(frame, &shown));
        EXPECT_EQ(Differing(shown, straight.at(f).frame.image.pixels), 0u);
        std::vector<std::uint32_t> planes;
        ASSERT_TRUE(host::ScannedPlanesImage(frame, &planes));
        // Pixel (x, y) is plane x mod 4's byte x div 4 of the row.
        for (const auto& [x, y] : {std::pair{0, 0}, {1, 60}, {7, 120}, {319, 199}})
            EXPECT_EQ(planes[static_cast<std::size_t>(y * 320 + (x % 4) * 80 + x / 4)], shown[static_cast<std::size_t>(y * 320 + x)]);
        if (Differing(inspected.at(f).endMemory, straight.at(f).frame.image.pixels) > 0) ++endMemoryDiffers;
    }
    // Read at the frame's end, as before, the page on show is not what was on screen:
    // the fade has moved on, the balls' band is being restored.
    EXPECT_GE(endMemoryDiffers, 3u);
    // A frame of a straight run kept no scan: nothing to show as scanned.
    EXPECT_FALSE(host::HasScan(straight.at(300).frame));
}

TEST(Shown, TheCreditsAsScannedAndEachScanlinesDac)
{
    // The key ends the title; the credits' raster fade rewrites DAC entry 7 line by line.
    const std::set<std::uint64_t> watch{230, 250, 270};
    const auto inspected = Watch(true, 271, 150, watch);
    const auto straight = Watch(false, 271, 150, watch);
    for (const std::uint64_t f : watch) {
        SCOPED_TRACE(f);
        const pc::Frame& frame = inspected.at(f).frame;
        ASSERT_TRUE(frame.image.text);
        // The beam read the same cells as a straight run's screen shows.
        EXPECT_EQ(frame.text.cells, straight.at(f).frame.text.cells);
        std::set<std::uint32_t> levels;
        for (std::uint32_t line = 0; line < 400; ++line) {
            const pc::ScannedDac* dac = host::DacOfRow(frame, line);
            ASSERT_NE(dac, nullptr);
            // Attribute colour 7 is DAC entry 7 in the credits' palette.
            EXPECT_EQ(host::DacRgb(dac->dac[7 & dac->mask]), frame.text.lineColours[line][7] & 0xFFFFFF) << line;
            levels.insert(frame.text.lineColours[line][7]);
        }
        EXPECT_GT(levels.size(), 1u);  // the fade's edge is on screen
        std::vector<std::uint32_t> cells;
        EXPECT_TRUE(host::ScannedCellsImage(frame, &cells));
        EXPECT_EQ(cells.size(), 720u * 400u);
    }
}

}  // namespace
