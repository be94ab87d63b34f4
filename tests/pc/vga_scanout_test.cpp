// VGA scan-out: frame images in graphics and text modes, the start address latch, DAC
// changes between scanlines, blink and cursor phases, screen off, and the font.
#include <gtest/gtest.h>

#include <map>

#include "pc/font.h"
#include "pc/stamps.h"
#include "pc/vga.h"

namespace {

using pc::Time;
using pc::TimeOfCycle;
using pc::Vga;

// Drives a Vga as the machine does: events as they fall due, catch-up before changes.
class Screen {
public:
    explicit Screen(std::uint8_t mode)
    {
        vga.Reset(0);
        vga.SetMode(mode, 0);
        hz = vga.Timing().dotClockHz;
        dotsPerLine = vga.Timing().DotsPerLine();
        vga.RequestImages(true, 0);
    }

    // Time of (frame, line, dot) on the mode's clock (the timing is never changed here).
    Time At(std::uint64_t frame, std::uint64_t line, std::uint64_t dot = 0) const
    {
        return TimeOfCycle((frame * 449 + line) * dotsPerLine + dot, hz);
    }

    void RunTo(Time t)
    {
        while (vga.NextEvent() <= t) {
            std::uint64_t frame = 0;
            if (vga.Advance(&frame)) {
                images[frame] = vga.LastImage();
                frames[frame] = vga.LastFrame();
            }
        }
        if (t >= vga.RenderCheck()) vga.CatchUp(t);
        now = t;
    }
    void Out(Time t, std::uint16_t port, std::uint8_t value)
    {
        RunTo(t);
        vga.WritePort(port, value, t);
    }
    void Index(Time t, std::uint16_t port, std::uint8_t index, std::uint8_t value)
    {
        Out(t, port, index);
        Out(t, static_cast<std::uint16_t>(port + 1), value);
    }
    void SetDac(Time t, std::uint8_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        Out(t, pc::kDacWriteIndexPort, index);
        Out(t, pc::kDacDataPort, r);
        Out(t, pc::kDacDataPort, g);
        Out(t, pc::kDacDataPort, b);
    }
    // Runs until frame `frame` has ended and returns its image.
    const pc::FrameImage& Frame(std::uint64_t frame)
    {
        RunTo(std::max(now, vga.FrameStartTime(frame + 1)));
        return images.at(frame);
    }
    std::uint32_t Rgb(std::uint8_t index) const
    {
        const std::uint8_t* e = vga.Dac(index);
        auto wide = [](std::uint8_t v) { return static_cast<std::uint32_t>((v << 2) | (v >> 4)); };
        return (wide(e[0]) << 16) | (wide(e[1]) << 8) | wide(e[2]);
    }

    Vga vga;
    std::uint64_t hz = 0;
    std::uint64_t dotsPerLine = 0;
    Time now = 0;
    std::map<std::uint64_t, pc::FrameImage> images;
    std::map<std::uint64_t, pc::Frame> frames;
};

std::uint32_t Pixel(const pc::FrameImage& image, int x, int y)
{
    return image.pixels.at(static_cast<std::size_t>(y * image.width + x));
}

// Mode X: unchained 13h, as the program sets it up.
void EnterModeX(Screen& s)
{
    s.Index(0, pc::kSeqIndexPort, pc::kSeqMemoryMode, 0x06);
    s.Index(0, pc::kCrtcIndexPort, pc::kCrtcUnderline, 0x00);
    s.Index(0, pc::kCrtcIndexPort, pc::kCrtcModeControl, 0xE3);
}

// Fills a 16,000-byte page of every plane with one colour.
void FillPage(Vga& vga, std::uint16_t page, std::uint8_t colour)
{
    vga.FillWindowBlock(page, colour, 16000);
}

TEST(VgaScanout, GraphicsPixelsComeFromThePlanes)
{
    Screen s(0x13);
    EnterModeX(s);
    // Pixel (x, y) lives in plane x & 3 at y * 80 + x / 4.
    auto put = [&](int x, int y, std::uint8_t c) {
        s.vga.PokePlane(static_cast<unsigned>(x & 3), static_cast<std::uint16_t>(y * 80 + x / 4), c);
    };
    put(0, 0, 1);
    put(1, 0, 2);
    put(319, 0, 3);
    put(5, 1, 4);
    put(318, 199, 40);
    const pc::FrameImage& image = s.Frame(0);
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 200);
    EXPECT_FALSE(image.text);
    EXPECT_EQ(Pixel(image, 0, 0), s.Rgb(1));
    EXPECT_EQ(Pixel(image, 1, 0), s.Rgb(2));
    EXPECT_EQ(Pixel(image, 319, 0), s.Rgb(3));
    EXPECT_EQ(Pixel(image, 5, 1), s.Rgb(4));
    EXPECT_EQ(Pixel(image, 318, 199), 0xFF0000u);  // colour 40 is full red
    EXPECT_EQ(Pixel(image, 2, 0), 0u);
    EXPECT_EQ(Pixel(image, 5, 2), 0u);
}

