// What the devices did, decoded by the device that saw it, at the moment it happened:
// each event carries the machine time and where the beam was then (line and dot of the
// frame being scanned). Recorded only while a log is attached: the machine checks one
// pointer on its slow paths and nothing on its fast ones, and never reads the log back,
// so a run with a log makes the same frames as one without.
//
// The log is in time order. Events are cut into display frames as the frames end (an
// event at or after a frame's end is the next frame's), and the frame just ended and
// the one before stay readable until the next frame ends.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/clock.h"

namespace pc {

enum class EventKind : std::uint8_t {
    PortWrite,        // a write as made on the bus: `port`, `value`, `index` = width 8 or 16
    DacWriteIndex,    // `value` = the entry the next data writes load
    DacEntry,         // entry `index` loaded (by 3C9h or a mode set): `value` = R << 16 | G << 8 | B, 0-63 each
    DacMask,          // the PEL mask = `value`
    Misc,             // Misc Output = `value`
    Sequencer,        // register `index` = `value` (02h: Map Mask)
    Graphics,         // register `index` = `value` (04h: Read Map Select)
    Crtc,             // register `index` = `value` as stored (0Ch, 0Dh: the start address's high, low byte)
    Attribute,        // register `index` = `value`
    StartLatched,     // `value` = the start address the next frame scans from
    ModeSet,          // the BIOS set mode `index`
    TimerControl,     // a control word for channel 0: `value`
    TimerCount,       // channel 0 loaded: `value` = the period in input clocks (1-65536)
    IrqRaised,        // IRQ `index` requested
    IrqEntered,       // IRQ `index` taken by the CPU: the handler on vector `value` entered
    IrqAcknowledged,  // the handler's end of interrupt took IRQ `index` out of service
    StatusReads,      // `value` reads of Input Status #1 in a row that all gave `index`, the first at `time`
    WindowCopy,       // a block transfer: `value` bytes to window offset `port` through Map Mask `index`,
                      // until `end`; the bytes are the frame's `copied` from `extra`
    WindowFill,       // as WindowCopy, `extra` the fill pattern
    WindowBytes,      // `value` single stores, the first to `port`, each `extra` bytes on from the one
                      // before (wrapping), through Map Mask `index`, until `end`
};

struct DeviceEvent {
    Time time = 0;
    Time end = 0;             // transfers: when their last access ended; else `time`
    std::uint32_t value = 0;
    std::uint32_t extra = 0;
    std::uint16_t line = 0;   // the beam at `time`: line of the frame (0 = first visible)
    std::uint16_t dot = 0;    // and dot of the line
    std::uint16_t endLine = 0;  // the beam at `end`
    std::uint16_t endDot = 0;
    std::uint16_t port = 0;
    EventKind kind = EventKind::PortWrite;
    std::uint8_t index = 0;
};

// Told of every event as it is logged, on the program's side of the machine: a
// debugger stops the run there (host/breaks.h). It must not change the machine.
class EventWatch {
public:
    virtual ~EventWatch() = default;
    virtual void Seen(const DeviceEvent& e) = 0;
};

// The events of one display frame.
struct FrameEvents {
    std::uint64_t frame = 0;
    Time start = 0;  // the frame began (or the log was attached)
    Time end = 0;    // the next frame began; kNever while it is being made
    std::vector<DeviceEvent> events;
    std::vector<std::uint8_t> copied;  // the source bytes of the window copies, in order
};

class EventLog {
public:
    // Frames: cut at each frame end, the last two kept. Whole: one stretch from the
    // attach on, for tests that read everything a piece of code did.
    enum class Keep : std::uint8_t { Frames, Whole };
    explicit EventLog(Keep keep = Keep::Frames) : keep_(keep) {}

    // The frame being made, so far.
    const FrameEvents& Current() const { return frames_[current_]; }
    // The frame that ended last, and the one before it (empty until they have ended).
    const FrameEvents& Ended() const { return frames_[(current_ + 2) % 3]; }
    const FrameEvents& BeforeEnded() const { return frames_[(current_ + 1) % 3]; }
    void Clear();

    // For the machine.
    void Begin(std::uint64_t frame, Time start);
    // In time order: an event noticed after later ones (an IRQ raised during an access,
    // a transfer stamped with its start) goes where it happened.
    void Add(const DeviceEvent& e);
    std::uint32_t Copy(const void* bytes, std::uint32_t count);  // where in `copied`
    // Frame `frame` ended at `end`; what came at or after it is the next frame's.
    void FrameEnded(std::uint64_t frame, Time end);
    // Told of each event Add takes from now on (null: none).
    void Watch(EventWatch* watch) { watch_ = watch; }

private:
    Keep keep_;
    EventWatch* watch_ = nullptr;
    std::array<FrameEvents, 3> frames_{};
    std::size_t current_ = 0;
};

}  // namespace pc
