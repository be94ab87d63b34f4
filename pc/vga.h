// VGA adapter: sequencer, graphics controller, CRT controller, attribute controller,
// DAC and Input Status #1 on ports 3C0h-3DFh; four 64 KB planes behind the A000h
// window; the 32 KB text buffer behind B800h; the beam, computed from the dot clock
// and CRTC totals; and scan-out of finished frames as RGB images.
//
// Timing: a line is (CRTC 00h + 5) characters of 8 or 9 dots (Sequencer 01h bit 0) at
// 25.175 or 28.322 MHz (Misc Output bits 2-3); a frame is the CRTC vertical total + 2
// lines (449 in modes 03h and 13h). Input Status #1 bit 0 is set outside the display
// enable window (character >= CRTC 01h + 1 or line >= vertical display end + 1); bit 3
// is set from the vertical retrace start line until the line whose low 4 bits match
// CRTC 11h. The start address is latched as the vertical retrace begins and used from
// the next frame on (a frame too short to reach its retrace takes it at its end; a mode
// set takes the new mode's at once). A change to the timing restarts the current line
// with the new timing; the frame and line count on.
//
// Scan-out is line-granular: a visible scanline takes its pixels from memory and its
// colours from the DAC as they stand when the line begins, so a DAC change in a
// horizontal blank shows from the next line (a change made exactly as a line begins
// shows on that line). Lines are rendered lazily ("catch-up") before any change that
// could alter them and at the end of the frame; nothing is rendered in frames for which
// no image was asked. A mode change in mid-frame leaves the rest of that frame black.
//
// Simplifications: text memory is a buffer of its own rather than planes 0/1 with
// odd/even addressing, and the font is the built-in code page 437 9x16 font rather than
// plane 2. Write mode 0 with the mode-set defaults only (Map Mask decides the planes;
// set/reset, rotate, logical ops and bit mask are not modelled). In chain-4 mode a byte
// at window offset o lands in plane o & 3 at offset o >> 2, so the scan-out is the same
// as for unchained memory. Graphics scan-out is always 256-colour (the pixel byte goes
// through the PEL mask straight to the DAC); text scan-out is always 80 cells of 9 dots.
// The CRTC stays at 3D4h/3D5h whatever Misc Output bit 0 says. CRTC 11h bit 7 protects
// registers 00h-07h (of 07h only bit 4 stays writable), as on the real chip.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "pc/clock.h"
#include "pc/events.h"

