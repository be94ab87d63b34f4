// The inspector's reading of the machine's event log, frame by frame.
#include "host/inspector/reading.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/shown.h"
#include "pc/font.h"

namespace host {

namespace {

constexpr std::uint16_t kVgaFirstPort = 0x3C0;
constexpr std::uint16_t kVgaLastPort = 0x3DF;
constexpr std::uint8_t kTimerVector = 0x08;
constexpr std::uint32_t kPageBytes = layout::PageRowBytes * layout::PageHeight;  // 16,000
constexpr unsigned kTextColour = 7;

std::uint32_t Rgb(const std::uint8_t* c)
{
    return (std::uint32_t{pc::WidenDac(c[0])} << 16) | (std::uint32_t{pc::WidenDac(c[1])} << 8) | pc::WidenDac(c[2]);
}

std::optional<std::size_t> PageOf(std::uint16_t offset)
{
    for (std::size_t i = 0; i < kPageCount; ++i)
        if (offset >= layout::Pages[i] && static_cast<std::uint32_t>(offset - layout::Pages[i]) < kPageBytes) return i;
    return std::nullopt;
}

DacTable DacOf(const pc::Vga& vga)
{
    DacTable dac;
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint8_t* c = vga.Dac(static_cast<std::uint8_t>(i));
        dac[i] = {c[0], c[1], c[2]};
    }
    return dac;
}

// A port write that is the program's drawing: any VGA port but the CRTC's, which the
// page flip writes.
bool DrawsOnTheVga(const pc::DeviceEvent& e)
{
    for (unsigned i = 0; i < e.index / 8u; ++i) {
        const auto port = static_cast<std::uint16_t>(e.port + i);
        if (port >= kVgaFirstPort && port <= kVgaLastPort && port != pc::kCrtcIndexPort && port != pc::kCrtcDataPort)
            return true;
    }
    return false;
}

}  // namespace

Inspector::Inspector(pc::Machine& machine, bool keepWrites) : machine_(machine)
{
    machine_.SetEventLog(&log_);
    stamps_ = machine_.Stamps();
    if (!stamps_ && keepWrites) {
        ownStamps_ = std::make_unique<pc::WriteStamps>();
        machine_.SetWriteStamps(ownStamps_.get());
        stamps_ = ownStamps_.get();
    }
    machine_.vga.KeepScanned(true);  // what the beam read, for the frame on show
    const pc::Vga& vga = machine_.vga;
    carried_.dacAtStart = DacOf(vga);
    carried_.start = static_cast<std::uint16_t>((vga.Crtc(pc::kCrtcStartHigh) << 8) | vga.Crtc(pc::kCrtcStartLow));
    carried_.shownNext = vga.LatchedStart();
}

Inspector::~Inspector()
{
    machine_.SetEventLog(nullptr);
    if (ownStamps_) machine_.SetWriteStamps(nullptr);
    machine_.vga.KeepScanned(false);
}

void Inspector::TakeSnapshot(const pc::Frame* atStop, std::uint32_t rowsAtStop)
{
    machine_.vga.Snapshot(&vga_);
    soFar_.reset();
    if (atStop) {
        // The frame stopped in, read on from where the last frame end left the reading,
        // on a copy: the frame's end reads it again from there.
        Carried c = carried_;
        soFar_ = Read(c, log_.Current(), atStop->number, &last_);
        soFar_->rowsSoFar = rowsAtStop;
    }
    // The frame handed over last, without its pixels (the front end has them): what
    // its beam read is what the inspector shows of it. It is copied when first read
    // (ShownCopied): it stays as it is in the machine (or the run, at a stop) until the
    // next step, and a front end reads a few frames a second of the seventy.
    shownFrom_ = atStop ? atStop : &machine_.vga.LastFrame();
    shownNumber_ = Last().frame;
}

