// VGA registers and memory: the port decoder for 3C0h-3DFh, the register blocks, the
// DAC with its index/phase counters, the two BIOS modes as register tables, and the
// block transfers into the planes. Beam timing is in vga_beam.cpp, scan-out in
// vga_scanout.cpp.
#include "pc/vga.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

// Read-only or read-side ports that share no name in the header.
constexpr std::uint16_t kInputStatus0Port = 0x3C2;  // read side of Misc Output
constexpr std::uint16_t kFeatureReadPort = 0x3CA;

constexpr std::size_t kSeqCount = 5;
constexpr std::size_t kGcCount = 9;
constexpr std::size_t kCrtcCount = 25;
constexpr std::size_t kAcCount = 21;
constexpr std::uint8_t kAcIndexMask = 0x1F;
constexpr std::uint8_t kAcPaletteSource = 0x20;  // index bit 5: the display reads the palette
constexpr std::uint8_t kAcPaletteLast = 0x0F;
constexpr std::uint8_t kDacValueMask = 0x3F;
constexpr std::uint8_t kGcPlaneMask = 0x03;

constexpr std::uint8_t kCrtcOverflow = 0x07;
constexpr std::uint8_t kCrtcVerticalRetraceEnd = 0x11;
constexpr std::uint8_t kCrtcProtect = 0x80;         // 11h bit 7: 00h-07h read-only
constexpr std::uint8_t kCrtcLineCompareBit8 = 0x10;  // the one bit of 07h left writable

constexpr std::uint8_t kModeText = 0x03;
constexpr std::uint8_t kModeGraphics = 0x13;
constexpr std::uint8_t kModeKeepMemory = 0x80;

struct ModeRegisters {
    std::uint8_t misc;
    std::array<std::uint8_t, kSeqCount> seq;
    std::array<std::uint8_t, kCrtcCount> crtc;
    std::array<std::uint8_t, kAcCount> ac;
    std::array<std::uint8_t, kGcCount> gc;
};

constexpr ModeRegisters kMode03{
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x0F, 0xFF},
};

constexpr ModeRegisters kMode13{
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
};

using Rgb = std::array<std::uint8_t, 3>;

// The 64-entry EGA colour set: bits 2/1/0 give 2/3 of red/green/blue, bits 5/4/3 the
// other 1/3.
constexpr Rgb EgaColour(unsigned i)
{
    auto level = [i](unsigned primary, unsigned secondary) {
        return static_cast<std::uint8_t>(0x2A * ((i >> primary) & 1) + 0x15 * ((i >> secondary) & 1));
    };
    return {level(2, 5), level(1, 4), level(0, 3)};
}

constexpr std::array<std::uint8_t, 16> kGreyRamp{0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                                 0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};

// Mode 13h's hue wheels: for three intensities, three saturations each, five levels
// from the weakest to the strongest component.
constexpr std::array<std::array<std::uint8_t, 5>, 9> kWheelLevels{{
    {0x00, 0x10, 0x1F, 0x2F, 0x3F},
    {0x1F, 0x27, 0x2F, 0x37, 0x3F},
    {0x2D, 0x31, 0x36, 0x3A, 0x3F},
    {0x00, 0x07, 0x0E, 0x15, 0x1C},
    {0x0E, 0x11, 0x15, 0x18, 0x1C},
    {0x14, 0x16, 0x18, 0x1A, 0x1C},
    {0x00, 0x04, 0x08, 0x0C, 0x10},
    {0x08, 0x0A, 0x0C, 0x0E, 0x10},
    {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
}};

// Hue h (0..23) of a wheel, blue through magenta, red, yellow, green, cyan, back to
// blue: one component rises or falls a level per step while the others hold.
Rgb WheelColour(const std::array<std::uint8_t, 5>& lv, unsigned h)
{
    const unsigned step = h % 4;
    const std::uint8_t up = lv[step];
    const std::uint8_t down = lv[4 - step];
    const std::uint8_t lo = lv[0];
    const std::uint8_t hi = lv[4];
    switch (h / 4) {
    case 0: return {up, lo, hi};    // blue to magenta: red rises
    case 1: return {hi, lo, down};  // magenta to red: blue falls
    case 2: return {hi, up, lo};    // red to yellow: green rises
    case 3: return {down, hi, lo};  // yellow to green: red falls
    case 4: return {lo, hi, up};    // green to cyan: blue rises
    default: return {lo, down, hi}; // cyan to blue: green falls
    }
}

}  // namespace