namespace pc {

class WriteStamps;

// Ports and register indexes.
inline constexpr std::uint16_t kAcPort = 0x3C0;
inline constexpr std::uint16_t kAcReadPort = 0x3C1;
inline constexpr std::uint16_t kMiscWritePort = 0x3C2;
inline constexpr std::uint16_t kSeqIndexPort = 0x3C4;
inline constexpr std::uint16_t kSeqDataPort = 0x3C5;
inline constexpr std::uint16_t kDacMaskPort = 0x3C6;
inline constexpr std::uint16_t kDacReadIndexPort = 0x3C7;
inline constexpr std::uint16_t kDacWriteIndexPort = 0x3C8;
inline constexpr std::uint16_t kDacDataPort = 0x3C9;

// A DAC value's 6 bits as the 8 of a picture: the top bits repeated below them, so 0
// stays 0 and 63 becomes 255. Every picture of the DAC (frames, shots, inspector,
// the title picture's check) widens by this one rule.
constexpr std::uint8_t WidenDac(std::uint8_t value)
{
    const auto v = static_cast<std::uint8_t>(value & 0x3F);
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}
inline constexpr std::uint16_t kMiscReadPort = 0x3CC;
inline constexpr std::uint16_t kGcIndexPort = 0x3CE;
inline constexpr std::uint16_t kGcDataPort = 0x3CF;
inline constexpr std::uint16_t kCrtcIndexPort = 0x3D4;
inline constexpr std::uint16_t kCrtcDataPort = 0x3D5;
inline constexpr std::uint16_t kInputStatus1Port = 0x3DA;

inline constexpr std::uint8_t kSeqClockingMode = 0x01;
inline constexpr std::uint8_t kSeqMapMask = 0x02;
inline constexpr std::uint8_t kSeqMemoryMode = 0x04;
inline constexpr std::uint8_t kSeqScreenOff = 0x20;    // Clocking Mode bit 5
inline constexpr std::uint8_t kSeqChain4 = 0x08;        // Memory Mode bit 3
inline constexpr std::uint8_t kGcReadMapSelect = 0x04;
inline constexpr std::uint8_t kCrtcCursorStart = 0x0A;
inline constexpr std::uint8_t kCrtcCursorEnd = 0x0B;
inline constexpr std::uint8_t kCrtcStartHigh = 0x0C;
inline constexpr std::uint8_t kCrtcStartLow = 0x0D;
inline constexpr std::uint8_t kCrtcCursorHigh = 0x0E;
inline constexpr std::uint8_t kCrtcCursorLow = 0x0F;
inline constexpr std::uint8_t kCrtcUnderline = 0x14;
inline constexpr std::uint8_t kCrtcModeControl = 0x17;
inline constexpr std::uint8_t kCrtcMaxScanLine = 0x09;
inline constexpr std::uint8_t kCrtcOffset = 0x13;
inline constexpr std::uint8_t kCrtcCursorOff = 0x20;    // Cursor Start bit 5
inline constexpr std::uint8_t kAcModeControl = 0x10;
inline constexpr std::uint8_t kAcColourSelect = 0x14;
inline constexpr std::uint8_t kAcGraphics = 0x01;       // Mode Control bit 0
inline constexpr std::uint8_t kAcLineGraphics = 0x04;   // Mode Control bit 2
inline constexpr std::uint8_t kAcBlink = 0x08;          // Mode Control bit 3
inline constexpr std::uint8_t kAcPaletteBits54 = 0x80;  // Mode Control bit 7
inline constexpr std::uint8_t kStatusDisplayDisabled = 0x01;  // Input Status #1 bit 0
inline constexpr std::uint8_t kStatusVerticalRetrace = 0x08;  // Input Status #1 bit 3

inline constexpr std::uint32_t kPlaneSize = 65536;
inline constexpr std::uint32_t kTextMemorySize = 32768;

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kTextScanlines = 400;

// A finished display frame's picture: 320x200 for the 200-line graphics modes (a row's
// colours as at its first scan), 720x400 for 80x25 text. Pixels are 0x00RRGGBB, row 0
// first.
struct FrameImage {
    int width = 0;
    int height = 0;
    bool text = false;
    std::vector<std::uint32_t> pixels;
};

// An 80x25 text screen as the beam read it: the one rule of how text looks, for every
// front end that shows text as text and for the text printed at exit.
struct TextFrame {
    // Character | attribute << 8, row by row from the latched start address, each row
    // as memory stood at its first scanline.
    // (Vectors, so that frames swap without copying.)
    std::vector<std::uint16_t> cells = std::vector<std::uint16_t>(kTextColumns * kTextRows);
    // Per scanline, the 16 attribute colours as 0x00RRGGBB: through the attribute
    // palette, Colour Select, the PEL mask and the DAC as the line began; all black
    // where the screen was off.
    std::vector<std::array<std::uint32_t, 16>> lineColours =
        std::vector<std::array<std::uint32_t, 16>>(kTextScanlines);
    bool blink = false;         // attribute bit 7 blinks; backgrounds are 0-7
    bool blinkShown = true;     // this frame shows blinking glyphs and the cursor
    int cursorCell = -1;        // the cursor's cell on the screen; -1: off it or disabled
    int cursorRow = 0;          // the cursor location's row on the screen; 0 when off it
    int cursorFirst = 0;        // the scanlines of a cell the cursor covers
    int cursorLast = -1;
    bool lineGraphics = false;  // the 9th dot repeats for C0h-DFh

