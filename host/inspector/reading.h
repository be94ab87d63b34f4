// What the program's frames mean, read from the machine's device events (pc/events.h)
// between two display frames: the timer interrupt raised and its handler entered, the
// timer re-armed, the start address written and latched, the span the program drew in,
// the page shown and the page drawn, the band restored and the balls drawn over it,
// each scanline's text colour. The program's layout (the pages, the ball ramps) comes
// from demo/layout.h; the machine knows nothing of it. Nothing here writes to the
// machine: a run with an inspector attached makes the same frames as one without.
//
// The program's drawing is seen from the hardware side: it begins with the first VGA
// port write or video-memory transfer after the timer is re-armed, and ends with the
// last one before the start address is written for the next flip. Pixel stores are
// logged by the run (a ball's column), not one by one: they are the machine's hottest
// path.
//
// A front end gets the reading, the events and a snapshot of the adapter taken between
// two steps of the run, never the machine itself.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/layout.h"
#include "pc/events.h"
#include "pc/machine.h"

namespace host {

// While the run goes on, both inspectors draw a new frame at most this often: nobody
// reads more, and each draw costs the reading, its images and the browser's raster of
// them. A pause, a step or a stop is drawn at once.
constexpr unsigned kInspectorRedrawMs = 200;

inline constexpr std::size_t kPageCount = std::size(layout::Pages);
inline constexpr std::size_t kRampCount = std::size(layout::BallRamps);

using DacTable = std::array<std::array<std::uint8_t, 3>, 256>;

// A point of the beam timeline: when, where the beam was, and a value that goes with it.
struct BeamMark {
    pc::Time time = 0;
    std::uint32_t line = 0;
    std::uint32_t dot = 0;
    std::uint32_t value = 0;
};

// A stretch of the frame's lines; open ends run on beyond the frame.
struct BeamSpan {
    pc::Time start = 0;
    pc::Time end = 0;
    std::uint32_t firstLine = 0;
    std::uint32_t lastLine = 0;
    bool beganBefore = false;
    bool endsAfter = false;
    bool goesOn = false;     // at a stop: still drawing there (it ends at the stop's line)
    std::uint16_t page = 0;  // the page drawn: not the one the start address held as it began
};

struct PageRect {
    std::uint16_t page = 0;  // the page's offset
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels, x1 and y1 exclusive
};

struct FrameInspection {
    std::uint64_t frame = 0;
    pc::Time start = 0;  // the frame's first line began
    pc::Time end = 0;    // the next frame's first line began
    pc::VgaTiming timing;
    bool text = false;

    // Stopped inside the frame (host/breaks.h): everything below is the frame as it
    // stands at `now`. Its first `linesSoFar` lines have begun (the beam is on the last
    // of them) and its first `rowsSoFar` image rows are drawn; the screen from there
    // down is still the frame before's, which showed page `shownBefore`.
    bool soFar = false;
    std::uint32_t linesSoFar = 0;
    std::uint32_t rowsSoFar = 0;
    std::uint16_t shownBefore = 0;

    // The beam timeline.
    std::vector<BeamMark> timerRaised;    // IRQ 0
    std::vector<BeamMark> timerEntered;   // the handler on vector 8 entered
    std::vector<BeamMark> timerRearmed;   // channel 0 loaded; value = the count
    std::vector<BeamMark> startWritten;   // value = the start address after the write
    std::vector<BeamMark> startLatched;   // value = the address the next frame shows
    std::vector<BeamSpan> drawing;

    // Pages: the one scanned out in this frame, the one written for the next.
    std::uint16_t shownPage = 0;
    std::optional<std::uint16_t> drawnPage;
    std::vector<PageRect> restored;  // the last block copies into each page
    std::vector<PageRect> balls;     // drawn over them since in each ramp, boxed

    DacTable dac{};                  // at the frame's end (at a stop: now)
    // Each visible scanline's colour of attribute colour 7 as the beam scanned it (at a
    // stop, from `linesSoFar` on, as the frame before's scanned it).
    unsigned textDacIndex = 7;
    std::vector<std::uint32_t> textColourByLine;  // 0x00RRGGBB per scanline

