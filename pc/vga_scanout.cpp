// VGA scan-out: turns the visible scanlines of a frame into an RGB image, one line at a
// time and only once the line has begun, so that every line shows memory, registers and
// DAC as they stood at its dot 0 (a change made at exactly that time counts as before
// it). The caller (and WritePort) calls CatchUp before any change at or after
// RenderCheck(); at the frame end the rest of the frame is rendered.
//
// Three frames: work_ is being scanned, done_ holds a finished frame until Advance
// reports its end (the next frame may begin scanning before that), image_ is the frame
// Advance reported last. In text modes a frame also keeps what the beam read as text
// (ScanTextLine): the cells, each line's colours, the cursor and blink, so that nothing
// outside the scan-out works out how a text screen looks.
#include <algorithm>

#include "pc/font.h"
#include "pc/stamps.h"
#include "pc/vga.h"

namespace pc {
namespace {

constexpr std::uint32_t kGraphicsWidth = 320;
constexpr std::uint32_t kGraphicsHeight = 200;
constexpr std::uint32_t kGraphicsBytesPerLine = kGraphicsWidth / 4;
constexpr std::uint32_t kColumns = kTextColumns;
constexpr std::uint32_t kCellWidth = 9;
constexpr std::uint32_t kTextWidth = kColumns * kCellWidth;
constexpr std::uint32_t kTextHeight = 400;
constexpr std::uint32_t kTextMask = kTextMemorySize - 1;
constexpr std::uint8_t kLineGraphicsFirst = 0xC0;
constexpr std::uint8_t kLineGraphicsLast = 0xDF;
constexpr std::uint8_t kCursorLineMask = 0x1F;
constexpr unsigned kBlinkShift = 4;  // cursor and blink toggle every 16 frames
constexpr std::uint32_t kBlack = 0;

// For each glyph byte, a mask per dot (all ones where the dot is set), so that a cell's
// eight dots become two vector operations.
struct DotMasks {
    std::uint32_t mask[256][8];
};

constexpr DotMasks MakeDotMasks()
{
    DotMasks m{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned x = 0; x < 8; ++x) m.mask[b][x] = (b >> (7 - x)) & 1u ? ~0u : 0u;
    return m;
}

constexpr DotMasks kDotMasks = MakeDotMasks();

}  // namespace

void Vga::RequestImages(bool on, Time now)
{
    if (on == imagesRequested_) return;
    imagesRequested_ = on;
    workBegun_ = false;
    doneValid_ = false;
    if (!on) {
        renderingFrame_ = false;
        renderCheck_ = kNever;
        return;
    }
    // The current frame too while its first line is on: a request made as the frame
    // before ends (from the frame sink, an access or two after the exact instant) gets
    // the frame that follows.
    const BeamPosition beam = BeamAt(now);
    renderFrame_ = beam.line == 0 ? beam.frame : beam.frame + 1;
    renderedLines_ = 0;
    renderingFrame_ = true;
    UpdateRenderCheck();
}

std::uint32_t Vga::NextRenderedLine(std::uint32_t from) const
{
    std::uint32_t limit = std::min(timing_.displayLines, timing_.linesPerFrame);
    if (TextMode()) return from < std::min(limit, kTextHeight) ? from : kNoLine;
    // A graphics row is taken on its first scanline.
    const std::uint32_t rowLines = timing_.scanlinesPerRow;
    limit = std::min(limit, kGraphicsHeight * rowLines);
    const std::uint32_t line = (from + rowLines - 1) / rowLines * rowLines;
    return line < limit ? line : kNoLine;
}

void Vga::UpdateRenderCheck()
{
    if (!renderingFrame_) {
        renderCheck_ = kNever;
        return;
    }
    const std::uint32_t line = NextRenderedLine(renderedLines_);
    renderCheck_ = line != kNoLine ? LineStart(renderFrame_, line) : LineStart(renderFrame_ + 1, 0);
}

void Vga::CatchUp(Time now)
{
    while (renderingFrame_) {
        for (std::uint32_t line = NextRenderedLine(renderedLines_); line != kNoLine;
             line = NextRenderedLine(renderedLines_)) {
            if (LineStart(renderFrame_, line) >= now) {  // a change at its very start shows on it
                renderedLines_ = line;
                UpdateRenderCheck();
                return;
            }
            RenderLine(line);
            renderedLines_ = line + 1;
        }
        if (LineStart(renderFrame_ + 1, 0) > now) break;
        FinishFrameImage();
        ++renderFrame_;
        // Frames nobody saw end (no Advance between) are not rendered one by one.
        renderFrame_ = std::max(renderFrame_, BeamAt(now).frame);
        renderedLines_ = 0;
    }
    UpdateRenderCheck();
}

void Vga::BeginFrameImage()
{
    FrameImage& image = work_.image;
    image.text = TextMode();
    image.width = static_cast<int>(image.text ? kTextWidth : kGraphicsWidth);
    image.height = static_cast<int>(image.text ? kTextHeight : kGraphicsHeight);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    work_.number = renderFrame_;
    work_.scanned.dacs.clear();
    // What the beam read is written row by row as it goes (ClearScannedRows for the rest):
    // the buffers come from an earlier frame, and clearing 1 MB of stamps a frame costs
    // as much as the scan.
    if (keepScanned_ && !image.text) work_.scanned.bytes.resize(image.pixels.size());
    else work_.scanned.bytes.clear();
    if (keepScanned_ && stamps_ && !image.text) work_.scanned.stamps.resize(image.pixels.size());
    else work_.scanned.stamps.clear();
    if (image.text) {
        // Rows and lines the frame never scans (a mode change, a short frame) stay blank.
        std::fill(work_.text.cells.begin(), work_.text.cells.end(), std::uint16_t{0});
        std::fill(work_.text.lineColours.begin(), work_.text.lineColours.end(), std::array<std::uint32_t, 16>{});
        work_.text.cursorCell = -1;
    }
    workNextRow_ = 0;
    workBegun_ = true;
}

void Vga::FinishFrameImage()
{
    if (!workBegun_) BeginFrameImage();
    FrameImage& image = work_.image;
    const std::size_t width = static_cast<std::size_t>(image.width);
    std::fill(image.pixels.begin() + static_cast<std::ptrdiff_t>(workNextRow_ * width), image.pixels.end(), kBlack);
    ClearScannedRows(workNextRow_, static_cast<std::uint32_t>(image.height));
    std::swap(done_, work_);
    doneValid_ = true;
    doneFrame_ = renderFrame_;
    workBegun_ = false;
}

std::uint32_t* Vga::WorkRow(std::uint32_t row)
{
    const std::size_t width = static_cast<std::size_t>(work_.image.width);
    std::uint32_t* pixels = work_.image.pixels.data();
    if (row > workNextRow_) {
        std::fill(pixels + workNextRow_ * width, pixels + row * width, kBlack);
        ClearScannedRows(workNextRow_, row);
    }
    workNextRow_ = std::max(workNextRow_, row + 1);
    return pixels + row * width;
}

void Vga::ClearScannedRows(std::uint32_t from, std::uint32_t to)
{
    const std::size_t width = static_cast<std::size_t>(work_.image.width);
    const auto clear = [first = from * width, last = to * width](auto& v, auto nothing) {
        if (first < v.size())
            std::fill(v.begin() + static_cast<std::ptrdiff_t>(first),
                      v.begin() + static_cast<std::ptrdiff_t>(std::min(last, v.size())), nothing);
    };
    clear(work_.scanned.bytes, std::uint8_t{0});
    clear(work_.scanned.stamps, WriteStamp{});
}

void Vga::KeepScannedDac(std::uint32_t row)
{
    std::vector<ScannedDac>& dacs = work_.scanned.dacs;
    // Most rows follow one with the same DAC: compared only after a write.
    if (!dacs.empty() && !dacWritten_) return;
    dacWritten_ = false;
    if (!dacs.empty() && dacs.back().mask == dacMask_ && dacs.back().dac == dac_) return;
    dacs.push_back(ScannedDac{row, dacMask_, dac_});
}

void Vga::RenderLine(std::uint32_t line)
{
    if (!workBegun_) BeginFrameImage();
    // After a mode change in mid-frame the rest of the frame stays black.
    if (work_.image.text != TextMode()) return;
    if (keepScanned_) KeepScannedDac(work_.image.text ? line : line / timing_.scanlinesPerRow);
    if (work_.image.text)
        RenderTextLine(line);
    else
        RenderGraphicsLine(line);
}

void Vga::RenderGraphicsLine(std::uint32_t line)
{
    const std::uint32_t row = line / timing_.scanlinesPerRow;
    if (row >= kGraphicsHeight) return;
    std::uint32_t* out = WorkRow(row);
    if (seq_[kSeqClockingMode] & kSeqScreenOff) {
        std::fill(out, out + kGraphicsWidth, kBlack);
        ClearScannedRows(row, row + 1);
        return;
    }
    const std::uint32_t rowBytes = crtc_[kCrtcOffset] * 2u;
    const std::uint32_t base = latchedStart_ + row * rowBytes;
    const std::uint8_t* p0 = planes_[0].data();
    const std::uint8_t* p1 = planes_[1].data();
    const std::uint8_t* p2 = planes_[2].data();
    const std::uint8_t* p3 = planes_[3].data();
    const std::uint8_t mask = dacMask_;
    const std::uint32_t* rgb = rgb_.data();
    if (!work_.scanned.bytes.empty()) {
        std::uint8_t* bytes = work_.scanned.bytes.data() + row * kGraphicsWidth;
        for (std::uint32_t i = 0; i < kGraphicsBytesPerLine; ++i) {
            const std::uint32_t offset = (base + i) & (kPlaneSize - 1);
            bytes[4 * i] = p0[offset];
            bytes[4 * i + 1] = p1[offset];
            bytes[4 * i + 2] = p2[offset];
            bytes[4 * i + 3] = p3[offset];
        }
    }
    if (!work_.scanned.stamps.empty()) {
        WriteStamp* stamps = work_.scanned.stamps.data() + row * kGraphicsWidth;
        if (stamps_) {
            const WriteStamp* s0 = stamps_->PlaneStamps(0);
            const WriteStamp* s1 = stamps_->PlaneStamps(1);
            const WriteStamp* s2 = stamps_->PlaneStamps(2);
            const WriteStamp* s3 = stamps_->PlaneStamps(3);
            for (std::uint32_t i = 0; i < kGraphicsBytesPerLine; ++i, stamps += 4) {
                const std::uint32_t offset = (base + i) & (kPlaneSize - 1);
                stamps[0] = s0[offset];
                stamps[1] = s1[offset];
                stamps[2] = s2[offset];
                stamps[3] = s3[offset];
            }
        } else {
            std::fill(stamps, stamps + kGraphicsWidth, WriteStamp{});  // detached in mid-frame: unknown
        }
    }
    const std::uint32_t start = base & (kPlaneSize - 1);
    if (mask == 0xFF && start + kGraphicsBytesPerLine <= kPlaneSize) {
        // The usual row: all the DAC's entries, no wrap at the planes' end.
        p0 += start;
        p1 += start;
        p2 += start;
        p3 += start;
        for (std::uint32_t i = 0; i < kGraphicsBytesPerLine; ++i, out += 4) {
            out[0] = rgb[p0[i]];
            out[1] = rgb[p1[i]];
            out[2] = rgb[p2[i]];
            out[3] = rgb[p3[i]];
        }
        return;
    }
    for (std::uint32_t i = 0; i < kGraphicsBytesPerLine; ++i) {
        const std::uint32_t offset = (base + i) & (kPlaneSize - 1);
        out[0] = rgb[p0[offset] & mask];
        out[1] = rgb[p1[offset] & mask];
        out[2] = rgb[p2[offset] & mask];
        out[3] = rgb[p3[offset] & mask];
        out += 4;
    }
}

unsigned Vga::TextDacIndex(unsigned attributeColour) const
{
    const std::uint8_t mode = ac_[kAcModeControl];
    const std::uint8_t select = ac_[kAcColourSelect];
    unsigned index = ac_[attributeColour & 0x0F] & 0x3Fu;
    if (mode & kAcPaletteBits54) index = (index & 0x0Fu) | ((select & 0x03u) << 4);
    index |= (select & 0x0Cu) << 4;
    return index & dacMask_;
}

std::uint32_t Vga::TextColour(unsigned attributeColour) const
{
    return rgb_[TextDacIndex(attributeColour)];
}

void Vga::ScanTextLine(std::uint32_t line, std::uint64_t frame, TextFrame* text) const
{
    const std::uint32_t rowLines = timing_.scanlinesPerRow;
    const std::uint32_t row = line / rowLines;
    auto& colours = text->lineColours[line];
    if (seq_[kSeqClockingMode] & kSeqScreenOff)
        colours.fill(kBlack);
    else
        for (unsigned c = 0; c < 16; ++c) colours[c] = TextColour(c);
    if (line % rowLines != 0 || row >= static_cast<std::uint32_t>(kTextRows)) return;

    const std::uint32_t cellsPerRow = crtc_[kCrtcOffset] * 2u;
    const std::uint32_t rowAddress = latchedStart_ + row * cellsPerRow;
    const std::uint8_t* memory = text_.data();
    std::uint16_t* cells = text->cells.data() + row * kColumns;
    for (std::uint32_t col = 0; col < kColumns; ++col) {
        const std::uint32_t offset = (static_cast<std::uint16_t>(rowAddress + col) * 2u) & kTextMask;
        cells[col] = static_cast<std::uint16_t>(memory[offset] | memory[(offset + 1) & kTextMask] << 8);
    }
    // The cursor as this row's lines see it; the last row scanned has the final word.
    const std::uint8_t mode = ac_[kAcModeControl];
    text->blink = (mode & kAcBlink) != 0;
    text->lineGraphics = (mode & kAcLineGraphics) != 0;
    text->blinkShown = ((frame >> kBlinkShift) & 1) == 0;
    const std::uint8_t cursorStart = crtc_[kCrtcCursorStart];
    text->cursorFirst = cursorStart & kCursorLineMask;
    text->cursorLast = crtc_[kCrtcCursorEnd] & kCursorLineMask;
    // The cursor location counts cells from the start of text memory; the screen shows
    // 16K of them from the start address, wrapping.
    constexpr std::uint32_t kCells = kTextMemorySize / 2;
    const std::uint32_t below = (CursorLocation() + kCells - latchedStart_ % kCells) % kCells;
    text->cursorRow = below < kColumns * kTextRows ? static_cast<int>(below / kColumns) : 0;
    const std::uint32_t cursorAddress = CursorLocation();
    const bool onRow = static_cast<std::uint16_t>(cursorAddress - rowAddress) < kColumns;
    if (onRow)
        text->cursorCell = (cursorStart & kCrtcCursorOff)
                               ? -1
                               : static_cast<int>(row * kColumns + static_cast<std::uint16_t>(cursorAddress - rowAddress));
    else if (text->cursorCell >= 0 && text->cursorCell / kTextColumns == static_cast<int>(row))
        text->cursorCell = -1;
}

void Vga::RenderTextLine(std::uint32_t line)
{
    if (line >= kTextHeight) return;
    std::uint32_t* out = WorkRow(line);
    TextFrame& text = work_.text;
    ScanTextLine(line, renderFrame_, &text);
    if (seq_[kSeqClockingMode] & kSeqScreenOff) {
        std::fill(out, out + kTextWidth, kBlack);
        return;
    }
    const std::uint32_t rowLines = timing_.scanlinesPerRow;
    const std::uint32_t row = line / rowLines;
    const std::uint32_t scan = line % rowLines;
    const std::uint32_t cellsPerRow = crtc_[kCrtcOffset] * 2u;
    const std::uint32_t rowAddress = latchedStart_ + row * cellsPerRow;

    const std::uint8_t mode = ac_[kAcModeControl];
    const bool blink = (mode & kAcBlink) != 0;
    const bool lineGraphics = (mode & kAcLineGraphics) != 0;
    const bool phaseOn = ((renderFrame_ >> kBlinkShift) & 1) == 0;
    const std::uint8_t cursorStart = crtc_[kCrtcCursorStart];
    const bool cursorLine = phaseOn && !(cursorStart & kCrtcCursorOff) &&
                            scan >= (cursorStart & kCursorLineMask) &&
                            scan <= (crtc_[kCrtcCursorEnd] & kCursorLineMask);
    const std::uint16_t cursor = CursorLocation();
    const auto& colours = text.lineColours[line];

    const std::uint8_t* memory = text_.data();
    for (std::uint32_t col = 0; col < kColumns; ++col) {
        const std::uint16_t address = static_cast<std::uint16_t>(rowAddress + col);
        const std::uint32_t offset = (address * 2u) & kTextMask;
        const std::uint8_t ch = memory[offset];
        const std::uint8_t attribute = memory[(offset + 1) & kTextMask];
        unsigned fg = attribute & 0x0Fu;
        unsigned bg = attribute >> 4;
        if (blink) {
            bg &= 0x07u;
            if ((attribute & 0x80) && !phaseOn) fg = bg;
        }
        unsigned dots = scan < static_cast<std::uint32_t>(kGlyphHeight) ? kFont[ch][scan] : 0u;
        // Dot 9: the 8th dot again for the line-drawing characters, else background.
        unsigned ninth = lineGraphics && ch >= kLineGraphicsFirst && ch <= kLineGraphicsLast ? (dots & 1u) : 0u;
        if (cursorLine && address == cursor) {
            dots = 0xFF;
            ninth = 1;
        }
        const std::uint32_t bgc = colours[bg];
        const std::uint32_t diff = colours[fg] ^ bgc;
        const std::uint32_t* mask = kDotMasks.mask[dots];
        for (unsigned x = 0; x < 8; ++x) out[x] = bgc ^ (diff & mask[x]);
        out[8] = ninth ? bgc ^ diff : bgc;
        out += kCellWidth;
    }
}

const Frame& Vga::FrameSoFar(Time now, std::uint32_t* rows)
{
    const bool scanning = renderingFrame_ && workBegun_ && renderFrame_ == BeamAt(now).frame;
    *rows = scanning ? workNextRow_ : 0;
    // The rows the beam has yet to read hold nothing, not an earlier frame's.
    if (workBegun_) ClearScannedRows(workNextRow_, static_cast<std::uint32_t>(work_.image.height));
    return work_;
}

Frame Vga::FrameNow(Time now) const
{
    Vga scan = *this;
    scan.renderingFrame_ = true;
    scan.renderFrame_ = BeamAt(now).frame;
    scan.BeginFrameImage();
    for (std::uint32_t line = scan.NextRenderedLine(0); line != kNoLine; line = scan.NextRenderedLine(line + 1))
        scan.RenderLine(line);
    scan.FinishFrameImage();
    return std::move(scan.done_);
}

TextFrame Vga::TextScreenNow(Time now) const
{
    TextFrame text;
    const std::uint64_t frame = BeamAt(now).frame;
    const std::uint32_t lines = std::min(timing_.scanlinesPerRow * static_cast<std::uint32_t>(kTextRows), kTextHeight);
    for (std::uint32_t line = 0; line < lines; ++line) ScanTextLine(line, frame, &text);
    return text;
}

}  // namespace pc