    // The colours of scanline `line`.
    const std::array<std::uint32_t, 16>& Colours(int line) const
    {
        return lineColours[static_cast<std::size_t>(line)];
    }
};

// The DAC and PEL mask as the beam found them from image row `row` on (a scanline in
// text modes, a pixel row in graphics).
struct ScannedDac {
    std::uint32_t row = 0;
    std::uint8_t mask = 0xFF;
    std::array<std::array<std::uint8_t, 3>, 256> dac{};
};

// The write that last set a byte of video memory (pc/stamps.h).
struct WriteStamp {
    Time time = 0;           // when the store's access ended
    std::uint16_t site = 0;  // 0: not written since the stamps began
};

// What the beam read to make a frame, kept only while an inspector asks for it: in
// graphics modes each pixel's byte before the PEL mask, and in every mode the DAC each
// row was scanned with (listed where it changed).
struct ScannedFrame {
    std::vector<std::uint8_t> bytes;  // graphics: width x height
    std::vector<ScannedDac> dacs;     // from row 0 on, in row order
    std::vector<WriteStamp> stamps;   // graphics, while stamps are kept: each byte's write as the beam read it
};

// A finished display frame: what a front end or an output gets from the machine.
struct Frame {
    std::uint64_t number = 0;  // display frame, counted from power-on
    FrameImage image;
    TextFrame text;            // valid when image.text
    ScannedFrame scanned;      // while Vga::KeepScanned
};

// Where the beam is: display frame (counted from power-on), line within the frame
// (0 = first visible line) and dot within the line.
struct BeamPosition {
    std::uint64_t frame = 0;
    std::uint32_t line = 0;
    std::uint32_t dot = 0;
};

struct VgaTiming {
    std::uint64_t dotClockHz = 25'175'000;
    std::uint32_t dotsPerChar = 8;
    std::uint32_t charsPerLine = 100;    // horizontal total
    std::uint32_t displayChars = 80;     // display enable end
    std::uint32_t linesPerFrame = 449;   // vertical total
    std::uint32_t displayLines = 400;    // vertical display end
    std::uint32_t retraceStart = 412;    // first line of the vertical retrace
    std::uint32_t retraceEnd = 414;      // first line after it
    std::uint32_t scanlinesPerRow = 2;   // Max Scan Line + 1 (16 in text mode)
    std::uint32_t DotsPerLine() const { return dotsPerChar * charsPerLine; }
};

// The beam's reference: at `time` it stood at dot 0 of `line` of `frame`, `cycle` dot
// clock cycles having completed, and runs on with `timing` until the next epoch.
struct BeamEpoch {
    Time time = 0;
    std::uint64_t cycle = 0;
    std::uint64_t frame = 0;
    std::uint32_t line = 0;
    VgaTiming timing;
};

// A copy of what the adapter holds, its memory, DAC and registers, read without the
// adapter: what an inspector's front end gets between two steps of a run.
class VgaSnapshot {
public:
    std::uint8_t Plane(unsigned plane, std::uint16_t offset) const { return planes_[plane & 3][offset]; }
    std::uint8_t ReadText(std::uint32_t offset) const { return offset < kTextMemorySize ? text_[offset] : 0xFF; }
    const std::uint8_t* Dac(std::uint8_t index) const { return dac_[index].data(); }
    std::uint8_t DacMask() const { return dacMask_; }
    std::uint8_t Seq(std::uint8_t index) const { return seq_[index % seq_.size()]; }
    std::uint8_t Gc(std::uint8_t index) const { return gc_[index % gc_.size()]; }
    std::uint8_t Crtc(std::uint8_t index) const { return crtc_[index % crtc_.size()]; }
    std::uint8_t Ac(std::uint8_t index) const { return ac_[index % ac_.size()]; }
    std::uint8_t Misc() const { return misc_; }
    std::uint16_t LatchedStart() const { return latchedStart_; }
    bool TextMode() const { return textMode_; }
    const VgaTiming& Timing() const { return timing_; }

private:
    friend class Vga;
    std::vector<std::array<std::uint8_t, kPlaneSize>> planes_ =
        std::vector<std::array<std::uint8_t, kPlaneSize>>(4);
    std::vector<std::uint8_t> text_ = std::vector<std::uint8_t>(kTextMemorySize);
    std::array<std::array<std::uint8_t, 3>, 256> dac_{};
    std::uint8_t dacMask_ = 0xFF;
    std::array<std::uint8_t, 8> seq_{};
    std::array<std::uint8_t, 16> gc_{};
    std::array<std::uint8_t, 32> crtc_{};
    std::array<std::uint8_t, 32> ac_{};
    std::uint8_t misc_ = 0;
    std::uint16_t latchedStart_ = 0;
    bool textMode_ = true;
    VgaTiming timing_;
};

class Vga {
public:
    Vga();

    // Power-on: the registers, DAC and text buffer of mode 03h as the BIOS leaves them,
    // graphics planes zero, frame 0 beginning at `now`.
    void Reset(Time now);