const pc::Frame& Inspector::ShownCopied() const
{
    if (const pc::Frame* frame = std::exchange(shownFrom_, nullptr)) {
        shown_.number = shownNumber_;
        shown_.image.width = frame->image.width;
        shown_.image.height = frame->image.height;
        shown_.image.text = frame->image.text;
        shown_.text.cells = frame->text.cells;
        shown_.scanned = frame->scanned;
    }
    return shown_;
}

BeamMark Inspector::Mark(const pc::DeviceEvent& e, std::uint32_t value)
{
    return BeamMark{e.time, e.line, e.dot, value};
}

void Inspector::NoteVgaWrite(Carried& c, const pc::DeviceEvent& e)
{
    if (c.armed && !c.drawing) {
        // The program draws the page it does not show: the other of the two the start
        // address names.
        const auto shown = PageOf(c.start);
        const std::uint16_t page =
            shown && layout::Pages[*shown] == c.start ? layout::Pages[(*shown + 1) % kPageCount] : c.start;
        c.drawing = Span{e.time, e.line, e.time, e.line, page};
    }
    if (c.drawing && e.end >= c.drawing->end) {
        c.drawing->end = e.end;
        c.drawing->endLine = e.endLine;
    }
}

const FrameInspection& Inspector::FrameEnded(std::uint64_t frame)
{
    soFar_.reset();
    last_ = Read(carried_, log_.Ended(), frame);
    return last_;
}