TEST(VgaScanout, ChainedModeShowsTheWindowLinearly)
{
    Screen s(0x13);
    s.vga.WriteWindow(0, 15);
    s.vga.WriteWindow(7 * 320 + 13, 9);
    s.vga.WriteWindow(199 * 320 + 319, 12);
    const pc::FrameImage& image = s.Frame(0);
    EXPECT_EQ(Pixel(image, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(Pixel(image, 13, 7), s.Rgb(9));
    EXPECT_EQ(Pixel(image, 319, 199), s.Rgb(12));
}

TEST(VgaScanout, PelMaskAppliesToEveryPixel)
{
    Screen s(0x13);
    s.vga.WriteWindow(0, 0x2F);
    s.Out(0, pc::kDacMaskPort, 0x0F);
    EXPECT_EQ(Pixel(s.Frame(0), 0, 0), s.Rgb(0x0F));
}

// The start address is taken as the retrace begins: a write before that shows in the
// next frame, a write after it one frame later.
TEST(VgaScanout, StartAddressIsLatchedAtRetraceStart)
{
    Screen s(0x13);
    EnterModeX(s);
    FillPage(s.vga, 0x0000, 1);
    FillPage(s.vga, 0x4000, 2);
    auto shows = [&](std::uint64_t frame) {
        const pc::FrameImage& image = s.Frame(frame);
        const std::uint32_t top = Pixel(image, 0, 0);
        EXPECT_EQ(Pixel(image, 319, 199), top) << "frame " << frame << " is torn";
        return top == s.Rgb(1) ? 0x0000 : top == s.Rgb(2) ? 0x4000 : -1;
    };
    // Frame 0, line 100: before the retrace.
    s.Index(s.At(0, 100), pc::kCrtcIndexPort, pc::kCrtcStartHigh, 0x40);
    s.Index(s.At(0, 100), pc::kCrtcIndexPort, pc::kCrtcStartLow, 0x00);
    EXPECT_EQ(shows(0), 0x0000);
    EXPECT_EQ(shows(1), 0x4000);
    // Frame 2, line 420: after its retrace began.
    s.Index(s.At(2, 420), pc::kCrtcIndexPort, pc::kCrtcStartHigh, 0x00);
    EXPECT_EQ(shows(2), 0x4000);
    EXPECT_EQ(shows(3), 0x4000);
    EXPECT_EQ(shows(4), 0x0000);
}

// A write that lands after the retrace start but before the event was handled is still
// too late for the latch.
TEST(VgaScanout, StartAddressWriteJustAfterRetraceStartWaitsAFrame)
{
    Vga vga;
    vga.Reset(0);
    const Time retrace = vga.NextEvent();
    vga.WritePort(pc::kCrtcIndexPort, pc::kCrtcStartHigh, retrace + 1);
    vga.WritePort(pc::kCrtcDataPort, 0x12, retrace + 1);
    std::uint64_t frame = 0;
    EXPECT_FALSE(vga.Advance(&frame));
    EXPECT_EQ(vga.LatchedStart(), 0x0000);
    EXPECT_TRUE(vga.Advance(&frame));
    EXPECT_FALSE(vga.Advance(&frame));
    EXPECT_EQ(vga.LatchedStart(), 0x1200);
}

// Scan-out addresses wrap inside the 64 KB planes.
TEST(VgaScanout, GraphicsScanWrapsAt64K)
{
    Screen s(0x13);
    EnterModeX(s);
    s.vga.PokePlane(0, 0xFFFF, 5);
    s.vga.PokePlane(1, 0x0000, 6);
    s.Index(0, pc::kCrtcIndexPort, pc::kCrtcStartHigh, 0xFF);
    s.Index(0, pc::kCrtcIndexPort, pc::kCrtcStartLow, 0xFF);
    s.Frame(0);
    const pc::FrameImage& image = s.Frame(1);
    EXPECT_EQ(Pixel(image, 0, 0), s.Rgb(5));
    EXPECT_EQ(Pixel(image, 5, 0), s.Rgb(6));  // byte 1 of the row: offset 0000h
}

TEST(VgaScanout, DacChangeInHorizontalBlankShowsFromTheNextScanline)
{
    Screen s(0x03);
    for (std::uint32_t o = 0; o < 4000; o += 2) {
        s.vga.WriteText(o, 0xDB);  // full block: every dot in colour 7
        s.vga.WriteText(o + 1, 0x07);
    }
    const std::uint32_t before = s.Rgb(7);
    s.SetDac(s.At(0, 100, 725), 7, 0x3F, 0x00, 0x00);  // in the blank after line 100
    const pc::FrameImage& image = s.Frame(0);
    ASSERT_TRUE(image.text);
    ASSERT_EQ(image.width, 720);
    ASSERT_EQ(image.height, 400);
    EXPECT_EQ(Pixel(image, 719, 100), before);
    EXPECT_EQ(Pixel(image, 0, 101), 0xFF0000u);
    EXPECT_EQ(Pixel(image, 0, 399), 0xFF0000u);
    EXPECT_EQ(Pixel(image, 0, 0), before);
    // The next frame starts with the new colour.
    EXPECT_EQ(Pixel(s.Frame(1), 0, 0), 0xFF0000u);
}

TEST(VgaScanout, DacChangeInGraphicsShowsFromTheNextRow)
{
    Screen s(0x13);
    s.vga.FillWindowBlock(0, 3, 64000);
    const std::uint32_t before = s.Rgb(3);
    s.SetDac(s.At(0, 101, 10), 3, 0x00, 0x3F, 0x00);  // second scan of row 50
    const pc::FrameImage& image = s.Frame(0);
    EXPECT_EQ(Pixel(image, 0, 50), before);
    EXPECT_EQ(Pixel(image, 0, 51), 0x00FF00u);
}

TEST(VgaScanout, ScreenOffScansOutBlack)
{
    Screen s(0x13);
    s.vga.FillWindowBlock(0, 15, 64000);
    s.Index(0, pc::kSeqIndexPort, pc::kSeqClockingMode, 0x01 | pc::kSeqScreenOff);
    const pc::FrameImage& off = s.Frame(0);
    for (std::uint32_t p : off.pixels) ASSERT_EQ(p, 0u);
    s.Index(s.now, pc::kSeqIndexPort, pc::kSeqClockingMode, 0x01);
    EXPECT_EQ(Pixel(s.Frame(2), 160, 100), 0xFFFFFFu);
    // The timing runs on while the screen is off.
    EXPECT_EQ(s.vga.Timing().linesPerFrame, 449u);

    Screen t(0x03);
    t.Index(0, pc::kSeqIndexPort, pc::kSeqClockingMode, pc::kSeqScreenOff);
    for (std::uint32_t p : t.Frame(0).pixels) ASSERT_EQ(p, 0u);
}

// What the beam read (kept for an inspector) is filled row by row into buffers an
// earlier frame used: rows the beam takes with the screen off, and those it has not
// reached yet at a stop, hold nothing read, not the earlier frame's bytes and writes.
TEST(VgaScanout, RowsNotReadHoldNothingOfAnEarlierFrame)
{
    Screen s(0x13);
    pc::WriteStamps stamps;
    s.vga.KeepScanned(true);
    s.vga.KeepStamps(&stamps);
    stamps.SetCurrent(stamps.Site("here", 1, pc::WriteWay::Fill));
    s.vga.FillWindowBlock(0, 15, 64000);
    stamps.Window(s.vga, 0, 64000, 4, 1000, 10);
    const pc::WriteStamp written = stamps.Plane(0, 0);
    ASSERT_NE(written.site, 0u);
    for (std::uint64_t f = 0; f < 3; ++f) s.Frame(f);  // every buffer once full
    const auto at = [](int row) { return static_cast<std::size_t>(row * 320 + 5); };

    s.Index(s.At(3, 199, 3), pc::kSeqIndexPort, pc::kSeqClockingMode, 0x01 | pc::kSeqScreenOff);
    s.Frame(3);
    const pc::Frame& off = s.frames.at(3);
    ASSERT_EQ(off.scanned.bytes.size(), 64000u);
    ASSERT_EQ(off.scanned.stamps.size(), 64000u);
    EXPECT_EQ(off.scanned.bytes[at(99)], 15);
    EXPECT_EQ(off.scanned.stamps[at(99)].site, written.site);
    for (const int row : {100, 150, 199}) {
        EXPECT_EQ(off.scanned.bytes[at(row)], 0) << row;
        EXPECT_EQ(off.scanned.stamps[at(row)].site, 0u) << row;
        EXPECT_EQ(off.scanned.stamps[at(row)].time, 0u) << row;
    }

    s.Index(s.now, pc::kSeqIndexPort, pc::kSeqClockingMode, 0x01);
    s.Frame(4);
    s.Frame(5);
    s.RunTo(s.At(6, 101, 3));  // into row 50
    std::uint32_t rows = 0;
    const pc::Frame& soFar = s.vga.FrameSoFar(s.now, &rows);
    ASSERT_EQ(rows, 51u);
    EXPECT_EQ(soFar.scanned.bytes[at(50)], 15);
    EXPECT_EQ(soFar.scanned.stamps[at(50)].site, written.site);
    for (const int row : {51, 120, 199}) {
        EXPECT_EQ(soFar.scanned.bytes[at(row)], 0) << row;
        EXPECT_EQ(soFar.scanned.stamps[at(row)].site, 0u) << row;
    }
}

class TextScreen : public ::testing::Test {
protected:
    TextScreen() : s(0x03) {}
    void Put(int row, int col, std::uint8_t ch, std::uint8_t attribute)
    {
        const std::uint32_t o = static_cast<std::uint32_t>((row * 80 + col) * 2);
        s.vga.WriteText(o, ch);
        s.vga.WriteText(o + 1, attribute);
    }
    // Whether the dot (x, y) of cell (row, col) shows the foreground colour `fg`.
    bool Lit(const pc::FrameImage& image, int row, int col, int x, int y, std::uint8_t fg)
    {
        return Pixel(image, col * 9 + x, row * 16 + y) == s.Rgb(s.vga.Ac(fg));
    }
    Screen s;
};

TEST_F(TextScreen, GlyphsUseTheAttributeColoursThroughThePalette)
{
    Put(0, 0, 0xDB, 0x1E);  // yellow on blue
    Put(24, 79, ' ', 0x40);
    const pc::FrameImage& image = s.Frame(0);
    EXPECT_EQ(Pixel(image, 0, 0), 0xFFFF55u);
    EXPECT_EQ(Pixel(image, 8, 15), 0xFFFF55u);  // 9th dot of a line-drawing block
    EXPECT_EQ(Pixel(image, 719, 399), 0xAA0000u);
    EXPECT_EQ(Pixel(image, 9, 0), 0u);  // the cleared screen: grey blanks on black
}

TEST_F(TextScreen, NinthDotRepeatsOnlyForLineDrawingCharacters)
{
    Put(0, 0, 0xC4, 0x07);  // horizontal line, in C0h-DFh
    Put(0, 1, 0xB0, 0x07);  // light shade, outside it
    const pc::FrameImage& image = s.Frame(0);
    const int scan = 7;  // where C4h has its line
    ASSERT_EQ(pc::kFont[0xC4][scan], 0xFF);
    EXPECT_TRUE(Lit(image, 0, 0, 8, scan, 7));
    ASSERT_EQ(pc::kFont[0xB0][0] & 1, 1);
    EXPECT_TRUE(Lit(image, 0, 1, 7, 0, 7));
    EXPECT_FALSE(Lit(image, 0, 1, 8, 0, 7));

    s.Out(s.now, pc::kAcPort, 0x30);  // Mode Control without line graphics
    s.Out(s.now, pc::kAcPort, 0x08);
    EXPECT_FALSE(Lit(s.Frame(2), 0, 0, 8, scan, 7));
}

TEST_F(TextScreen, BlinkingCellsAndTheCursorToggleEvery16Frames)
{
    Put(0, 0, 0xDB, 0x8E);  // blinking yellow on black
    Put(0, 1, 0xDB, 0x0E);  // steady
    s.Index(0, pc::kCrtcIndexPort, pc::kCrtcCursorLow, 2);  // cursor on cell (0, 2)
    struct Phase {
        std::uint64_t frame;
        bool on;
    };
    for (const Phase p : {Phase{0, true}, Phase{15, true}, Phase{16, false}, Phase{31, false}, Phase{32, true}}) {
        const pc::FrameImage& image = s.Frame(p.frame);
        EXPECT_EQ(Lit(image, 0, 0, 3, 3, 0x0E), p.on) << p.frame;
        EXPECT_TRUE(Lit(image, 0, 1, 3, 3, 0x0E)) << p.frame;
        // Cursor lines 13 and 14 in the blank's grey.
        EXPECT_EQ(Lit(image, 0, 2, 0, 13, 7), p.on) << p.frame;
        EXPECT_EQ(Lit(image, 0, 2, 8, 14, 7), p.on) << p.frame;
        EXPECT_FALSE(Lit(image, 0, 2, 0, 12, 7)) << p.frame;
        EXPECT_FALSE(Lit(image, 0, 2, 0, 15, 7)) << p.frame;
        EXPECT_FALSE(Lit(image, 0, 3, 0, 13, 7)) << p.frame;
    }
}

TEST_F(TextScreen, CursorStartBit5HidesTheCursor)
{
    s.Index(0, pc::kCrtcIndexPort, pc::kCrtcCursorStart, 0x2D);
    EXPECT_FALSE(Lit(s.Frame(0), 0, 0, 0, 13, 7));
    s.Index(s.now, pc::kCrtcIndexPort, pc::kCrtcCursorStart, 0x00);  // whole cell
    const pc::FrameImage& image = s.Frame(2);
    EXPECT_TRUE(Lit(image, 0, 0, 0, 0, 7));
    EXPECT_TRUE(Lit(image, 0, 0, 8, 14, 7));
}

TEST_F(TextScreen, WithoutBlinkBit7BrightensTheBackground)
{
    Put(0, 0, ' ', 0x90);
    s.Out(0, pc::kAcPort, 0x30);
    s.Out(0, pc::kAcPort, 0x04);  // line graphics on, blink off
    for (std::uint64_t frame : {0, 16}) EXPECT_EQ(Pixel(s.Frame(frame), 0, 0), 0x5555FFu) << frame;
}

// A text frame carries what the beam read: each row's cells at its first scanline, each
// scanline's colours (a DAC change in mid-frame, the PEL mask), the cursor and blink;
// the image is drawn from the same.
TEST_F(TextScreen, TheFrameKeepsTheTextAsScanned)
{
    Put(0, 0, 'A', 0x07);
    Put(10, 5, 'B', 0x8E);
    s.Index(0, pc::kCrtcIndexPort, pc::kCrtcCursorLow, 82);  // cell (1, 2)
    s.Out(0, pc::kDacMaskPort, 0x3F);
    const Time line100 = s.At(0, 100);
    s.SetDac(line100, 7, 63, 0, 0);  // grey turns red from scanline 100 down
    Put(20, 0, 'C', 0x07);           // before row 20's first scanline
    s.RunTo(s.At(0, 20 * 16 + 1));
    Put(20, 1, 'D', 0x07);           // after it: not in this frame
    s.Frame(0);
    const pc::Frame& frame = s.frames.at(0);
    ASSERT_TRUE(frame.image.text);
    EXPECT_EQ(frame.number, 0u);
    const pc::TextFrame& text = frame.text;
    EXPECT_EQ(text.cells[0], 0x0741);
    EXPECT_EQ(text.cells[10 * 80 + 5], 0x8E42);
    EXPECT_EQ(text.cells[20 * 80], 0x0743);
    EXPECT_EQ(text.cells[20 * 80 + 1] & 0xFF, 0x20);
    EXPECT_EQ(text.cursorCell, 82);
    EXPECT_EQ(text.cursorRow, 1);
    EXPECT_EQ(text.cursorFirst, 13);
    EXPECT_EQ(text.cursorLast, 14);
    EXPECT_TRUE(text.blink);
    EXPECT_TRUE(text.blinkShown);
    for (const int line : {0, 99, 100, 399}) EXPECT_EQ(text.Colours(line)[7], line < 100 ? 0xAAAAAAu : 0xFF0000u) << line;
    EXPECT_EQ(Pixel(frame.image, 0, 0), text.Colours(0)[0]);
    EXPECT_EQ(Pixel(frame.image, 9 * 2, 16 + 13), text.Colours(16 + 13)[7]);  // the cursor
    // Through the PEL mask: colour 7 is DAC entry 7 & 3 = 3 (cyan) from now on.
    s.Out(s.now, pc::kDacMaskPort, 0x03);
    s.Frame(2);
    EXPECT_EQ(s.frames.at(2).text.Colours(0)[7], s.Rgb(3));
    // The screen as a frame from now would scan it: the same rule.
    const pc::TextFrame now = s.vga.TextScreenNow(s.now);
    EXPECT_EQ(now.cells, s.frames.at(2).text.cells);
    EXPECT_EQ(now.lineColours, s.frames.at(2).text.lineColours);
    EXPECT_EQ(now.cursorCell, 82);
    // And the whole frame: the one the beam then scans.
    const pc::Frame whole = s.vga.FrameNow(s.now);
    EXPECT_EQ(whole.number, 3u);
    const pc::FrameImage& scanned = s.Frame(3);
    EXPECT_EQ(whole.image.pixels, scanned.pixels);
    EXPECT_EQ(whole.text.cells, s.frames.at(3).text.cells);
}

TEST_F(TextScreen, StartAddressMovesTheTextAndWrapsIn32K)
{
    Put(1, 0, 0xDB, 0x0F);  // word 80
    s.Index(0, pc::kCrtcIndexPort, pc::kCrtcStartLow, 80);
    s.Frame(0);
    EXPECT_TRUE(Lit(s.Frame(1), 0, 0, 0, 0, 0x0F));
    // Start 4000h words = byte 8000h: the scan wraps to the buffer's start.
    s.Index(s.now, pc::kCrtcIndexPort, pc::kCrtcStartHigh, 0x40);
    s.Index(s.now, pc::kCrtcIndexPort, pc::kCrtcStartLow, 0x00);
    s.Frame(2);
    EXPECT_TRUE(Lit(s.Frame(3), 1, 0, 0, 0, 0x0F));
}

TEST(VgaScanoutRequests, NothingIsRenderedUnlessAsked)
{
    Vga vga;
    vga.Reset(0);
    EXPECT_FALSE(vga.ImagesRequested());
    EXPECT_EQ(vga.RenderCheck(), pc::kNever);
    std::uint64_t frame = 0;
    while (!vga.Advance(&frame)) {
    }
    EXPECT_TRUE(vga.LastImage().pixels.empty());
}

// Asked for in mid-frame, images start with the next frame; switched off, they stop.
TEST(VgaScanoutRequests, MidFrameRequestStartsWithTheNextFrame)
{
    Vga vga;
    vga.Reset(0);
    const Time mid = vga.FrameStartTime(0) + vga.FramePeriodApprox() / 2;
    vga.RequestImages(true, mid);
    EXPECT_EQ(vga.RenderCheck(), vga.FrameStartTime(1));
    std::uint64_t frame = 0;
    while (!vga.Advance(&frame)) {
    }
    EXPECT_EQ(frame, 0u);
    EXPECT_TRUE(vga.LastImage().pixels.empty());
    while (!vga.Advance(&frame)) {
    }
    EXPECT_EQ(frame, 1u);
    EXPECT_EQ(vga.LastImage().pixels.size(), 720u * 400u);
    vga.RequestImages(false, vga.FrameStartTime(2));
    EXPECT_EQ(vga.RenderCheck(), pc::kNever);
}

// Asked for as a frame ends (a little after the exact instant, as the frame sink is
// called), the image starts with the frame that follows; asked for one line later, it
// starts a frame later.
TEST(VgaScanoutRequests, RequestAtFrameEndGetsTheFollowingFrame)
{
    struct Case {
        Time delay;
        std::uint64_t firstImage;
    };
    for (const Case c : {Case{0, 1}, Case{pc::Microseconds(3), 1}, Case{pc::Microseconds(40), 2}}) {
        Vga vga;
        vga.Reset(0);
        std::uint64_t frame = 0;
        while (!vga.Advance(&frame)) {
        }
        vga.RequestImages(true, vga.FrameStartTime(1) + c.delay);
        std::uint64_t first = 0;
        while (first == 0) {
            if (vga.Advance(&frame) && !vga.LastImage().pixels.empty()) first = frame;
        }
        EXPECT_EQ(first, c.firstImage) << c.delay;
    }
}

// A mode change in mid-frame leaves the rest of that frame black and the next frame
// has the new format.
TEST(VgaScanoutRequests, ModeChangeInMidFrame)
{
    Screen s(0x03);
    for (std::uint32_t o = 0; o < 4000; o += 2) {
        s.vga.WriteText(o, 0xDB);
        s.vga.WriteText(o + 1, 0x0F);
    }
    s.RunTo(s.At(0, 200, 3));
    s.vga.SetMode(0x13, s.now);
    const pc::FrameImage& torn = s.Frame(0);
    ASSERT_TRUE(torn.text);
    EXPECT_EQ(Pixel(torn, 0, 200), 0xFFFFFFu);  // begun before the mode set
    EXPECT_EQ(Pixel(torn, 0, 201), 0u);
    EXPECT_EQ(Pixel(torn, 0, 399), 0u);
    const pc::FrameImage& next = s.Frame(1);
    EXPECT_FALSE(next.text);
    EXPECT_EQ(next.width, 320);
}

// A catch-up far past frames nobody collected does not render them one by one and
// still gives a whole image.
TEST(VgaScanoutRequests, LongGapCatchesUpWithTheBeam)
{
    Vga vga;
    vga.Reset(0);
    vga.RequestImages(true, 0);
    const Time late = vga.FrameStartTime(100000) + 5;
    vga.CatchUp(late);
    EXPECT_GT(vga.RenderCheck(), late);
    EXPECT_LE(vga.RenderCheck(), vga.FrameStartTime(100000) + vga.FramePeriodApprox());
}

TEST(VgaFont, GlyphsLookRight)
{
    auto lit = [](int ch) {
        int n = 0;
        for (int y = 0; y < pc::kGlyphHeight; ++y)
            for (int b = 0; b < 8; ++b) n += (pc::kFont[ch][y] >> b) & 1;
        return n;
    };
    EXPECT_GT(lit('A'), 20);
    EXPECT_EQ(lit(' '), 0);
    EXPECT_EQ(lit(0xDB), 8 * 16);  // full block
    EXPECT_EQ(pc::kFont[0xDC][0], 0x00);  // lower half block
    EXPECT_EQ(pc::kFont[0xDC][15], 0xFF);
    EXPECT_EQ(pc::kFont[0xDF][0], 0xFF);  // upper half block
    EXPECT_EQ(pc::kFont[0xDF][15], 0x00);
    EXPECT_NE(pc::kFont[0x41][5], pc::kFont[0x42][5]);  // 'A' and 'B' differ
}

}  // namespace