    // BIOS video function 00h: programs the registers of mode 03h or 13h (other modes
    // are ignored), loads the default DAC (64 entries for 03h, 256 for 13h) and clears
    // memory unless bit 7 of `mode` is set. Timing changes take effect at `now`.
    void SetMode(std::uint8_t mode, Time now);

    std::uint8_t ReadPort(std::uint16_t port, Time now);
    // An index and data pair to 3C4h or 3CEh that sets the Map Mask or the Read Map
    // Select, as WritePort would; false, and nothing written, for any other pair.
    [[gnu::always_inline]] bool SelectPlanes(std::uint16_t port, std::uint8_t index, std::uint8_t data)
    {
        if (port == kSeqIndexPort && index % seq_.size() == kSeqMapMask) {
            seqIndex_ = index;
            seq_[kSeqMapMask] = data;
            DecodeWindow();
            return true;
        }
        if (port == kGcIndexPort && index % gc_.size() == kGcReadMapSelect) {
            gcIndex_ = index;
            gc_[kGcReadMapSelect] = data;
            readPlane_ = data & 0x03;  // bits 0-1: the plane
            return true;
        }
        return false;
    }
    void WritePort(std::uint16_t port, std::uint8_t value, Time now)
    {
        // An index, the Map Mask and the Read Map Select change nothing that is shown:
        // no scanline needs rendering first. Mode X selects planes all the time.
        switch (port) {
        case kSeqIndexPort: seqIndex_ = value; return;
        case kGcIndexPort: gcIndex_ = value; return;
        case kCrtcIndexPort: crtcIndex_ = value; return;
        case kSeqDataPort:
            if (seqIndex_ % seq_.size() != kSeqMapMask) break;
            seq_[kSeqMapMask] = value;
            DecodeWindow();
            return;
        case kGcDataPort:
            if (gcIndex_ % gc_.size() != kGcReadMapSelect) break;
            gc_[kGcReadMapSelect] = value;
            readPlane_ = value & 0x03;  // bits 0-1: the plane
            return;
        default: break;
        }
        WriteRegister(port, value, now);
    }

    // The A000h window; the offset wraps inside the 64 KB window.
    std::uint8_t ReadWindow(std::uint16_t offset) const
    {
        if (chain4_)
            return planes_[offset & 3][offset >> 2];
        return planes_[readPlane_][offset];
    }
    void WriteWindow(std::uint16_t offset, std::uint8_t value)
    {
        if (soloPlane_ < 4) {  // unchained, one plane selected: Mode X's usual store
            planes_[soloPlane_][offset] = value;
            return;
        }
        if (chain4_) {
            if (mapMask_ & (1u << (offset & 3)))
                planes_[offset & 3][offset >> 2] = value;
            return;
        }
        if (mapMask_ & 1) planes_[0][offset] = value;
        if (mapMask_ & 2) planes_[1][offset] = value;
        if (mapMask_ & 4) planes_[2][offset] = value;
        if (mapMask_ & 8) planes_[3][offset] = value;
    }
    // The plane unchained writes go to while Map Mask selects one only (else null), and
    // the plane unchained reads come from (null in chain-4 mode): for runs of accesses
    // with no port write between.
    std::uint8_t* SoloWritePlane() { return soloPlane_ < 4 ? planes_[soloPlane_].data() : nullptr; }
    unsigned SoloWritePlaneIndex() const { return soloPlane_; }  // that plane's number, else 4
    const std::uint8_t* UnchainedReadPlane() const { return chain4_ ? nullptr : planes_[readPlane_].data(); }
    // Plane `plane` as writes and reads reach it once it alone is selected for both (null
    // in chain-4 mode).
    std::uint8_t* UnchainedPlane(unsigned plane) { return chain4_ ? nullptr : planes_[plane & 3].data(); }
    // Copies `count` bytes from `src` to consecutive window offsets (wrapping).
    void WriteWindowBlock(std::uint16_t offset, const std::uint8_t* src, std::uint32_t count);
    void FillWindowBlock(std::uint16_t offset, std::uint8_t value, std::uint32_t count);

    // The B800h text buffer; offsets past its 32 KB read FFh and drop writes.
    std::uint8_t ReadText(std::uint32_t offset) const
    {
        return offset < kTextMemorySize ? text_[offset] : 0xFF;
    }
    void WriteText(std::uint32_t offset, std::uint8_t value)
    {
        if (offset < kTextMemorySize) text_[offset] = value;
    }