FrameInspection Inspector::Read(Carried& c, const pc::FrameEvents& ev, std::uint64_t frame,
                                const FrameInspection* before) const
{
    const pc::Vga& vga = machine_.vga;
    FrameInspection f;
    f.frame = frame;
    f.start = ev.start;
    f.end = before ? vga.FrameStartTime(frame + 1) : ev.end;
    f.timing = vga.Timing();
    f.text = vga.TextMode();
    f.shownPage = c.shownNext;
    f.textDacIndex = vga.TextDacIndex(kTextColour);
    f.now = machine_.Now();

    // Line L shows the DAC after every write made by its start (one made at its dot 0
    // included).
    const std::uint32_t lines = std::min(f.timing.displayLines, f.timing.linesPerFrame);
    f.textColourByLine.assign(lines, 0);
    std::uint32_t nextLine = 0;
    std::uint32_t colour = Rgb(c.dacAtStart[f.textDacIndex & 0xFF].data());
    auto scanTo = [&](std::uint32_t limit) {
        for (; nextLine < std::min(limit, lines); ++nextLine) f.textColourByLine[nextLine] = colour;
    };

    for (const pc::DeviceEvent& e : ev.events) {
        switch (e.kind) {
        case pc::EventKind::PortWrite:
            if (DrawsOnTheVga(e)) NoteVgaWrite(c, e);
            break;
        case pc::EventKind::DacEntry:
            if (e.index != (f.textDacIndex & 0xFF)) break;
            scanTo(e.dot == 0 ? e.line : e.line + 1u);
            colour = Rgb(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(e.value >> 16),  // the entry's
                                                     static_cast<std::uint8_t>(e.value >> 8),   // 6-bit values
                                                     static_cast<std::uint8_t>(e.value)}.data());
            break;
        case pc::EventKind::Crtc:
            if (e.index != pc::kCrtcStartHigh && e.index != pc::kCrtcStartLow) break;
            c.start = e.index == pc::kCrtcStartHigh ? static_cast<std::uint16_t>((e.value << 8) | (c.start & 0xFF))
                                                    : static_cast<std::uint16_t>((c.start & 0xFF00) | e.value);
            f.startWritten.push_back(Mark(e, c.start));
            if (c.drawing) c.spans.push_back(*c.drawing);
            c.drawing.reset();
            c.armed = false;
            break;
        case pc::EventKind::TimerCount:
            f.timerRearmed.push_back(Mark(e, e.value));
            c.armed = true;
            c.drawing.reset();
            break;
        case pc::EventKind::IrqRaised:
            f.timerRaised.push_back(Mark(e, e.index));
            break;
        case pc::EventKind::IrqEntered:
            if (e.value == kTimerVector) f.timerEntered.push_back(Mark(e, e.value));
            break;
        case pc::EventKind::StartLatched:
            f.startLatched.push_back(Mark(e, e.value));
            c.shownNext = static_cast<std::uint16_t>(e.value);
            break;
        case pc::EventKind::WindowCopy: {
            NoteVgaWrite(c, e);
            const auto page = PageOf(e.port);
            if (!page || e.value > kPageBytes || e.extra + e.value > ev.copied.size()) break;
            Restore& r = c.restores[*page];
            for (unsigned p = 0; p < 4; ++p) {
                if (!(e.index & (1u << p))) continue;
                r.planes[p].offset = e.port;
                r.planes[p].bytes.assign(ev.copied.begin() + e.extra, ev.copied.begin() + e.extra + e.value);
            }
            r.any = true;
            break;
        }
        case pc::EventKind::WindowFill:
        case pc::EventKind::WindowBytes: NoteVgaWrite(c, e); break;
        default: break;
        }
    }
    if (before) {
        // Stopped: the lines the beam has begun are this frame's, the rest are still
        // the frame before's on the screen.
        const pc::BeamPosition beam = vga.BeamAt(f.now);
        f.soFar = true;
        f.linesSoFar = beam.frame == frame ? std::min(beam.line + 1, f.timing.linesPerFrame) : f.timing.linesPerFrame;
        f.shownBefore = before->shownPage;
        scanTo(f.linesSoFar);
        if (before->textColourByLine.size() == f.textColourByLine.size())
            std::copy(before->textColourByLine.begin() + nextLine, before->textColourByLine.end(),
                      f.textColourByLine.begin() + nextLine);
    } else {
        scanTo(lines);
    }

    // The drawing spans that reach into this frame; at a stop one still drawing ends
    // there.
    auto span = [&](const Span& s, bool open) {
        if (s.end < f.start || s.start >= f.end) return;
        BeamSpan b;
        b.start = s.start;
        b.end = s.end;
        b.page = s.page;
        b.beganBefore = s.start < f.start;
        b.goesOn = open && f.soFar;
        b.endsAfter = (open && !f.soFar) || s.end >= f.end;
        b.firstLine = b.beganBefore ? 0 : s.line;
        b.lastLine = b.endsAfter ? f.timing.linesPerFrame - 1 : b.goesOn ? f.linesSoFar - 1 : s.endLine;
        if (b.goesOn) b.end = f.now;
        f.drawing.push_back(b);
    };
    if (f.text) {
        // No pages to flip: the text screen's colour writes show in the strip instead.
        c.armed = false;
        c.drawing.reset();
    }
    for (const Span& s : c.spans) span(s, false);
    c.spans.clear();
    if (c.drawing) span(*c.drawing, true);

    if (c.start != f.shownPage && !f.text) f.drawnPage = c.start;
    // At a stop before the flip, the page being drawn is the one it will flip to.
    else if (f.soFar && c.drawing && !f.text) f.drawnPage = c.drawing->page;
    for (std::size_t i = 0; i < c.restores.size(); ++i) {
        const Restore& r = c.restores[i];
        if (!r.any) continue;
        std::uint32_t first = kPageBytes;
        std::uint32_t last = 0;
        for (const PlaneCopy& copy : r.planes) {
            if (copy.bytes.empty()) continue;
            first = std::min<std::uint32_t>(first, copy.offset - layout::Pages[i]);
            last = std::max<std::uint32_t>(last, copy.offset - layout::Pages[i] + static_cast<std::uint32_t>(copy.bytes.size()));
        }
        const int y0 = static_cast<int>(first / layout::PageRowBytes);
        const int y1 = std::min(layout::PageHeight, static_cast<int>((last + layout::PageRowBytes - 1) / layout::PageRowBytes));
        f.restored.push_back(PageRect{layout::Pages[i], 0, y0, layout::PageWidth, y1});
    }
    if (f.drawnPage) FindBalls(c, *f.drawnPage, f);

    f.dac = DacOf(vga);
    c.dacAtStart = f.dac;
    // From power-on, as the machine counts them: an inspector attached late, after a
    // seek or switched on, reads the same as one attached all along.
    f.irqsRaised = machine_.TimerIrqsRaised();
    f.handlerEntries = machine_.TimerIrqsEntered();
    f.rearms = machine_.pit.countsWritten;
    f.startWrites = machine_.vga.StartWrites();
    const pc::KeyBuffer& keys = machine_.bios.keys;
    for (std::size_t i = keys.head; i != keys.tail; i = (i + 1) % keys.ring.size()) f.keys.push_back(keys.ring[i]);
    f.cpu = machine_.cpu.model;
    f.cost = machine_.Cost();
    return f;
}

