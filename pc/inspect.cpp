// The inspector's reading of the machine. It keeps mirrors of the few registers the log
// changes (DAC, CRTC start address, the timer's byte order), so that each logged write
// can be told apart and each scanline's colour found without asking the machine
// anything but its state between frames.
#include "pc/inspect.h"

#include <algorithm>

#include "pc/font.h"

namespace pc {

namespace {

constexpr std::uint16_t kVgaFirstPort = 0x3C0;
constexpr std::uint16_t kVgaLastPort = 0x3DF;
constexpr std::uint8_t kPitChannelBits = 0xC0;
constexpr std::uint8_t kPitAccessBits = 0x30;
constexpr std::uint8_t kTimerInterrupt = 0x08;
constexpr std::uint32_t kPageBytes = kPageBytesPerRow * kPageHeight;  // 16,000
constexpr unsigned kTextColour = 7;

std::uint32_t Rgb(const std::uint8_t* c)
{
    auto wide = [](std::uint8_t v) { return static_cast<std::uint32_t>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4)); };
    return (wide(c[0]) << 16) | (wide(c[1]) << 8) | wide(c[2]);
}

std::optional<std::size_t> PageOf(std::uint16_t offset)
{
    for (std::size_t i = 0; i < kModeXPages.size(); ++i)
        if (offset >= kModeXPages[i] && static_cast<std::uint32_t>(offset - kModeXPages[i]) < kPageBytes) return i;
    return std::nullopt;
}

}  // namespace

Inspector::Inspector(Machine& machine) : machine_(machine)
{
    machine_.SetEventLog(&log_);
    Resync();
    shownNext_ = machine_.vga.LatchedStart();
}

Inspector::~Inspector()
{
    machine_.SetEventLog(nullptr);
}

void Inspector::Resync()
{
    const Vga& vga = machine_.vga;
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint8_t* c = vga.Dac(static_cast<std::uint8_t>(i));
        dac_[i] = {c[0], c[1], c[2]};
    }
    dacIndex_ = vga.DacWriteIndex();
    dacPhase_ = vga.DacWritePhase();
    for (unsigned c = 0; c < 3; ++c) dacLatch_[c] = vga.DacLatch(c);
    start_ = static_cast<std::uint16_t>((vga.Crtc(kCrtcStartHigh) << 8) | vga.Crtc(kCrtcStartLow));
    pitHighNext_ = machine_.pit.writeHighNext;
    pitLow_ = machine_.pit.pendingLow;
}

BeamMark Inspector::Mark(Time t, std::uint32_t value) const
{
    const BeamPosition beam = machine_.vga.BeamAt(t);
    return BeamMark{t, beam.line, beam.dot, value};
}

void Inspector::NoteVgaWrite(Time start, Time end)
{
    if (armed_ && !drawStart_) drawStart_ = start;
    if (drawStart_) drawLast_ = std::max(drawLast_, end);
}

void Inspector::ApplyPortByte(std::uint16_t port, std::uint8_t value, Time t, FrameInspection& f)
{
    switch (port) {
    case kDacWriteIndexPort:
        dacIndex_ = value;
        dacPhase_ = 0;
        break;
    case kDacDataPort:
        dacLatch_[dacPhase_] = value & 0x3F;
        if (++dacPhase_ == 3) {
            dac_[dacIndex_] = dacLatch_;
            ++dacIndex_;
            dacPhase_ = 0;
        }
        break;
    case kCrtcIndexPort: crtcIndex_ = value; return;  // the flip's, not the drawing's
    case kCrtcDataPort:
        if (crtcIndex_ == kCrtcStartHigh || crtcIndex_ == kCrtcStartLow) {
            start_ = crtcIndex_ == kCrtcStartHigh ? static_cast<std::uint16_t>((value << 8) | (start_ & 0xFF))
                                                  : static_cast<std::uint16_t>((start_ & 0xFF00) | value);
            f.startWritten.push_back(Mark(t, start_));
            ++startWrites_;
            if (drawStart_) spans_.emplace_back(*drawStart_, drawLast_);
            drawStart_.reset();
            armed_ = false;
        }
        return;
    case kPitControlPort:
        if ((value & kPitChannelBits) == 0 && (value & kPitAccessBits) != 0) pitHighNext_ = false;
        return;
    case kPitChannel0Port:
        if (!pitHighNext_) {
            pitLow_ = value;
            pitHighNext_ = true;
            return;
        }
        pitHighNext_ = false;
        f.timerRearmed.push_back(Mark(t, static_cast<std::uint32_t>(pitLow_ | (value << 8))));
        ++rearms_;
        armed_ = true;
        drawStart_.reset();
        return;
    default: break;
    }
    if (port >= kVgaFirstPort && port <= kVgaLastPort) NoteVgaWrite(t, t);
}