    // Beam and events.
    BeamPosition BeamAt(Time now) const;
    BeamEpoch Epoch() const { return {epochTime_, epochCycle_, epochFrame_, epochLine_, timing_}; }
    Time EpochTime() const { return epochTime_; }
    std::uint8_t StatusAt(Time now) const;  // Input Status #1 bits 0 and 3
    bool NextStatusStretch(Time now) const;  // the stretch after the cached one, if `now` is in it
    // A read of Input Status #1 (3DAh), which also resets the attribute flip-flop.
    // Polled in tight loops: the value of the last read holds for a stretch of time.
    std::uint8_t ReadInputStatus1(Time now)
    {
        acDataNext_ = false;
        ++statusReads_;
        if (now >= statusFrom_ && now < statusUntil_) return statusValue_;
        return ReadStatusAnew(now);
    }
    // As ReadInputStatus1; *until is when the value read stops holding.
    std::uint8_t ReadInputStatus1(Time now, Time* until)
    {
        const std::uint8_t status = ReadInputStatus1(now);
        *until = statusUntil_;
        return status;
    }
    // Reads of the same stretch made in one step (they change nothing else).
    void CountStatusReads(std::uint32_t reads) { statusReads_ += reads; }
    const VgaTiming& Timing() const { return timing_; }
    Time FrameStartTime(std::uint64_t frame) const;  // with the current timing
    Time FramePeriodApprox() const;                   // one frame, rounded down
    // The next time Advance must be called: the next retrace start or frame end.
    Time NextEvent() const { return nextEvent_; }
    // Handles the event due at NextEvent() (<= now). Returns true when it was the end
    // of a display frame; *frame is then the number of the frame that ended.
    bool Advance(std::uint64_t* frame);

    // Rendering. RequestImage(true) asks for an image of every frame from the next one
    // on (or the current one while its first line is being scanned, as when asked at
    // the end of the frame before; that line then shows the state at the request). The
    // image of the frame that just ended is LastImage() while Advance reports its end.
    void RequestImages(bool on, Time now);
    bool ImagesRequested() const { return imagesRequested_; }
    // Frames made from now on keep what the beam read (Frame::scanned), with the write
    // behind each byte while `stamps` are kept (null: none).
    void KeepScanned(bool on) { keepScanned_ = on; }
    void KeepStamps(const WriteStamps* stamps) { stamps_ = stamps; }
    // Scanlines begun by `now` are rendered before the caller changes anything visible.
    Time RenderCheck() const { return renderCheck_; }
    void CatchUp(Time now);
    const Frame& LastFrame() const { return image_; }
    // The frame the beam is scanning at `now`, as far as it has been rendered: its first
    // `*rows` image rows (none while no image is wanted). What the beam read is empty
    // below them.
    const Frame& FrameSoFar(Time now, std::uint32_t* rows);
    const FrameImage& LastImage() const { return image_.image; }
    // The text screen as a frame scanned from `now` would show it, whether images were
    // asked for or not: the screen a run leaves at its end.
    TextFrame TextScreenNow(Time now) const;
    // The whole frame a scan from `now` would show, image and all, with the state as it
    // stands (a copy of the adapter is scanned; this one is not touched).
    Frame FrameNow(Time now) const;

    // Events (pc/events.h), while `log` is attached (null: none). Note stamps an event
    // with the beam at its time and adds it; NoteWrite decodes the write to `port` just
    // made; EndStatusReads closes the run of status reads at a frame's end.
    void Listen(EventLog* log);
    void Note(DeviceEvent e) const;
    void NoteWrite(std::uint16_t port, Time now) const;
    void EndStatusReads();

    // Everything a snapshot holds, copied into `out`.
    void Snapshot(VgaSnapshot* out) const;