Vga::Vga() : planes_(4), text_(kTextMemorySize)
{
    Reset(0);
}

void Vga::Reset(Time now)
{
    for (auto& plane : planes_) plane.fill(0);
    dac_ = {};
    rgb_ = {};
    dacWritten_ = true;
    LoadMode(kModeText);

    timing_ = TimingFromRegisters();
    statusFrom_ = kNever;
    statusUntil_ = 0;
    statusLine_ = kNoLine;
    epochTime_ = now;
    epochCycle_ = CyclesAt(now, timing_.dotClockHz);
    epochFrame_ = 0;
    epochLine_ = 0;
    latchedStart_ = 0;
    latchCaptured_ = false;
    nextEventFrame_ = 0;
    nextEventIsFrameEnd_ = !HasRetrace();
    ScheduleNext();

    image_ = Frame{};
    workBegun_ = false;
    doneValid_ = false;
    renderingFrame_ = imagesRequested_;
    renderFrame_ = 0;
    renderedLines_ = 0;
    UpdateRenderCheck();
}

void Vga::SetMode(std::uint8_t mode, Time now)
{
    const std::uint8_t number = mode & static_cast<std::uint8_t>(~kModeKeepMemory);
    if (number != kModeText && number != kModeGraphics) return;
    if (now >= renderCheck_) CatchUp(now);
    LoadMode(mode);
    // The whole CRTC is reprogrammed: the new mode scans from its start address at once.
    latchedStart_ = 0;
    latchCaptured_ = false;
    Recalculate(now);
    UpdateRenderCheck();
    if (listener_) {
        DeviceEvent e;
        e.kind = EventKind::ModeSet;
        e.index = number;
        e.time = e.end = now;
        Note(e);
        // The mode's DAC, loaded without a port write.
        const unsigned entries = number == kModeText ? 64 : 256;
        e.kind = EventKind::DacEntry;
        for (unsigned i = 0; i < entries; ++i) {
            e.index = static_cast<std::uint8_t>(i);
            e.value = static_cast<std::uint32_t>(dac_[i][0] << 16 | dac_[i][1] << 8 | dac_[i][2]);
            Note(e);
        }
    }
}

void Vga::LoadMode(std::uint8_t mode)
{
    const bool text = (mode & static_cast<std::uint8_t>(~kModeKeepMemory)) == kModeText;
    const ModeRegisters& regs = text ? kMode03 : kMode13;
    misc_ = regs.misc;
    seq_ = {};
    std::copy(regs.seq.begin(), regs.seq.end(), seq_.begin());
    crtc_ = {};
    std::copy(regs.crtc.begin(), regs.crtc.end(), crtc_.begin());
    ac_ = {};
    std::copy(regs.ac.begin(), regs.ac.end(), ac_.begin());
    gc_ = {};
    std::copy(regs.gc.begin(), regs.gc.end(), gc_.begin());
    seqIndex_ = 0;
    gcIndex_ = 0;
    crtcIndex_ = 0;
    acIndex_ = kAcPaletteSource;
    acDataNext_ = false;
    DecodeWindow();
    readPlane_ = gc_[kGcReadMapSelect] & kGcPlaneMask;

    dacMask_ = 0xFF;
    dacWriteIndex_ = 0;
    dacReadIndex_ = 0;
    dacWritePhase_ = 0;
    dacReadPhase_ = 0;
    dacReading_ = false;
    if (text) {
        // 64 entries; 40h-FFh keep what they held.
        for (unsigned i = 0; i < 64; ++i) {
            const Rgb c = EgaColour(i);
            SetDacEntry(i, c[0], c[1], c[2]);
        }
    } else {
        for (unsigned i = 0; i < 16; ++i) {
            const Rgb c = EgaColour(kMode03.ac[i]);
            SetDacEntry(i, c[0], c[1], c[2]);
        }
        for (unsigned i = 0; i < 16; ++i) SetDacEntry(16 + i, kGreyRamp[i], kGreyRamp[i], kGreyRamp[i]);
        unsigned index = 32;
        for (const auto& levels : kWheelLevels) {
            for (unsigned h = 0; h < 24; ++h, ++index) {
                const Rgb c = WheelColour(levels, h);
                SetDacEntry(index, c[0], c[1], c[2]);
            }
        }
        for (; index < 256; ++index) SetDacEntry(index, 0, 0, 0);
    }

    if (mode & kModeKeepMemory) return;
    if (text) {
        for (std::uint32_t i = 0; i < kTextMemorySize; i += 2) {
            text_[i] = 0x20;
            text_[i + 1] = 0x07;
        }
    } else {
        for (auto& plane : planes_) plane.fill(0);
    }
}