void Inspector::ApplyPortWrite(const MachineEvent& e, FrameInspection& f)
{
    if (e.width == 16) {
        ApplyPortByte(e.port, static_cast<std::uint8_t>(e.value & 0xFF), e.time, f);
        ApplyPortByte(static_cast<std::uint16_t>(e.port + 1), static_cast<std::uint8_t>(e.value >> 8), e.time, f);
    } else {
        ApplyPortByte(e.port, static_cast<std::uint8_t>(e.value), e.time, f);
    }
}

const FrameInspection& Inspector::FrameEnded(std::uint64_t frame)
{
    const Vga& vga = machine_.vga;
    FrameInspection f;
    f.frame = frame;
    f.start = vga.FrameStartTime(frame);
    f.end = vga.FrameStartTime(frame + 1);
    f.timing = vga.Timing();
    f.text = vga.TextMode();
    f.shownPage = shownNext_;
    f.textDacIndex = vga.TextDacIndex(kTextColour);

    // The log is in the order things were done; an IRQ is logged when it is noticed, a
    // little after it was raised.
    std::stable_sort(log_.events.begin(), log_.events.end(),
                     [](const MachineEvent& a, const MachineEvent& b) { return a.time < b.time; });

    // Line L shows the DAC after every write made by its start.
    const std::uint32_t lines = std::min(f.timing.displayLines, f.timing.linesPerFrame);
    f.textColourByLine.assign(lines, 0);
    std::uint32_t nextLine = 0;
    auto scanTo = [&](Time t) {
        for (; nextLine < lines && vga.LineStartTime(frame, nextLine) < t; ++nextLine)
            f.textColourByLine[nextLine] = Rgb(dac_[f.textDacIndex & 0xFF].data());
    };

    // What came after the frame's end (an access or two, before the host was told) is
    // the next frame's.
    const auto firstLater = std::find_if(log_.events.begin(), log_.events.end(),
                                         [&](const MachineEvent& e) { return e.time >= f.end; });
    for (auto it = log_.events.begin(); it != firstLater; ++it) {
        const MachineEvent& e = *it;
        scanTo(e.time);
        switch (e.kind) {
        case MachineEvent::Kind::PortWrite: ApplyPortWrite(e, f); break;
        case MachineEvent::Kind::IrqRaised:
            f.timerRaised.push_back(Mark(e.time, e.port));
            ++irqsRaised_;
            break;
        case MachineEvent::Kind::Interrupt:
            if (e.port == kTimerInterrupt) {
                f.timerEntered.push_back(Mark(e.time, e.port));
                ++handlerEntries_;
            }
            break;
        case MachineEvent::Kind::StartLatched:
            f.startLatched.push_back(Mark(e.time, e.value));
            shownNext_ = static_cast<std::uint16_t>(e.value);
            break;
        case MachineEvent::Kind::WindowCopy: {
            NoteVgaWrite(e.time, e.end);
            const auto page = PageOf(e.port);
            if (!page || e.value > kPageBytes || e.bytesAt + e.value > log_.copied.size()) break;
            Restore& r = restores_[*page];
            for (unsigned p = 0; p < 4; ++p) {
                if (!(e.width & (1u << p))) continue;
                r.planes[p].offset = e.port;
                r.planes[p].bytes.assign(log_.copied.begin() + e.bytesAt, log_.copied.begin() + e.bytesAt + e.value);
            }
            r.any = true;
            break;
        }
        case MachineEvent::Kind::WindowFill:
        case MachineEvent::Kind::WindowBytes: NoteVgaWrite(e.time, e.end); break;
        }
    }
    scanTo(f.end);

    // The drawing spans that reach into this frame.
    auto span = [&](Time s, Time e, bool open) {
        if (e < f.start || s >= f.end) return;
        BeamSpan b;
        b.start = s;
        b.end = e;
        b.beganBefore = s < f.start;
        b.endsAfter = open || e >= f.end;
        b.firstLine = b.beganBefore ? 0 : vga.BeamAt(s).line;
        b.lastLine = b.endsAfter ? f.timing.linesPerFrame - 1 : vga.BeamAt(e).line;
        f.drawing.push_back(b);
    };
    if (f.text) {
        // No pages to flip: the text screen's colour writes show in the strip instead.
        armed_ = false;
        drawStart_.reset();
    }
    for (const auto& [s, e] : spans_) span(s, e, false);
    spans_.clear();
    if (drawStart_) span(*drawStart_, f.end, true);

    if (start_ != f.shownPage && !f.text) f.drawnPage = start_;
    for (std::size_t i = 0; i < restores_.size(); ++i) {
        const Restore& r = restores_[i];
        if (!r.any) continue;
        std::uint32_t first = kPageBytes;
        std::uint32_t last = 0;
        for (const PlaneCopy& c : r.planes) {
            if (c.bytes.empty()) continue;
            first = std::min<std::uint32_t>(first, c.offset - kModeXPages[i]);
            last = std::max<std::uint32_t>(last, c.offset - kModeXPages[i] + static_cast<std::uint32_t>(c.bytes.size()));
        }
        const int y0 = static_cast<int>(first / kPageBytesPerRow);
        const int y1 = std::min(kPageHeight, static_cast<int>((last + kPageBytesPerRow - 1) / kPageBytesPerRow));
        f.restored.push_back(PageRect{kModeXPages[i], 0, y0, kPageWidth, y1});
    }
    if (f.drawnPage) FindBalls(*f.drawnPage, f);

    for (unsigned i = 0; i < 256; ++i) {
        const std::uint8_t* c = vga.Dac(static_cast<std::uint8_t>(i));
        f.dac[i] = {c[0], c[1], c[2]};
    }
    f.now = machine_.Now();
    f.irqsRaised = irqsRaised_;
    f.handlerEntries = handlerEntries_;
    f.rearms = rearms_;
    f.startWrites = startWrites_;
    const KeyBuffer& keys = machine_.bios.keys;
    for (std::size_t i = keys.head; i != keys.tail; i = (i + 1) % keys.ring.size()) f.keys.push_back(keys.ring[i]);
    f.cpu = machine_.cpu.model;
    f.cost = machine_.Cost();

    log_.events.erase(log_.events.begin(), firstLater);
    if (log_.events.empty()) {
        log_.Clear();
        Resync();  // a BIOS mode set loads the DAC without port writes
    }
    last_ = std::move(f);
    return last_;
}

