// Frames as terminal cells. A graphics frame becomes half blocks: each cell shows two
// square-ish pixels of the frame scaled by area averaging into the largest 4:3 area of
// the terminal (at most 320x240 half cells: one cell per source column, the rows
// stretched to 4:3 as the monitor showed them), centred, black around it. A text frame
// becomes its own characters, one cell per text cell, each row in the average colour
// of its scanlines as scanned, so the raster fade shows row by row.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/layout.h"
#include "host/textdump.h"
#include "pc/vga.h"

namespace host::terminal {

inline constexpr std::uint32_t kIndexed = 0x01000000;     // low byte: a 256-colour palette index
inline constexpr std::uint32_t kAnyColour = 0xFFFFFFFF;   // the foreground of a blank text cell
inline constexpr char32_t kSolid = 0;                     // a graphics cell in one colour, `bg`
inline constexpr char32_t kUpperHalf = 0x2580;            // graphics: `fg` above, `bg` below
inline constexpr char32_t kLowerHalf = 0x2584;
inline constexpr char32_t kFullBlock = 0x2588;
inline constexpr int kMaxGraphicsColumns = 320;
inline constexpr int kMaxGraphicsHalfRows = 240;

struct Cell {
    char32_t glyph = kSolid;  // kSolid, kUpperHalf or a character
    std::uint32_t fg = 0;     // 0x00RRGGBB, kIndexed | index, or kAnyColour
    std::uint32_t bg = 0;
    bool operator==(const Cell&) const = default;
};

struct Grid {
    int columns = 0;
    int rows = 0;
    int pixelWidth = 0;   // the terminal's text area in pixels, when it says; 0: unknown
    int pixelHeight = 0;
    std::vector<Cell> cells;  // row by row

    void Reset(int newColumns, int newRows);  // every cell black
    Cell& At(int column, int row) { return cells[static_cast<std::size_t>(row * columns + column)]; }
    const Cell& At(int column, int row) const { return cells[static_cast<std::size_t>(row * columns + column)]; }
};

enum class Colours {
    True,     // 24-bit SGR colours
    Indexed,  // the 256-colour palette's fixed part (16..255)
};

// From the COLORTERM variable (null when unset).
Colours ColoursFor(const char* colorterm);

// The palette entry nearest to `rgb` among 16..255 (the colour cube and grey ramp; 0..15
// are the user's own theme colours, so they are never chosen), and its colour.
std::uint8_t NearestIndexed(std::uint32_t rgb);
std::uint32_t IndexedRgb(std::uint8_t index);

// Where graphics go in a terminal of columns x rows: x, y in cells, width in cells,
// height in half cells (even). The area is 4:3 on the screen: in a terminal that
// gives its size in pixels, by its cells' own shape; else cells are taken to be twice
// as tall as wide.
Area GraphicsArea(int columns, int rows, int pixelWidth = 0, int pixelHeight = 0);

// Where the 80x25 text screen goes: centred where it fits, from the top left corner
// (cut at the right and bottom) where it does not.
Area TextArea(int columns, int rows);

// Turns 320x200 frames into the half-block cells of a grid, with scaling tables kept
// for the grid's size. Only the source rows that changed since the last frame are
// scaled again, and only the half rows they reach.
class GraphicsCells {
public:
    void Draw(const pc::FrameImage& image, Colours colours, Grid* grid);

private:
    struct Tap {
        int source;
        std::uint32_t weight;
    };
    void Prepare(const Grid& grid, int sourceWidth, int sourceHeight);

    int columns_ = -1;
    int rows_ = -1;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    Area area_;
    std::vector<std::vector<Tap>> across_;  // per output column, weights summing to sourceWidth_
    std::vector<std::vector<Tap>> down_;    // per output half row, weights summing to sourceHeight_
    std::vector<std::uint32_t> rowSums_;    // source rows scaled across: r, g, b per output column
    std::vector<std::uint32_t> previous_;   // the last frame drawn
    std::vector<std::uint32_t> halves_;     // per half row and column, the terminal colour
    std::vector<bool> changed_;             // per source row, this frame
    Colours previousColours_ = Colours::True;
    bool valid_ = false;                    // previous_ and halves_ hold the last frame
};

// Turns the text of 720x400 frames into text cells. Each row's colours come from its
// scanlines' colours as the scan-out read them: per attribute colour, the average over
// the scanlines where some cell of the row shows it (the glyph's dots for the
// foreground, the rest for the background); a colour the row does not show averages
// all its scanlines.
class TextCells {
public:
    // The cursor's cell and blinking glyphs are not counted for colours. True when the
    // grid is smaller than the text screen.
    bool Draw(const pc::TextFrame& text, Colours colours, Grid* grid);

private:
    static constexpr int kLines = pc::kTextScanlines;
    void Plan(const pc::TextFrame& text);

    // Per scanline, a bit per attribute colour the row's cells show on it.
    std::array<std::uint16_t, kLines> shows_{};
    std::vector<std::uint16_t> plannedCells_;
    bool plannedBlink_ = false;
    int plannedCursor_ = -2;
};

}  // namespace host::terminal