    // State for tests, the BIOS and the host.
    std::uint8_t Seq(std::uint8_t index) const { return seq_[index % seq_.size()]; }
    std::uint8_t Gc(std::uint8_t index) const { return gc_[index % gc_.size()]; }
    std::uint8_t Crtc(std::uint8_t index) const { return crtc_[index % crtc_.size()]; }
    std::uint8_t Ac(std::uint8_t index) const { return ac_[index % ac_.size()]; }
    std::uint8_t Misc() const { return misc_; }
    const std::uint8_t* Dac(std::uint8_t index) const { return dac_[index].data(); }
    std::uint64_t StartWrites() const { return startWrites_; }  // to either start register, since power-on
    std::uint16_t LatchedStart() const { return latchedStart_; }
    std::uint8_t DacMask() const { return dacMask_; }
    std::uint8_t DacWriteIndex() const { return dacWriteIndex_; }
    std::uint8_t DacWritePhase() const { return dacWritePhase_; }
    std::uint8_t DacLatch(unsigned component) const { return dacLatch_[component % 3]; }
    // The DAC entry a text attribute colour (0-15) shows, through the palette registers
    // and the PEL mask.
    unsigned TextDacIndex(unsigned attributeColour) const;
    // When `line` of `frame` begins, with the current timing.
    Time LineStartTime(std::uint64_t frame, std::uint32_t line) const { return LineStart(frame, line); }
    bool TextMode() const;  // the attribute controller is in text mode
    std::uint8_t Plane(unsigned plane, std::uint16_t offset) const { return planes_[plane & 3][offset]; }
    const std::uint8_t* PlaneBytes(unsigned plane) const { return planes_[plane & 3].data(); }  // kPlaneSize of them
    void PokePlane(unsigned plane, std::uint16_t offset, std::uint8_t value) { planes_[plane & 3][offset] = value; }
    std::uint16_t CursorLocation() const;

private:
    void WriteRegister(std::uint16_t port, std::uint8_t value, Time now);  // any other port
    void Recalculate(Time now);      // timing from registers, re-anchoring the beam
    void ScheduleNext();
    void RenderLine(std::uint32_t line);
    void KeepScannedDac(std::uint32_t row);
    void BeginFrameImage();