// The pixels of the page that differ from what its last block copy put there are what
// was drawn over the restored band since. Each ball is drawn in its own ramp, so one
// box per ramp holds one ball, however the picture in front cuts it up.
void Inspector::FindBalls(const Carried& carried, std::uint16_t page, FrameInspection& f) const
{
    const auto index = PageOf(page);
    if (!index || layout::Pages[*index] != page || !carried.restores[*index].any) return;
    std::array<PageRect, kRampCount> boxes;
    boxes.fill(PageRect{page, layout::PageWidth, layout::PageHeight, 0, 0});
    for (unsigned p = 0; p < 4; ++p) {
        const PlaneCopy& c = carried.restores[*index].planes[p];
        const std::uint8_t* plane = machine_.vga.PlaneBytes(p);
        const std::size_t size = c.bytes.size();
        for (std::size_t k = 0; k < size; ++k) {
            // Most of the band is as the copy left it: eight bytes compared at a time.
            if (k % 8 == 0 && k + 8 <= size && c.offset + k + 8 <= pc::kPlaneSize &&
                std::memcmp(plane + c.offset + k, c.bytes.data() + k, 8) == 0) {
                k += 7;
                continue;
            }
            const auto offset = static_cast<std::uint16_t>(c.offset + k);
            const std::uint8_t now = plane[offset];
            if (now == c.bytes[k]) continue;
            const std::uint32_t at = static_cast<std::uint32_t>(offset - page);
            if (at >= kPageBytes) continue;
            for (std::size_t r = 0; r < kRampCount; ++r) {
                if (now < layout::BallRamps[r] || now >= layout::BallRamps[r] + layout::BallRampLevels) continue;
                const int x = static_cast<int>(at % layout::PageRowBytes) * 4 + static_cast<int>(p);
                const int y = static_cast<int>(at / layout::PageRowBytes);
                PageRect& box = boxes[r];
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
            }
        }
    }
    for (const PageRect& box : boxes)
        if (box.x0 < box.x1) f.balls.push_back(box);
}

namespace {

// The DAC through the PEL mask, once per picture rather than once per pixel.
std::array<std::uint32_t, 256> Palette(const pc::VgaSnapshot& vga)
{
    std::array<std::uint32_t, 256> palette{};
    const std::uint8_t mask = vga.DacMask();
    for (unsigned i = 0; i < 256; ++i) palette[i] = Rgb(vga.Dac(static_cast<std::uint8_t>(i & mask)));
    return palette;
}

}  // namespace

void PageImage(const pc::VgaSnapshot& vga, std::uint16_t page, std::vector<std::uint32_t>* out)
{
    out->resize(static_cast<std::size_t>(layout::PageWidth * layout::PageHeight));
    const std::array<std::uint32_t, 256> palette = Palette(vga);
    for (int y = 0; y < layout::PageHeight; ++y)
        for (int x = 0; x < layout::PageWidth; ++x) {
            const auto offset = static_cast<std::uint16_t>(page + y * layout::PageRowBytes + x / 4);
            (*out)[static_cast<std::size_t>(y * layout::PageWidth + x)] = palette[vga.Plane(static_cast<unsigned>(x & 3), offset)];
        }
}

