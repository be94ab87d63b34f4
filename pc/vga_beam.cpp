// VGA beam: line and frame timing decoded from Misc Output, the Clocking Mode and the
// CRTC, the beam position and Input Status #1 computed from the clock, and the two
// events per frame (vertical retrace start, which latches the start address, and the
// frame end).
//
// Every position is computed from an epoch: at epochTime_ the beam stood at dot 0 of
// line epochLine_ of frame epochFrame_, with epochCycle_ dot-clock cycles completed.
// Line n after the epoch begins when cycle epochCycle_ + n * dotsPerLine completes.
// Nothing is accumulated, so there is no drift however long the run; a timing change
// moves the epoch to the start of the current line.
#include <algorithm>

#include "pc/vga.h"

namespace pc {
namespace {

constexpr std::uint64_t kDotClock25 = 25'175'000;
constexpr std::uint64_t kDotClock28 = 28'322'000;
constexpr std::uint8_t kMiscClockShift = 2;
constexpr std::uint8_t kMiscClockMask = 0x03;
constexpr std::uint8_t kSeq8Dots = 0x01;       // Clocking Mode bit 0
constexpr std::uint8_t kSeqHalfClock = 0x08;   // Clocking Mode bit 3
constexpr std::uint8_t kCrtcHorizontalTotal = 0x00;
constexpr std::uint8_t kCrtcDisplayEnd = 0x01;
constexpr std::uint8_t kCrtcVerticalTotal = 0x06;
constexpr std::uint8_t kCrtcOverflow = 0x07;
constexpr std::uint8_t kCrtcRetraceStart = 0x10;
constexpr std::uint8_t kCrtcRetraceEnd = 0x11;
constexpr std::uint8_t kCrtcVerticalDisplayEnd = 0x12;
constexpr std::uint8_t kCrtcScanLineMask = 0x1F;
constexpr std::uint8_t kCrtcDoubleScan = 0x80;

// Bits 8 and 9 of a vertical register from the overflow register's bit pair.
constexpr std::uint32_t Vertical(std::uint8_t low, std::uint8_t overflow, unsigned bit8, unsigned bit9)
{
    return low | (((overflow >> bit8) & 1u) << 8) | (((overflow >> bit9) & 1u) << 9);
}

bool SameTiming(const VgaTiming& a, const VgaTiming& b)
{
    return a.dotClockHz == b.dotClockHz && a.dotsPerChar == b.dotsPerChar &&
           a.charsPerLine == b.charsPerLine && a.displayChars == b.displayChars &&
           a.linesPerFrame == b.linesPerFrame && a.displayLines == b.displayLines &&
           a.retraceStart == b.retraceStart && a.retraceEnd == b.retraceEnd &&
           a.scanlinesPerRow == b.scanlinesPerRow;
}

}  // namespace

VgaTiming Vga::TimingFromRegisters() const
{
    VgaTiming t;
    // Clock selects 2 and 3 are external clocks on a real card; they run at 25 MHz here.
    const unsigned clock = (misc_ >> kMiscClockShift) & kMiscClockMask;
    t.dotClockHz = clock == 1 ? kDotClock28 : kDotClock25;
    const std::uint8_t clocking = seq_[kSeqClockingMode];
    if (clocking & kSeqHalfClock) t.dotClockHz /= 2;
    t.dotsPerChar = (clocking & kSeq8Dots) ? 8 : 9;
    t.charsPerLine = crtc_[kCrtcHorizontalTotal] + 5u;
    t.displayChars = crtc_[kCrtcDisplayEnd] + 1u;

    const std::uint8_t overflow = crtc_[kCrtcOverflow];
    t.linesPerFrame = Vertical(crtc_[kCrtcVerticalTotal], overflow, 0, 5) + 2;
    t.displayLines = Vertical(crtc_[kCrtcVerticalDisplayEnd], overflow, 1, 6) + 1;
    t.retraceStart = Vertical(crtc_[kCrtcRetraceStart], overflow, 2, 7);
    // The retrace ends on the first later line whose low 4 bits match 11h's.
    std::uint32_t length = ((crtc_[kCrtcRetraceEnd] & 0x0Fu) - (t.retraceStart & 0x0Fu)) & 0x0Fu;
    if (length == 0) length = 16;
    t.retraceEnd = t.retraceStart + length;

    const std::uint8_t maxScan = crtc_[kCrtcMaxScanLine];
    t.scanlinesPerRow = (maxScan & kCrtcScanLineMask) + 1u;
    if (maxScan & kCrtcDoubleScan) t.scanlinesPerRow *= 2;
    return t;
}

void Vga::Recalculate(Time now)
{
    const VgaTiming next = TimingFromRegisters();
    if (SameTiming(next, timing_)) return;  // keep the beam where it is
    BeamPosition beam = BeamAt(now);
    timing_ = next;
    statusFrom_ = kNever;
    statusUntil_ = 0;
    statusLine_ = kNoLine;
    if (beam.line >= timing_.linesPerFrame) {  // the shorter frame is over
        ++beam.frame;
        beam.line = 0;
    }
    epochTime_ = now;
    epochCycle_ = CyclesAt(now, timing_.dotClockHz);
    epochFrame_ = beam.frame;
    epochLine_ = beam.line;
    if (!nextEventIsFrameEnd_ && !HasRetrace()) nextEventIsFrameEnd_ = true;
    ScheduleNext();
    UpdateRenderCheck();
}

Time Vga::LineStart(std::uint64_t frame, std::uint32_t line) const
{
    const std::int64_t lines = static_cast<std::int64_t>(frame - epochFrame_) * timing_.linesPerFrame +
                               static_cast<std::int64_t>(line) - static_cast<std::int64_t>(epochLine_);
    if (lines == 0) return epochTime_;
    const std::uint64_t dots = timing_.DotsPerLine();
    if (lines > 0)
        return TimeOfCycle(epochCycle_ + static_cast<std::uint64_t>(lines) * dots, timing_.dotClockHz);
    // Before the epoch: extrapolated with the current timing.
    const std::uint64_t back = static_cast<std::uint64_t>(-lines) * dots;
    return back >= epochCycle_ ? 0 : TimeOfCycle(epochCycle_ - back, timing_.dotClockHz);
}

BeamPosition Vga::BeamAt(Time now) const
{
    const std::uint64_t cycles = now > epochTime_ ? CyclesAt(now, timing_.dotClockHz) - epochCycle_ : 0;
    const std::uint64_t dots = timing_.DotsPerLine();
    const std::uint64_t line = epochLine_ + cycles / dots;
    BeamPosition beam;
    beam.frame = epochFrame_ + line / timing_.linesPerFrame;
    beam.line = static_cast<std::uint32_t>(line % timing_.linesPerFrame);
    beam.dot = static_cast<std::uint32_t>(cycles % dots);
    return beam;
}

std::uint8_t Vga::StatusAt(Time now) const
{
    if (now >= statusFrom_ && now < statusUntil_) return statusValue_;
    if (NextStatusStretch(now)) return statusValue_;
    const std::uint64_t dots = timing_.DotsPerLine();
    const std::uint64_t cycles = now > epochTime_ ? CyclesAt(now, timing_.dotClockHz) - epochCycle_ : 0;
    const std::uint64_t lineCycle = epochCycle_ + cycles / dots * dots;  // the current line's dot 0
    const std::uint32_t line = static_cast<std::uint32_t>((epochLine_ + cycles / dots) % timing_.linesPerFrame);
    const std::uint64_t dot = cycles % dots;
    const std::uint64_t displayDots = static_cast<std::uint64_t>(timing_.displayChars) * timing_.dotsPerChar;

    std::uint8_t status = 0;
    if (dot >= displayDots || line >= timing_.displayLines) status |= kStatusDisplayDisabled;
    if (line >= timing_.retraceStart && line < timing_.retraceEnd) status |= kStatusVerticalRetrace;

    // The stretch of time around `now` with the same value.
    std::uint64_t fromCycle = lineCycle;
    std::uint64_t untilCycle = lineCycle + dots;
    if (line < timing_.displayLines) {
        if (dot < displayDots)
            untilCycle = lineCycle + displayDots;
        else
            fromCycle = lineCycle + displayDots;
    } else {
        // In the vertical blank only the retrace edges and the frame end change it.
        std::uint32_t first = timing_.displayLines;
        std::uint32_t last = timing_.linesPerFrame;
        for (const std::uint32_t edge : {timing_.retraceStart, timing_.retraceEnd}) {
            if (edge <= line) first = std::max(first, edge);
            if (edge > line) last = std::min(last, edge);
        }
        const std::uint64_t back = static_cast<std::uint64_t>(line - first) * dots;
        fromCycle = lineCycle - epochCycle_ >= back ? lineCycle - back : epochCycle_;
        untilCycle = lineCycle + static_cast<std::uint64_t>(last - line) * dots;
    }
    statusFrom_ = std::max(epochTime_, TimeOfCycle(fromCycle, timing_.dotClockHz));
    statusUntil_ = TimeOfCycle(untilCycle, timing_.dotClockHz);
    statusValue_ = status;
    const bool lineParts = line < timing_.displayLines && displayDots < dots;
    statusLine_ = lineParts ? line : kNoLine;
    statusLineCycle_ = lineCycle;
    statusInDisplay_ = dot < displayDots;
    return status;
}

// The same stretch as StatusAt would work out, from the one before: a visible line's
// display part is followed by its blank part, which is followed by the next line's
// display part while that line is visible too.
bool Vga::NextStatusStretch(Time now) const
{
    if (statusLine_ == kNoLine || now < statusUntil_) return false;
    const std::uint64_t dots = timing_.DotsPerLine();
    const std::uint64_t displayDots = static_cast<std::uint64_t>(timing_.displayChars) * timing_.dotsPerChar;
    std::uint32_t line = statusLine_;
    std::uint64_t lineCycle = statusLineCycle_;
    std::uint64_t untilCycle = lineCycle + dots;
    std::uint8_t status = kStatusDisplayDisabled;
    if (!statusInDisplay_) {
        ++line;
        lineCycle += dots;
        if (line >= timing_.displayLines || line >= timing_.linesPerFrame) return false;
        untilCycle = lineCycle + displayDots;
        status = 0;
    }
    const Time until = TimeOfCycle(untilCycle, timing_.dotClockHz);
    if (now >= until) return false;
    if (line >= timing_.retraceStart && line < timing_.retraceEnd) status |= kStatusVerticalRetrace;
    // It begins where the one before ended.
    statusFrom_ = statusUntil_;
    statusUntil_ = until;
    statusValue_ = status;
    statusLine_ = line;
    statusLineCycle_ = lineCycle;
    statusInDisplay_ = !statusInDisplay_;
    return true;
}

Time Vga::FrameStartTime(std::uint64_t frame) const
{
    return LineStart(frame, 0);
}

Time Vga::FramePeriodApprox() const
{
    const Wide dots = static_cast<Wide>(timing_.DotsPerLine()) * timing_.linesPerFrame;
    return static_cast<Time>(dots * kPicosPerSecond / timing_.dotClockHz);
}

void Vga::ScheduleNext()
{
    const Time t = nextEventIsFrameEnd_ ? LineStart(nextEventFrame_ + 1, 0)
                                        : LineStart(nextEventFrame_, timing_.retraceStart);
    nextEvent_ = std::max(t, epochTime_);  // an event the timing change skipped is due now
}

void Vga::CaptureLatchIfDue(Time now)
{
    const bool latchPending = !nextEventIsFrameEnd_ || !HasRetrace();
    if (latchPending && now >= nextEvent_ && !latchCaptured_) {
        capturedStart_ = StartAddress();
        latchCaptured_ = true;
    }
}

bool Vga::Advance(std::uint64_t* frame)
{
    const bool frameEnd = nextEventIsFrameEnd_;
    // Lines that began before the event show the state before it (the old start
    // address); at a frame end this finishes the frame, so its image is whole.
    if (nextEvent_ >= renderCheck_) CatchUp(nextEvent_);
    if (!frameEnd || !HasRetrace()) {
        // Without a retrace in the frame, the start address is taken at its end.
        latchedStart_ = latchCaptured_ ? capturedStart_ : StartAddress();
        latchCaptured_ = false;
    }
    if (!frameEnd) {
        nextEventIsFrameEnd_ = true;
        ScheduleNext();
        return false;
    }

    const std::uint64_t ended = nextEventFrame_;
    if (doneValid_ && doneFrame_ <= ended) {
        if (doneFrame_ == ended) std::swap(image_, done_);
        doneValid_ = false;
    }
    if (frame != nullptr) *frame = ended;
    nextEventFrame_ = ended + 1;
    nextEventIsFrameEnd_ = !HasRetrace();
    ScheduleNext();
    return true;
}

}  // namespace pc