    void LoadMode(std::uint8_t mode);  // registers, DAC and memory of a mode; no timing
    // The cached decodes from Memory Mode and Map Mask. Inline, as SelectPlanes is: the
    // rasteriser's plane selects are the hottest port writes, and GCC's size limits took
    // them out of line when the machine grew.
    [[gnu::always_inline]] void DecodeWindow()
    {
        chain4_ = (seq_[kSeqMemoryMode] & kSeqChain4) != 0;
        mapMask_ = seq_[kSeqMapMask] & 0x0F;  // bits 0-3: the planes
        const bool onePlane = mapMask_ != 0 && (mapMask_ & (mapMask_ - 1)) == 0;
        soloPlane_ = !chain4_ && onePlane ? static_cast<std::uint8_t>(std::countr_zero(mapMask_)) : 4;
    }
    std::uint8_t ReadStatusAnew(Time now);  // a read outside the stretch of the last
    void NoteStatusReads(std::uint32_t reads) const;
    VgaTiming TimingFromRegisters() const;
    // Start of `line` of `frame` with the current timing; lines before the epoch are due
    // at the epoch itself.
    Time LineStart(std::uint64_t frame, std::uint32_t line) const;
    bool HasRetrace() const { return timing_.retraceStart < timing_.linesPerFrame; }
    void CaptureLatchIfDue(Time now);
    std::uint16_t StartAddress() const
    {
        return static_cast<std::uint16_t>((crtc_[kCrtcStartHigh] << 8) | crtc_[kCrtcStartLow]);
    }
    void WriteAc(std::uint8_t value);
    void WriteCrtc(std::uint8_t value, Time now);
    void WriteDacData(std::uint8_t value);
    std::uint8_t ReadDacData();
    void SetDacEntry(unsigned index, std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // Rendering helpers.
    std::uint32_t NextRenderedLine(std::uint32_t from) const;  // kNoLine when none
    void UpdateRenderCheck();
    void FinishFrameImage();
    std::uint32_t* WorkRow(std::uint32_t row);  // black-fills rows skipped on the way
    void ClearScannedRows(std::uint32_t from, std::uint32_t to);  // of work_: nothing read there
    void RenderGraphicsLine(std::uint32_t line);
    void RenderTextLine(std::uint32_t line);
    // The text state of `line` of frame `frame` into `text`: colours always, the cells
    // and cursor on a row's first scanline.
    void ScanTextLine(std::uint32_t line, std::uint64_t frame, TextFrame* text) const;
    std::uint32_t TextColour(unsigned attributeColour) const;
    static constexpr std::uint32_t kNoLine = ~std::uint32_t{0};

    // Registers.
    std::uint8_t misc_ = 0x67;
    std::uint8_t seqIndex_ = 0;
    std::array<std::uint8_t, 8> seq_{};
    std::uint8_t gcIndex_ = 0;
    std::array<std::uint8_t, 16> gc_{};
    std::uint8_t crtcIndex_ = 0;
    std::array<std::uint8_t, 32> crtc_{};
    std::uint8_t acIndex_ = 0;         // bits 0-4 index, bit 5 palette address source
    bool acDataNext_ = false;         // attribute controller flip-flop
    std::array<std::uint8_t, 32> ac_{};
    // Cached decodes for the memory hot path.
    bool chain4_ = false;
    std::uint8_t mapMask_ = 0x0F;
    std::uint8_t soloPlane_ = 4;       // the one plane unchained writes reach, else 4
    std::uint8_t readPlane_ = 0;

    // DAC.
    std::array<std::array<std::uint8_t, 3>, 256> dac_{};
    std::uint8_t dacWriteIndex_ = 0;
    std::uint8_t dacReadIndex_ = 0;
    std::uint8_t dacWritePhase_ = 0;
    std::uint8_t dacReadPhase_ = 0;
    std::array<std::uint8_t, 3> dacLatch_{};
    std::uint8_t dacMask_ = 0xFF;
    bool dacReading_ = false;          // 3C7h was written last (the DAC state read)
    std::array<std::uint32_t, 256> rgb_{};  // the DAC as 0x00RRGGBB, kept in step

    // Memory.
    std::vector<std::array<std::uint8_t, kPlaneSize>> planes_;
    std::vector<std::uint8_t> text_;

    // Beam: at epochTime_ the beam stood at the start of line epochLine_ of epochFrame_.
    VgaTiming timing_;
    Time epochTime_ = 0;
    std::uint64_t epochFrame_ = 0;
    std::uint32_t epochLine_ = 0;
    std::uint64_t epochCycle_ = 0;    // dot clock cycles completed at epochTime_
    std::uint64_t startWrites_ = 0;
    std::uint16_t latchedStart_ = 0;
    // A start address write that comes after the retrace began but before Advance
    // handled it must not reach the latch: the value at the retrace start is kept here.
    bool latchCaptured_ = false;
    std::uint16_t capturedStart_ = 0;
    // Input Status #1 is polled in tight loops: the value holds from statusFrom_ until
    // statusUntil_ (a stretch of a line, or of the vertical blank).
    mutable Time statusFrom_ = kNever;
    mutable Time statusUntil_ = 0;
    mutable std::uint8_t statusValue_ = 0;
    // The reads since the stretch began, the first of them at statusFirstRead_: counted
    // always (an add), told to a listener as the stretch ends.
    std::uint32_t statusReads_ = 0;
    Time statusFirstRead_ = 0;
    EventLog* listener_ = nullptr;
    mutable Time stampTime_ = kNever;  // the beam at the last event stamped
    mutable std::uint16_t stampLine_ = 0;
    mutable std::uint16_t stampDot_ = 0;
    // When that stretch is a part of a visible line, the line and its dot 0, so that the
    // next stretch (the line's blank, the next line's display) follows without the beam's
    // divisions: a raster effect polls through every line.
    mutable std::uint32_t statusLine_ = kNoLine;
    mutable std::uint64_t statusLineCycle_ = 0;
    mutable bool statusInDisplay_ = false;
    std::uint64_t nextEventFrame_ = 0;
    bool nextEventIsFrameEnd_ = false;
    Time nextEvent_ = kNever;

    // Rendering.
    bool imagesRequested_ = false;
    bool renderingFrame_ = false;
    std::uint64_t renderFrame_ = 0;
    std::uint32_t renderedLines_ = 0;
    Time renderCheck_ = kNever;
    Frame image_;                      // the last finished frame Advance reported
    Frame work_;                       // renderFrame_ as it is being scanned out
    bool keepScanned_ = false;
    const WriteStamps* stamps_ = nullptr;
    bool dacWritten_ = true;  // a DAC entry or the PEL mask written since KeepScannedDac looked
    bool workBegun_ = false;
    std::uint32_t workNextRow_ = 0;    // image rows below this one have been written
    Frame done_;                       // a finished frame whose end Advance has not seen
    bool doneValid_ = false;
    std::uint64_t doneFrame_ = 0;
};

}  // namespace pc