void PlanesImage(const pc::VgaSnapshot& vga, std::uint16_t page, std::vector<std::uint32_t>* out)
{
    out->resize(static_cast<std::size_t>(layout::PageWidth * layout::PageHeight));
    const std::array<std::uint32_t, 256> palette = Palette(vga);
    for (int y = 0; y < layout::PageHeight; ++y)
        for (int x = 0; x < layout::PageWidth; ++x) {
            const auto plane = static_cast<unsigned>(x / layout::PageRowBytes);
            const auto offset = static_cast<std::uint16_t>(page + y * layout::PageRowBytes + x % layout::PageRowBytes);
            (*out)[static_cast<std::size_t>(y * layout::PageWidth + x)] = palette[vga.Plane(plane, offset)];
        }
}

std::vector<std::uint16_t> TextCells(const pc::VgaSnapshot& vga)
{
    std::vector<std::uint16_t> cells(static_cast<std::size_t>(pc::kTextColumns * pc::kTextRows));
    const std::uint32_t perRow = vga.Crtc(pc::kCrtcOffset) * 2u;
    for (int row = 0; row < pc::kTextRows; ++row)
        for (int col = 0; col < pc::kTextColumns; ++col) {
            const std::uint32_t address = (vga.LatchedStart() + static_cast<std::uint32_t>(row) * perRow +
                                           static_cast<std::uint32_t>(col)) * 2u & (pc::kTextMemorySize - 1);
            cells[static_cast<std::size_t>(row * pc::kTextColumns + col)] =
                static_cast<std::uint16_t>(vga.ReadText(address) | (vga.ReadText(address + 1) << 8));
        }
    return cells;
}

std::uint16_t PageNotShown(const FrameInspection& f)
{
    if (f.drawnPage) return *f.drawnPage;
    return f.shownPage == layout::Pages[0] ? layout::Pages[1] : layout::Pages[0];
}

std::string OnScreenAtStopWords(const FrameInspection& f)
{
    char w[96];
    const std::uint32_t rows = f.rowsSoFar;
    const auto height = static_cast<std::uint32_t>(layout::PageHeight);
    if (rows >= height || (rows > 0 && f.shownPage == f.shownBefore))
        std::snprintf(w, sizeof w, "Page %04Xh on screen now, as scanned", f.shownPage);
    else if (rows == 0)
        std::snprintf(w, sizeof w, "Page %04Xh on screen now (the frame before's)", f.shownBefore);
    else
        std::snprintf(w, sizeof w, "On screen now: %04Xh to line %u, %04Xh below", f.shownPage,
                      f.linesSoFar > 0 ? f.linesSoFar - 1 : 0, f.shownBefore);
    return w;
}

std::string MemoryAtStopWords(const FrameInspection& f)
{
    char w[48];
    std::snprintf(w, sizeof w, "Page %04Xh%s, memory now", PageNotShown(f), f.drawnPage ? " drawn" : "");
    return w;
}