// The pixels of the page that differ from what its last block copy put there are what
// was drawn over the restored band since. Each ball is drawn in its own ramp, so one
// box per ramp holds one ball, however the picture in front cuts it up.
void Inspector::FindBalls(std::uint16_t page, FrameInspection& f) const
{
    const auto index = PageOf(page);
    if (!index || kModeXPages[*index] != page || !restores_[*index].any) return;
    std::array<PageRect, kBallRamps.size()> boxes;
    boxes.fill(PageRect{page, kPageWidth, kPageHeight, 0, 0});
    for (unsigned p = 0; p < 4; ++p) {
        const PlaneCopy& c = restores_[*index].planes[p];
        for (std::size_t k = 0; k < c.bytes.size(); ++k) {
            const auto offset = static_cast<std::uint16_t>(c.offset + k);
            const std::uint8_t now = machine_.vga.Plane(p, offset);
            if (now == c.bytes[k]) continue;
            const std::uint32_t at = static_cast<std::uint32_t>(offset - page);
            if (at >= kPageBytes) continue;
            for (std::size_t r = 0; r < kBallRamps.size(); ++r) {
                if (now < kBallRamps[r] || now >= kBallRamps[r] + kRampLength) continue;
                const int x = static_cast<int>(at % kPageBytesPerRow) * 4 + static_cast<int>(p);
                const int y = static_cast<int>(at / kPageBytesPerRow);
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
std::array<std::uint32_t, 256> Palette(const Vga& vga)
{
    std::array<std::uint32_t, 256> palette{};
    const std::uint8_t mask = vga.DacMask();
    for (unsigned i = 0; i < 256; ++i) palette[i] = Rgb(vga.Dac(static_cast<std::uint8_t>(i & mask)));
    return palette;
}

}  // namespace

void PageImage(const Vga& vga, std::uint16_t page, std::vector<std::uint32_t>* out)
{
    out->resize(static_cast<std::size_t>(kPageWidth * kPageHeight));
    const std::array<std::uint32_t, 256> palette = Palette(vga);
    for (int y = 0; y < kPageHeight; ++y)
        for (int x = 0; x < kPageWidth; ++x) {
            const auto offset = static_cast<std::uint16_t>(page + y * kPageBytesPerRow + x / 4);
            (*out)[static_cast<std::size_t>(y * kPageWidth + x)] = palette[vga.Plane(static_cast<unsigned>(x & 3), offset)];
        }
}

void PlanesImage(const Vga& vga, std::uint16_t page, std::vector<std::uint32_t>* out)
{
    out->resize(static_cast<std::size_t>(kPageWidth * kPageHeight));
    const std::array<std::uint32_t, 256> palette = Palette(vga);
    for (int y = 0; y < kPageHeight; ++y)
        for (int x = 0; x < kPageWidth; ++x) {
            const auto plane = static_cast<unsigned>(x / kPageBytesPerRow);
            const auto offset = static_cast<std::uint16_t>(page + y * kPageBytesPerRow + x % kPageBytesPerRow);
            (*out)[static_cast<std::size_t>(y * kPageWidth + x)] = palette[vga.Plane(plane, offset)];
        }
}

std::vector<std::uint16_t> TextCells(const Vga& vga)
{
    std::vector<std::uint16_t> cells(static_cast<std::size_t>(kTextColumns * kTextRows));
    const std::uint32_t perRow = vga.Crtc(kCrtcOffset) * 2u;
    for (int row = 0; row < kTextRows; ++row)
        for (int col = 0; col < kTextColumns; ++col) {
            const std::uint32_t address = (vga.LatchedStart() + static_cast<std::uint32_t>(row) * perRow +
                                           static_cast<std::uint32_t>(col)) * 2u & (kTextMemorySize - 1);
            cells[static_cast<std::size_t>(row * kTextColumns + col)] =
                static_cast<std::uint16_t>(vga.ReadText(address) | (vga.ReadText(address + 1) << 8));
        }
    return cells;
}

void CellsImage(const Vga& vga, std::vector<std::uint32_t>* out)
{
    // The colours of text mode as the BIOS sets them, whatever the DAC holds now.
    static constexpr std::array<std::uint32_t, 16> kStandard{
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    const std::vector<std::uint16_t> cells = TextCells(vga);
    out->assign(static_cast<std::size_t>(kCellsImageWidth * kCellsImageHeight), 0);
    for (int row = 0; row < kTextRows; ++row)
        for (int col = 0; col < kTextColumns; ++col) {
            const std::uint16_t cell = cells[static_cast<std::size_t>(row * kTextColumns + col)];
            const auto ch = static_cast<std::uint8_t>(cell & 0xFF);
            const std::uint32_t fg = kStandard[(cell >> 8) & 0x0F];
            const std::uint32_t bg = kStandard[(cell >> 12) & 0x07];
            for (int y = 0; y < kGlyphHeight; ++y)
                for (int x = 0; x < 9; ++x) {
                    const bool on = x < 8 && ((kFont[ch][y] >> (7 - x)) & 1);
                    (*out)[static_cast<std::size_t>((row * kGlyphHeight + y) * kCellsImageWidth + col * 9 + x)] =
                        on ? fg : bg;
                }
        }
}

}  // namespace pc