void Vga::SetDacEntry(unsigned index, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    dac_[index & 0xFF] = {r, g, b};
    dacWritten_ = true;
    rgb_[index & 0xFF] = (std::uint32_t{WidenDac(r)} << 16) | (std::uint32_t{WidenDac(g)} << 8) | WidenDac(b);
}

std::uint8_t Vga::ReadPort(std::uint16_t port, Time now)
{
    switch (port) {
    case kAcPort: return acIndex_;
    case kAcReadPort: {
        const std::uint8_t index = acIndex_ & kAcIndexMask;
        return index < kAcCount ? ac_[index] : 0x00;
    }
    case kInputStatus0Port: return 0x00;
    case kSeqIndexPort: return seqIndex_;
    case kSeqDataPort: return seq_[seqIndex_ % seq_.size()];
    case kDacMaskPort: return dacMask_;
    case kDacReadIndexPort: return dacReading_ ? 0x03 : 0x00;  // DAC state
    case kDacWriteIndexPort: return dacWriteIndex_;
    case kDacDataPort: return ReadDacData();
    case kFeatureReadPort: return 0x00;
    case kMiscReadPort: return misc_;
    case kGcIndexPort: return gcIndex_;
    case kGcDataPort: return gc_[gcIndex_ % gc_.size()];
    case kCrtcIndexPort: return crtcIndex_;
    case kCrtcDataPort: return crtcIndex_ < kCrtcCount ? crtc_[crtcIndex_] : 0xFF;
    case kInputStatus1Port: return ReadInputStatus1(now);
    default: return 0xFF;
    }
}

void Vga::WriteRegister(std::uint16_t port, std::uint8_t value, Time now)
{
    // Lines that began before this write show the state before it.
    if (now >= renderCheck_) CatchUp(now);
    switch (port) {
    case kAcPort: WriteAc(value); break;
    case kMiscWritePort:
        misc_ = value;
        Recalculate(now);
        break;
    case kSeqIndexPort: seqIndex_ = value; break;
    case kSeqDataPort: {
        const std::size_t index = seqIndex_ % seq_.size();
        seq_[index] = value;
        if (index == kSeqMapMask || index == kSeqMemoryMode) DecodeWindow();
        if (index == kSeqClockingMode) Recalculate(now);
        break;
    }
    case kDacMaskPort:
        dacMask_ = value;
        dacWritten_ = true;
        break;
    case kDacReadIndexPort:
        dacReadIndex_ = value;
        dacReadPhase_ = 0;
        dacReading_ = true;
        break;
    case kDacWriteIndexPort:
        dacWriteIndex_ = value;
        dacWritePhase_ = 0;
        dacReading_ = false;
        break;
    case kDacDataPort: WriteDacData(value); return;  // changes no line selection
    case kGcIndexPort: gcIndex_ = value; break;
    case kGcDataPort: {
        const std::size_t index = gcIndex_ % gc_.size();
        gc_[index] = value;
        if (index == kGcReadMapSelect) readPlane_ = value & kGcPlaneMask;
        break;
    }
    case kCrtcIndexPort: crtcIndex_ = value; break;
    case kCrtcDataPort: WriteCrtc(value, now); break;
    default: break;  // feature control (3DAh) and unknown ports
    }
    // The mode or row height may now pick other lines (none while nothing is rendered).
    if (renderingFrame_) UpdateRenderCheck();
}