    // Counters.
    pc::Time now = 0;
    std::uint64_t irqsRaised = 0;
    std::uint64_t handlerEntries = 0;
    std::uint64_t rearms = 0;
    std::uint64_t startWrites = 0;
    std::vector<std::uint16_t> keys;  // the BIOS buffer, oldest first
    pc::CpuModel cpu = pc::CpuModel::I80486;
    pc::CostProfile cost;
};

// The write that last set a byte: when, where the beam was, and the program's call.
struct ByteWrite {
    bool known = false;            // written since the inspector began keeping writes
    pc::Time time = 0;
    std::uint64_t frame = 0;
    std::uint32_t line = 0;
    std::uint32_t dot = 0;
    double ms = 0;                 // into its frame
    pc::WriteSite site;
};

// A pixel of the screen or of a page, or a text cell, as the inspector reads it.
struct PixelReading {
    bool valid = false;
    bool text = false;             // a text cell: B800h, its character and attribute
    bool scanned = false;          // as the beam read it in the frame on show, else memory at its end
    bool atStop = false;           // read at a stop inside the frame: memory then
    int x = 0;                     // the pixel (or the cell's column and row)
    int y = 0;
    std::uint16_t page = 0;        // graphics: the page's offset
    std::uint16_t segment = 0xA000;
    std::uint16_t offset = 0;      // in the segment
    unsigned plane = 0;            // graphics
    std::uint8_t byte = 0;         // graphics: the pixel's byte; text: the character
    std::uint8_t attribute = 0;    // text
    std::uint8_t dacIndex = 0;     // the DAC entry shown (through the PEL mask)
    std::array<std::uint8_t, 3> dac{};  // its colour, 0-63 each
    ByteWrite write;               // of the byte (text: of the character)
    ByteWrite attributeWrite;      // text
    int ball = -1;                 // a ball's pixel: its ramp, 0 red, 1 green, 2 blue
    int shade = -1;                // and its shade level, 0 .. BallRampLevels - 1
};

// What a pixel's reading says, line by line, in the inspector's words and units.
std::vector<std::string> PixelWords(const PixelReading& p);

class Inspector {
public:
    // Attaches its log to `machine` and takes the state its reading starts from. It reads
    // the write behind each byte from the stamps the machine keeps, or with `keepWrites`
    // keeps its own from now on.
    explicit Inspector(pc::Machine& machine, bool keepWrites = true);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // At the end of display frame `frame` (before the next frame's keys go in): reads
    // the frame's events and what the machine holds.
    const FrameInspection& FrameEnded(std::uint64_t frame);
    // Copies the adapter as it stands, and what the beam read for the frame handed over
    // last, for the front ends: between two steps of the run.
    // At a stop inside a frame (host/breaks.h) the screen as it stands is `atStop`, its
    // first `rowsAtStop` rows drawn in it: the frame is read as it stands then (Last()).
    void TakeSnapshot(const pc::Frame* atStop = nullptr, std::uint32_t rowsAtStop = 0);

    // The frame handed over last: the one that ended, or at a stop the one stopped in,
    // so far (FrameInspection::soFar).
    const FrameInspection& Last() const { return soFar_ ? *soFar_ : last_; }
    const pc::VgaSnapshot& Vga() const { return vga_; }
    // The frame handed over last as its beam read it (host/shown.h), its pixels left out.
    const pc::Frame& Shown() const { return ShownCopied(); }
    // The frame just ended and the one before it, event by event.
    const pc::EventLog& Events() const { return log_; }
    // Told of each event as the machine logs it (null: none): breaks.
    void Watch(pc::EventWatch* watch) { log_.Watch(watch); }

