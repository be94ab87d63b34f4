#include "host/breaks.h"

#include <algorithm>
#include <cstdio>

#include "host/shown.h"

namespace host {

namespace {

constexpr double kPitHz = 1193182.0;  // the timer's input clock

// The part of the frame before the stop that the beam has not drawn over yet.
std::uint32_t Dim(std::uint32_t rgb)
{
    return (rgb >> 2) & 0x3F3F3Fu;
}

}  // namespace

namespace {

// Whether a store event reaches window byte `target` (the byte of the watched plane it
// writes through the Map Mask).
bool Reaches(const pc::DeviceEvent& e, std::uint16_t target)
{
    using K = pc::EventKind;
    if (e.kind == K::WindowBytes) {
        // `value` stores, `extra` bytes apart, wrapping in the window.
        for (std::uint32_t i = 0; i < e.value; ++i)
            if (static_cast<std::uint16_t>(e.port + i * e.extra) == target) return true;
        return false;
    }
    return static_cast<std::uint16_t>(target - e.port) < e.value;  // a copy's or fill's bytes in a row
}

}  // namespace

bool Breaks::Writes(const pc::DeviceEvent& e, bool chain4) const
{
    using K = pc::EventKind;
    if (!(on & kWrite)) return false;
    switch (e.kind) {
    case K::WindowCopy:
    case K::WindowFill:
    case K::WindowBytes:
        if (!(e.index & (1u << (plane & 3)))) return false;
        // Chained, window byte w is byte w / 4 of plane w % 4.
        if (chain4) return offset < pc::kPlaneSize / 4 && Reaches(e, static_cast<std::uint16_t>(offset * 4 + (plane & 3)));
        return Reaches(e, offset);
    case K::ModeSet: return (e.index & 0x80) == 0 && (e.index & 0x7F) == 0x13;  // mode 13h's clears every plane
    default: return false;
    }
}

bool Breaks::Matches(const pc::DeviceEvent& e, bool chain4) const
{
    using K = pc::EventKind;
    if (Writes(e, chain4)) return true;
    switch (e.kind) {
    case K::ModeSet: return (on & kModeSet) != 0;
    case K::StartLatched: return (on & kStartLatched) != 0;
    case K::Crtc: return (on & kStartWritten) != 0 && (e.index == pc::kCrtcStartHigh || e.index == pc::kCrtcStartLow);
    case K::DacEntry: return (on & kDacEntry) != 0 && e.index == dacEntry;
    case K::IrqRaised: return (on & kIrq0Raised) != 0 && e.index == 0;
    case K::IrqEntered: return (on & kIrq0Entered) != 0 && e.index == 0;
    case K::TimerCount: return (on & kTimerLoaded) != 0;
    default: return false;
    }
}

std::string EventWords(const pc::DeviceEvent& e)
{
    using K = pc::EventKind;
    char w[160];
    const unsigned v = e.value;
    switch (e.kind) {
    case K::DacEntry:
        std::snprintf(w, sizeof w, "DAC entry %u = red %u, green %u, blue %u (of 63)", e.index, (v >> 16) & 0x3F,
                      (v >> 8) & 0x3F, v & 0x3F);
        break;
    case K::DacWriteIndex: std::snprintf(w, sizeof w, "DAC write index = %u", v); break;
    case K::DacMask: std::snprintf(w, sizeof w, "PEL mask = %02Xh", v); break;
    case K::Misc: std::snprintf(w, sizeof w, "Misc Output = %02Xh", v); break;
    case K::Sequencer:
        if (e.index == 2)
            std::snprintf(w, sizeof w, "Map Mask = %02Xh: planes %s%s%s%s", v, v & 1 ? "0 " : "", v & 2 ? "1 " : "",
                          v & 4 ? "2 " : "", v & 8 ? "3" : "");
        else std::snprintf(w, sizeof w, "sequencer register %02Xh = %02Xh", e.index, v);
        break;
    case K::Graphics:
        if (e.index == 4) std::snprintf(w, sizeof w, "Read Map Select = plane %u", v & 3);
        else std::snprintf(w, sizeof w, "graphics register %02Xh = %02Xh", e.index, v);
        break;
    case K::Crtc:
        if (e.index == pc::kCrtcStartHigh || e.index == pc::kCrtcStartLow)
            std::snprintf(w, sizeof w, "start address %s byte = %02Xh (CRTC %02Xh)",
                          e.index == pc::kCrtcStartHigh ? "high" : "low", v, e.index);
        else std::snprintf(w, sizeof w, "CRTC register %02Xh = %02Xh", e.index, v);
        break;
    case K::Attribute: std::snprintf(w, sizeof w, "attribute register %02Xh = %02Xh", e.index, v); break;
    case K::StartLatched: std::snprintf(w, sizeof w, "start address %04Xh latched: the next frame scans from it", v); break;
    case K::ModeSet: std::snprintf(w, sizeof w, "the BIOS set mode %02Xh", e.index); break;
    case K::TimerControl: std::snprintf(w, sizeof w, "timer control word %02Xh", v); break;
    case K::TimerCount:
        std::snprintf(w, sizeof w, "timer channel 0 loaded: %u clocks = %.2f Hz", v, kPitHz / (v ? v : 65536));
        break;
    case K::IrqRaised: std::snprintf(w, sizeof w, "IRQ %u raised", e.index); break;
    case K::IrqEntered: std::snprintf(w, sizeof w, "IRQ %u entered: the handler on vector %02Xh", e.index, v); break;
    case K::IrqAcknowledged: std::snprintf(w, sizeof w, "IRQ %u acknowledged (end of interrupt)", e.index); break;
    case K::StatusReads: std::snprintf(w, sizeof w, "%u reads of Input Status #1 in a row, all %02Xh", v, e.index); break;
    case K::WindowCopy:
    case K::WindowFill:
    case K::WindowBytes:
        std::snprintf(w, sizeof w, "%s: %u bytes from offset %04Xh, Map Mask %02Xh, until line %u dot %u",
                      e.kind == K::WindowCopy ? "block copy" : e.kind == K::WindowFill ? "block fill" : "single stores", v,
                      e.port, e.index, e.endLine, e.endDot);
        break;
    default: std::snprintf(w, sizeof w, "port %03Xh written: %04Xh", e.port, v); break;
    }
    return w;
}

std::string WhereWords(std::uint32_t line, std::uint32_t dot, pc::Time sinceStart, std::uint64_t frame)
{
    char at[96];
    std::snprintf(at, sizeof at, "line %u, dot %u: %.3f ms into frame %llu", line, dot,
                  static_cast<double>(sinceStart) / 1e9, static_cast<unsigned long long>(frame));
    return at;
}

std::string StopWords(const StopPoint& stop)
{
    if (stop.write) {
        char what[48];
        std::snprintf(what, sizeof what, "stopped at the write to A000:%04Xh plane %u (", stop.offset, stop.plane);
        return what + WhereWords(stop.wrote.line, stop.wrote.dot, stop.wroteSince, stop.wrote.frame) + "), by " +
               EventWords(stop.event);
    }
    if (stop.atEvent) {
        const pc::DeviceEvent& e = stop.event;
        return "stopped at " + EventWords(e) + " (" + WhereWords(e.line, e.dot, stop.eventSince, stop.eventFrame) + ")";
    }
    return "stopped at " + WhereWords(stop.beam.line, stop.beam.dot, stop.now - std::min(stop.now, stop.frameStart),
                                      stop.frame);
}

pc::Frame FrameAtStop(const pc::Frame& soFar, std::uint32_t rows, const pc::Frame& before)
{
    // The frame being scanned is the base when it has rows and the one before is of
    // another mode (or none).
    const bool same = before.image.text == soFar.image.text && before.image.width == soFar.image.width &&
                      before.image.height == soFar.image.height && !before.image.pixels.empty();
    pc::Frame out;
    out.number = soFar.number;
    out.image = same ? before.image : soFar.image;
    out.text = same ? before.text : soFar.text;
    const std::size_t width = static_cast<std::size_t>(out.image.width);
    const std::size_t height = static_cast<std::size_t>(out.image.height);
    const std::size_t drawn = std::min<std::size_t>(rows, height);
    std::vector<std::uint32_t>& px = out.image.pixels;
    std::copy_n(soFar.image.pixels.begin(), std::min(drawn * width, soFar.image.pixels.size()), px.begin());
    // What the beam has not reached yet: the frame before, dimmed; black after a mode change.
    for (std::size_t i = drawn * width; i < px.size(); ++i) px[i] = same ? Dim(px[i]) : 0;
    if (same && HasScan(before) && HasScan(soFar)) {
        // What the beam read likewise: this frame's rows, then the frame before's from
        // the beam on, each with the DAC it was scanned with.
        out.scanned = before.scanned;
        std::vector<std::uint8_t>& bytes = out.scanned.bytes;
        const std::size_t scannedRows = bytes.size() / std::max<std::size_t>(width, 1);
        std::copy_n(soFar.scanned.bytes.begin(), std::min(drawn, scannedRows) * width, bytes.begin());
        // The writes behind those bytes likewise, where both frames kept them.
        if (out.scanned.stamps.size() == bytes.size() && soFar.scanned.stamps.size() == soFar.scanned.bytes.size())
            std::copy_n(soFar.scanned.stamps.begin(), std::min(drawn, scannedRows) * width, out.scanned.stamps.begin());
        else
            out.scanned.stamps.clear();
        std::vector<pc::ScannedDac> dacs;
        for (const pc::ScannedDac& d : soFar.scanned.dacs)
            if (d.row < drawn) dacs.push_back(d);
        if (drawn < height) {
            dacs.push_back(*DacOfRow(before, static_cast<std::uint32_t>(drawn)));
            dacs.back().row = static_cast<std::uint32_t>(drawn);
            for (const pc::ScannedDac& d : before.scanned.dacs)
                if (d.row > drawn) dacs.push_back(d);
        }
        out.scanned.dacs = std::move(dacs);
    } else {
        out.scanned = soFar.scanned;
    }
    if (out.image.text) {
        // A cell row is read at its first scanline.
        const std::size_t lines = std::min<std::size_t>(rows, out.text.lineColours.size());
        const std::size_t cellRows = std::min<std::size_t>((lines + 15) / 16, pc::kTextRows);
        if (lines > 0) {
            std::copy_n(soFar.text.cells.begin(), cellRows * pc::kTextColumns, out.text.cells.begin());
            std::copy_n(soFar.text.lineColours.begin(), lines, out.text.lineColours.begin());
        }
        for (std::size_t l = lines; l < out.text.lineColours.size(); ++l)
            for (std::uint32_t& c : out.text.lineColours[l]) c = Dim(c);
    }
    return out;
}

}  // namespace host