void Vga::WriteAc(std::uint8_t value)
{
    if (!acDataNext_) {
        acIndex_ = value & (kAcIndexMask | kAcPaletteSource);
        acDataNext_ = true;
        return;
    }
    acDataNext_ = false;
    const std::uint8_t index = acIndex_ & kAcIndexMask;
    if (index >= kAcCount) return;
    ac_[index] = index <= kAcPaletteLast ? (value & kDacValueMask) : value;
}

void Vga::WriteCrtc(std::uint8_t value, Time now)
{
    const std::uint8_t index = crtcIndex_;
    if (index >= kCrtcCount) return;
    if (index <= kCrtcOverflow && (crtc_[kCrtcVerticalRetraceEnd] & kCrtcProtect)) {
        if (index != kCrtcOverflow) return;
        value = static_cast<std::uint8_t>((crtc_[kCrtcOverflow] & ~kCrtcLineCompareBit8) |
                                          (value & kCrtcLineCompareBit8));
    }
    if (index == kCrtcStartHigh || index == kCrtcStartLow) {
        ++startWrites_;
        CaptureLatchIfDue(now);
    }
    crtc_[index] = value;
    switch (index) {
    case 0x00: case 0x01: case 0x06: case 0x07: case 0x09: case 0x10: case 0x11: case 0x12:
        Recalculate(now);  // horizontal total, display end, vertical timing, row height
        break;
    default: break;
    }
}

void Vga::WriteDacData(std::uint8_t value)
{
    dacLatch_[dacWritePhase_] = value & kDacValueMask;
    if (++dacWritePhase_ < 3) return;
    dacWritePhase_ = 0;
    SetDacEntry(dacWriteIndex_, dacLatch_[0], dacLatch_[1], dacLatch_[2]);
    ++dacWriteIndex_;
}

std::uint8_t Vga::ReadDacData()
{
    const std::uint8_t value = dac_[dacReadIndex_][dacReadPhase_];
    if (++dacReadPhase_ == 3) {
        dacReadPhase_ = 0;
        ++dacReadIndex_;
    }
    return value;
}

void Vga::WriteWindowBlock(std::uint16_t offset, const std::uint8_t* src, std::uint32_t count)
{
    if (count > kPlaneSize) {  // a longer run wraps over itself: only its last 64 KB stay
        const std::uint32_t skip = count - kPlaneSize;
        src += skip;
        offset = static_cast<std::uint16_t>((offset + skip) & 0xFFFF);
        count = kPlaneSize;
    }
    if (chain4_) {
        for (std::uint32_t i = 0; i < count; ++i)
            WriteWindow(static_cast<std::uint16_t>((offset + i) & 0xFFFF), src[i]);
        return;
    }
    const std::uint32_t first = std::min<std::uint32_t>(count, kPlaneSize - offset);
    for (unsigned p = 0; p < 4; ++p) {
        if (!(mapMask_ & (1u << p))) continue;
        std::memcpy(planes_[p].data() + offset, src, first);
        std::memcpy(planes_[p].data(), src + first, count - first);
    }
}

void Vga::FillWindowBlock(std::uint16_t offset, std::uint8_t value, std::uint32_t count)
{
    count = std::min(count, kPlaneSize);
    if (chain4_) {
        for (std::uint32_t i = 0; i < count; ++i)
            WriteWindow(static_cast<std::uint16_t>((offset + i) & 0xFFFF), value);
        return;
    }
    const std::uint32_t first = std::min<std::uint32_t>(count, kPlaneSize - offset);
    for (unsigned p = 0; p < 4; ++p) {
        if (!(mapMask_ & (1u << p))) continue;
        std::memset(planes_[p].data() + offset, value, first);
        std::memset(planes_[p].data(), value, count - first);
    }
}

void Vga::Listen(EventLog* log)
{
    listener_ = log;
    stampTime_ = kNever;
    statusReads_ = 0;
    statusFrom_ = kNever;  // the next read begins a run
}