void CellsImage(const std::vector<std::uint16_t>& cells, std::vector<std::uint32_t>* out)
{
    // The colours of text mode as the BIOS sets them, whatever the DAC holds now.
    static constexpr std::array<std::uint32_t, 16> kStandard{
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    out->assign(static_cast<std::size_t>(kCellsImageWidth * kCellsImageHeight), 0);
    if (cells.size() < static_cast<std::size_t>(pc::kTextColumns * pc::kTextRows)) return;
    for (int row = 0; row < pc::kTextRows; ++row)
        for (int col = 0; col < pc::kTextColumns; ++col) {
            const std::uint16_t cell = cells[static_cast<std::size_t>(row * pc::kTextColumns + col)];
            const auto ch = static_cast<std::uint8_t>(cell & 0xFF);
            const std::uint32_t fg = kStandard[(cell >> 8) & 0x0F];
            const std::uint32_t bg = kStandard[(cell >> 12) & 0x07];
            for (int y = 0; y < pc::kGlyphHeight; ++y)
                for (int x = 0; x < 9; ++x) {
                    const bool on = x < 8 && ((pc::kFont[ch][y] >> (7 - x)) & 1);
                    (*out)[static_cast<std::size_t>((row * pc::kGlyphHeight + y) * kCellsImageWidth + col * 9 + x)] =
                        on ? fg : bg;
                }
        }
}

void CellsImage(const pc::VgaSnapshot& vga, std::vector<std::uint32_t>* out)
{
    CellsImage(TextCells(vga), out);
}

ByteWrite Inspector::WriteOf(const pc::WriteStamp& s) const
{
    ByteWrite w;
    if (!stamps_ || s.site == 0) return w;
    w.known = true;
    w.time = s.time;
    pc::VgaTiming timing;
    const pc::BeamPosition beam = stamps_->BeamAt(s.time, &timing);
    w.frame = beam.frame;
    w.line = beam.line;
    w.dot = beam.dot;
    w.ms = static_cast<double>(std::uint64_t{beam.line} * timing.DotsPerLine() + beam.dot) * 1e3 /
           static_cast<double>(timing.dotClockHz);
    w.site = stamps_->SiteOf(s.site);
    return w;
}

PixelReading Inspector::Pixel(bool onScreen, std::uint16_t page, int x, int y) const
{
    ShownCopied();
    PixelReading p;
    const FrameInspection& f = Last();
    if (x < 0 || y < 0 || x >= layout::PageWidth || y >= layout::PageHeight || f.text) return p;
    const auto index = static_cast<std::size_t>(y * layout::PageWidth + x);
    if (onScreen) {
        // At a stop, the rows the beam has drawn scan this frame's page, the rest the
        // frame before's.
        page = f.soFar && static_cast<std::uint32_t>(y) < f.rowsSoFar ? f.shownPage : last_.shownPage;
        onScreen = !shown_.image.text && index < shown_.scanned.bytes.size();
    }
    p.valid = true;
    p.scanned = onScreen;
    p.atStop = f.soFar;
    p.x = x;
    p.y = y;
    p.page = page;
    p.plane = static_cast<unsigned>(x % 4);
    p.offset = static_cast<std::uint16_t>(page + y * layout::PageRowBytes + x / 4);
    pc::WriteStamp stamp;
    std::uint8_t mask = vga_.DacMask();
    const std::array<std::uint8_t, 3>* dac = nullptr;
    if (onScreen) {
        p.byte = shown_.scanned.bytes[index];
        if (index < shown_.scanned.stamps.size()) stamp = shown_.scanned.stamps[index];
        if (const pc::ScannedDac* d = DacOfRow(shown_, static_cast<std::uint32_t>(y))) {
            mask = d->mask;
            dac = &d->dac[p.byte & mask];
        }
    } else {
        p.byte = vga_.Plane(p.plane, p.offset);
        if (stamps_) stamp = stamps_->Plane(p.plane, p.offset);
    }
    p.dacIndex = static_cast<std::uint8_t>(p.byte & mask);
    p.dac = dac ? *dac : f.dac[p.dacIndex];
    p.write = WriteOf(stamp);
    // A ball is drawn in its ramp's entries only, which the pictures leave alone.
    for (std::size_t r = 0; r < kRampCount; ++r)
        if (p.byte >= layout::BallRamps[r] && p.byte < layout::BallRamps[r] + layout::BallRampLevels) {
            p.ball = static_cast<int>(r);
            p.shade = p.byte - layout::BallRamps[r];
        }
    return p;
}

PixelReading Inspector::Cell(int column, int row) const
{
    ShownCopied();
    PixelReading p;
    if (column < 0 || row < 0 || column >= pc::kTextColumns || row >= pc::kTextRows || !shown_.image.text) return p;
    // As for a pixel: a row the beam has begun (at its first scanline) is this frame's.
    const FrameInspection& f = Last();
    const std::uint16_t start =
        f.soFar && static_cast<std::uint32_t>(row) * pc::kGlyphHeight < f.rowsSoFar ? f.shownPage : last_.shownPage;
    const std::uint32_t perRow = vga_.Crtc(pc::kCrtcOffset) * 2u;
    const std::uint32_t address = (start + static_cast<std::uint32_t>(row) * perRow +
                                   static_cast<std::uint32_t>(column)) * 2u & (pc::kTextMemorySize - 1);
    const std::uint16_t cell = shown_.text.cells[static_cast<std::size_t>(row * pc::kTextColumns + column)];
    p.valid = true;
    p.text = true;
    p.scanned = true;
    p.x = column;
    p.y = row;
    p.segment = 0xB800;
    p.offset = static_cast<std::uint16_t>(address);
    p.byte = static_cast<std::uint8_t>(cell);
    p.attribute = static_cast<std::uint8_t>(cell >> 8);
    if (stamps_) {
        p.write = WriteOf(stamps_->Text(address));
        p.attributeWrite = WriteOf(stamps_->Text(address + 1));
    }
    return p;
}

namespace {

const char* WayWords(pc::WriteWay way)
{
    switch (way) {
    case pc::WriteWay::Store: return "a store";
    case pc::WriteWay::Copy: return "a block copy";
    case pc::WriteWay::Fill: return "a block fill";
    case pc::WriteWay::Columns: return "the ball rasteriser's columns";
    case pc::WriteWay::ModeSet: return "the BIOS's mode set, which clears memory";
    case pc::WriteWay::Text: return "a text store";
    }
    return "a store";
}

std::string Format(const char* format, auto... args)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// A program file as the source tree names it: the compiler gives the path it was handed,
// in a build folder's terms.
const char* SourcePath(const char* file)
{
    if (!file) return "?";
    const char* tree = nullptr;
    for (const char* p = std::strstr(file, "/program/"); p; p = std::strstr(p + 1, "/program/")) tree = p + 1;
    return tree ? tree : file;
}

void WriteWords(const char* what, const ByteWrite& w, std::vector<std::string>& out)
{
    if (!w.known) {
        out.push_back(Format("%snot written since the inspector began keeping writes", what));
        return;
    }
    out.push_back(Format("%slast written in frame %llu, line %u, dot %u (%.3f ms into the frame)", what,
                         static_cast<unsigned long long>(w.frame), w.line, w.dot, w.ms));
    out.push_back(Format("  by %s:%u, %s", SourcePath(w.site.file), w.site.line, WayWords(w.site.way)));
}

}  // namespace

std::vector<std::string> PixelWords(const PixelReading& p)
{
    std::vector<std::string> out;
    if (!p.valid) return out;
    if (p.text) {
        out.push_back(Format("cell %d, %d as the beam read it", p.x, p.y));
        out.push_back(Format("B800:%04Xh: character %02Xh, attribute %02Xh at %04Xh", p.offset, p.byte, p.attribute,
                             p.offset + 1u));
        WriteWords("character ", p.write, out);
        WriteWords("attribute ", p.attributeWrite, out);
        return out;
    }
    out.push_back(Format("pixel %d, %d of page %04Xh, %s", p.x, p.y, p.page,
                         p.scanned  ? "on screen, as the beam read it"
                         : p.atStop ? "memory now, at the stop"
                                    : "memory at the frame's end"));
    out.push_back(Format("A000:%04Xh plane %u: byte %02Xh = DAC entry %u: red %u, green %u, blue %u (of 63)", p.offset,
                         p.plane, p.byte, p.dacIndex, p.dac[0], p.dac[1], p.dac[2]));
    WriteWords("", p.write, out);
    if (p.ball >= 0) {
        static const char* const names[] = {"red", "green", "blue"};
        const char* side = p.shade == 0 ? "the unlit side"
                           : p.shade <= layout::BrightestLitLevel ? "lit"
                                                                  : "highlight";
        out.push_back(Format("the %s ball, shade level %d of %d (%s)", names[p.ball % 3], p.shade,
                             layout::BallRampLevels - 1, side));
    }
    return out;
}

}  // namespace host
