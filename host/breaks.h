// Stops inside a frame: a break on a device event (pc/events.h) as the machine makes it,
// or at the start of the next scanline. The run stops there on the program's own stack
// (host/fiber.h) and goes on from the same instant, so a run stopped and resumed makes
// the same frames, clock and text as one that never stopped. What the front ends show
// of a stop: the frame drawn up to the beam, the rest of the frame before it dimmed.
#pragma once

#include <cstdint>
#include <string>

#include "pc/events.h"
#include "pc/vga.h"

namespace host {

// The events a run breaks on. Each bit one kind; `dacEntry` is the DAC entry whose
// writes stop it, `line` the line whose start does, and `plane` and `offset` the byte of
// video memory whose stores do (a watchpoint).
struct Breaks {
    enum : std::uint16_t {
        kStartLatched = 1 << 0,  // the start address latched for the next frame
        kStartWritten = 1 << 1,  // either byte of the start address written
        kDacEntry = 1 << 2,      // DAC entry `dacEntry` loaded
        kIrq0Raised = 1 << 3,    // the timer's IRQ 0 requested
        kIrq0Entered = 1 << 4,   // its handler entered
        kTimerLoaded = 1 << 5,   // timer channel 0 given a count
        kModeSet = 1 << 6,       // the BIOS set a video mode
        kLine = 1 << 7,          // the beam begins line `line` (0-448) of a frame
        kWrite = 1 << 8,         // a store into byte `offset` of plane `plane` (A000h)
        kAll = (1 << 9) - 1,
    };
    std::uint16_t on = 0;
    std::uint8_t dacEntry = 7;
    std::uint16_t line = 200;
    std::uint8_t plane = 0;
    std::uint16_t offset = 0;
    bool Any() const { return on != 0; }
    // `chain4`: the window addresses the planes in turn (mode 13h as the BIOS leaves it),
    // as the adapter stood for a store event.
    bool Matches(const pc::DeviceEvent& e, bool chain4 = false) const;
    // Whether it is the watched byte's store (or a mode set's clear of it).
    bool Writes(const pc::DeviceEvent& e, bool chain4 = false) const;
    friend bool operator==(const Breaks&, const Breaks&) = default;
};

// The lines a frame has, blanking included: the line break's range.
inline constexpr int kBreakLines = 449;

// The kinds in the order the front ends list them, with their words.
struct BreakKind {
    std::uint16_t bit;
    const char* name;  // for the page's controls and the tests
    const char* what;
};
inline constexpr BreakKind kBreakKinds[] = {
    {Breaks::kStartLatched, "latch", "start address latched"},
    {Breaks::kStartWritten, "start", "start address written"},
    {Breaks::kDacEntry, "dac", "DAC entry written"},
    {Breaks::kIrq0Raised, "irq0", "IRQ 0 raised"},
    {Breaks::kIrq0Entered, "irq0-entered", "IRQ 0 handler entered"},
    {Breaks::kTimerLoaded, "timer", "timer loaded"},
    {Breaks::kModeSet, "mode", "video mode set"},
    {Breaks::kLine, "line", "the beam at line"},
    {Breaks::kWrite, "write", "a write to the kept pixel"},
};

// Where a run stopped inside frame `frame` (the one the beam is scanning, begun at
// `frameStart`): at `event` (a break; it began `eventSince` into frame `eventFrame`, a
// transfer perhaps in the frame before), or at the start of a scanline (a step), with
// the beam and the machine's time then. A store event that wrote the watched byte
// (Breaks::kWrite) has that store's beam in `wrote`, `wroteSince` into its frame.
struct StopPoint {
    bool atEvent = false;
    pc::DeviceEvent event;
    std::uint64_t eventFrame = 0;
    pc::Time eventSince = 0;
    bool write = false;
    std::uint8_t plane = 0;
    std::uint16_t offset = 0;
    pc::Time wroteTime = 0;
    pc::BeamPosition wrote;
    pc::Time wroteSince = 0;
    std::uint64_t frame = 0;
    pc::Time frameStart = 0;
    pc::Time now = 0;
    pc::BeamPosition beam;
    // Where the stop is marked on the frame's raster: at its event, when that began in
    // this frame; else where the beam is.
    bool EventHere() const { return atEvent && eventFrame == frame; }
    std::uint32_t MarkLine() const { return EventHere() ? event.line : beam.line; }
    std::uint32_t MarkDot() const { return EventHere() ? event.dot : beam.dot; }
    friend bool operator==(const StopPoint& a, const StopPoint& b)
    {
        return a.atEvent == b.atEvent && a.frame == b.frame && a.now == b.now && a.event.time == b.event.time &&
               a.event.kind == b.event.kind && a.event.index == b.event.index;
    }
};

// An event in words ("DAC entry 7 = red 21, green 10, blue 1 (of 63)"), without where.
std::string EventWords(const pc::DeviceEvent& e);
// Where in the frame: "line 130, dot 700: 4.131 ms into frame 262".
std::string WhereWords(std::uint32_t line, std::uint32_t dot, pc::Time sinceStart, std::uint64_t frame);
// "stopped at DAC entry 7 = ... (line 130, dot 700: 4.131 ms into frame 262)", or
// "stopped at line 131 of frame 262 (dot 3: 4.165 ms)"; "stopped at the write to
// A000:1F52h plane 2 (line 12, dot 300: ...), by the ball rasteriser's column: ...".
std::string StopWords(const StopPoint& stop);

// The frame as it stands at a stop: the rows the beam has drawn of the frame being
// scanned, the rest of `before` (the frame before it) dimmed. Text cells likewise, row
// by row, and what the beam read (pc::Frame::scanned) when both kept it: this frame's
// rows and the frame before's below them, undimmed, as the screen holds them.
pc::Frame FrameAtStop(const pc::Frame& soFar, std::uint32_t rows, const pc::Frame& before);

}  // namespace host