void Vga::Note(DeviceEvent e) const
{
    // The listener may have left while the access that called here ran: a frame ended
    // in it, and the front end detached the inspector there.
    if (!listener_) return;
    // A write and what it decoded to share their time: the beam is worked out once.
    if (e.time != stampTime_) {
        const BeamPosition beam = BeamAt(e.time);
        stampTime_ = e.time;
        stampLine_ = static_cast<std::uint16_t>(beam.line);
        stampDot_ = static_cast<std::uint16_t>(beam.dot);
    }
    e.line = stampLine_;
    e.dot = stampDot_;
    e.endLine = e.line;
    e.endDot = e.dot;
    if (e.end != e.time) {
        const BeamPosition last = BeamAt(e.end);
        e.endLine = static_cast<std::uint16_t>(last.line);
        e.endDot = static_cast<std::uint16_t>(last.dot);
    }
    listener_->Add(e);
}

// What the write just made to `port` changed, from the registers as they now stand.
void Vga::NoteWrite(std::uint16_t port, Time now) const
{
    DeviceEvent e;
    e.time = e.end = now;
    switch (port) {
    case kAcPort: {
        const std::uint8_t index = acIndex_ & kAcIndexMask;
        if (acDataNext_ || index >= kAcCount) return;  // an index, or nothing written
        e.kind = EventKind::Attribute;
        e.index = index;
        e.value = ac_[index];
        break;
    }
    case kMiscWritePort:
        e.kind = EventKind::Misc;
        e.value = misc_;
        break;
    case kSeqDataPort:
        e.kind = EventKind::Sequencer;
        e.index = static_cast<std::uint8_t>(seqIndex_ % seq_.size());
        e.value = seq_[e.index];
        break;
    case kDacMaskPort:
        e.kind = EventKind::DacMask;
        e.value = dacMask_;
        break;
    case kDacWriteIndexPort:
        e.kind = EventKind::DacWriteIndex;
        e.value = dacWriteIndex_;
        break;
    case kDacDataPort: {
        if (dacWritePhase_ != 0) return;  // the entry is loaded with its third value
        const auto index = static_cast<std::uint8_t>(dacWriteIndex_ - 1);
        e.kind = EventKind::DacEntry;
        e.index = index;
        e.value = static_cast<std::uint32_t>(dac_[index][0] << 16 | dac_[index][1] << 8 | dac_[index][2]);
        break;
    }
    case kGcDataPort:
        e.kind = EventKind::Graphics;
        e.index = static_cast<std::uint8_t>(gcIndex_ % gc_.size());
        e.value = gc_[e.index];
        break;
    case kCrtcDataPort:
        if (crtcIndex_ >= kCrtcCount) return;
        e.kind = EventKind::Crtc;
        e.index = crtcIndex_;
        e.value = crtc_[crtcIndex_];
        break;
    default: return;  // indexes: the data write that follows says what they chose
    }
    Note(e);
}

// The run of reads that all gave statusValue_, the first at statusFirstRead_.
void Vga::NoteStatusReads(std::uint32_t reads) const
{
    if (!listener_ || reads == 0) return;
    DeviceEvent e;
    e.kind = EventKind::StatusReads;
    e.index = statusValue_;
    e.value = reads;
    e.time = e.end = statusFirstRead_;
    Note(e);
}

std::uint8_t Vga::ReadStatusAnew(Time now)
{
    NoteStatusReads(statusReads_ - 1);  // this read begins the next run
    statusReads_ = 1;
    statusFirstRead_ = now;
    return StatusAt(now);
}

void Vga::EndStatusReads()
{
    NoteStatusReads(statusReads_);
    statusReads_ = 0;
    statusFrom_ = kNever;  // the next read begins a run
}

void Vga::Snapshot(VgaSnapshot* out) const
{
    out->planes_ = planes_;
    out->text_ = text_;
    out->dac_ = dac_;
    out->dacMask_ = dacMask_;
    out->seq_ = seq_;
    out->gc_ = gc_;
    out->crtc_ = crtc_;
    out->ac_ = ac_;
    out->misc_ = misc_;
    out->latchedStart_ = latchedStart_;
    out->textMode_ = TextMode();
    out->timing_ = timing_;
}

bool Vga::TextMode() const
{
    return (ac_[kAcModeControl] & kAcGraphics) == 0;
}

std::uint16_t Vga::CursorLocation() const
{
    return static_cast<std::uint16_t>((crtc_[kCrtcCursorHigh] << 8) | crtc_[kCrtcCursorLow]);
}

}  // namespace pc