    bool KeepsWrites() const { return stamps_ != nullptr; }
    // Between two steps of the run: pixel (x, y) of the frame on show as its beam read
    // it (`onScreen`; memory, where the frame kept no scan), or of page `page` as memory
    // stands; cell (column, row) of the text screen as the beam read it.
    PixelReading Pixel(bool onScreen, std::uint16_t page, int x, int y) const;
    PixelReading Cell(int column, int row) const;

private:
    struct PlaneCopy {
        std::uint16_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Restore {
        std::array<PlaneCopy, 4> planes;  // the last copy into each plane of the page
        bool any = false;
    };
    // A drawing span: from the first write after the timer is re-armed to the last one.
    struct Span {
        pc::Time start = 0;
        std::uint32_t line = 0;
        pc::Time end = 0;
        std::uint32_t endLine = 0;
        std::uint16_t page = 0;
    };
    // What the reading carries from one frame into the next.
    struct Carried {
        DacTable dacAtStart{};        // as the frame being read began
        std::uint16_t start = 0;      // the start address as written so far
        std::uint16_t shownNext = 0;  // latched for the frame after the current one
        bool armed = false;           // the timer re-armed, nothing drawn since
        std::optional<Span> drawing;
        std::vector<Span> spans;      // closed spans not yet past
        std::array<Restore, kPageCount> restores{};
    };
    // Reads frame `frame`'s events `ev` on from `c`, which it carries on: to the frame's
    // end, or with `before` (the frame that ended before it) to a stop inside it.
    FrameInspection Read(Carried& c, const pc::FrameEvents& ev, std::uint64_t frame,
                         const FrameInspection* before = nullptr) const;
    static void NoteVgaWrite(Carried& c, const pc::DeviceEvent& e);
    void FindBalls(const Carried& c, std::uint16_t page, FrameInspection& f) const;
    static BeamMark Mark(const pc::DeviceEvent& e, std::uint32_t value);

    ByteWrite WriteOf(const pc::WriteStamp& s) const;

    pc::Machine& machine_;  // read only, but for the log and the stamps attached
    pc::EventLog log_;
    const pc::WriteStamps* stamps_ = nullptr;
    std::unique_ptr<pc::WriteStamps> ownStamps_;
    FrameInspection last_;
    std::optional<FrameInspection> soFar_;  // at a stop
    pc::VgaSnapshot vga_;
    // The frame handed over last as its beam read it; at a stop its rows from
    // Last().rowsSoFar down are the frame before's. Copied from shownFrom_ when read.
    const pc::Frame& ShownCopied() const;
    mutable pc::Frame shown_;
    mutable const pc::Frame* shownFrom_ = nullptr;
    std::uint64_t shownNumber_ = 0;
    Carried carried_;
};

// The page not on show in the frame: the one drawn for the next.
std::uint16_t PageNotShown(const FrameInspection& f);
// The titles of the inspector's two pictures at a stop (FrameInspection::soFar): the
// screen as it stands (the page the frame scans down to the beam, the frame before's
// below it) and the other page as memory holds it then. Short: the window puts the
// planes' names on the same line.
std::string OnScreenAtStopWords(const FrameInspection& f);
std::string MemoryAtStopWords(const FrameInspection& f);

// Page `page` as the screen shows it: 320x200, 0x00RRGGBB through the DAC and PEL mask.
void PageImage(const pc::VgaSnapshot& vga, std::uint16_t page, std::vector<std::uint32_t>* out);
// The same bytes as the four planes lay them out: plane p's 80x200 bytes at x = 80p.
void PlanesImage(const pc::VgaSnapshot& vga, std::uint16_t page, std::vector<std::uint32_t>* out);
// The text cells (character, attribute) of the 80x25 screen at the latched start.
std::vector<std::uint16_t> TextCells(const pc::VgaSnapshot& vga);
// Those cells drawn in the standard text colours (720x400), readable whatever the DAC
// holds: the credits as the decoder wrote them, while the fade still hides them.
inline constexpr int kCellsImageWidth = 720;
inline constexpr int kCellsImageHeight = 400;
void CellsImage(const pc::VgaSnapshot& vga, std::vector<std::uint32_t>* out);
// The same of cells read elsewhere (a frame's, as the beam read them).
void CellsImage(const std::vector<std::uint16_t>& cells, std::vector<std::uint32_t>* out);

}  // namespace host
