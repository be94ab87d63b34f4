// What a terminal should show, worked out here from a frame's pixels independently of
// the front end's code: half-block colours by plain two-dimensional area sums, text
// colours from the glyphs' dots; and a terminal's cells read back from tmux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pngread.h"

namespace termtest {

inline constexpr std::uint32_t kDefault = 0xFF000000;  // the terminal's own colour

// One cell as the terminal shows it.
struct Shown {
    char32_t glyph = U' ';
    std::uint32_t fg = kDefault;  // 0xRRGGBB, or a palette index | 0x01000000
    std::uint32_t bg = kDefault;
};

// Graphics cells as colours above and below.
struct Halves {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    bool operator==(const Halves&) const = default;
};

// The colours a 320x200 frame gives a terminal of columns x rows, cell by cell; with
// `indexed` as palette indices | 0x01000000.
std::vector<Halves> ExpectedGraphics(const hosttest::Picture& frame, int columns, int rows, bool indexed);

// The palette entry of 16..255 nearest to `rgb`, by search.
int NearestBySearch(std::uint32_t rgb);

// A half-block cell's colours from its glyph; false for a glyph that is not one.
bool HalvesOf(const Shown& cell, Halves* halves);

// The lines of `capture-pane -p -e -N` as cells.
std::vector<std::vector<Shown>> ParsePane(const std::string& capture);

// Per text row, the foreground colour of a 720x400 frame (the glyph dots' colour
// averaged over the scanlines that have any) for a screen whose rows each show one
// foreground colour; `text` holds the 80x25 characters. False with `error` when a
// scanline shows two foreground colours.
bool ExpectedRowColours(const hosttest::Picture& frame, const std::vector<std::uint8_t>& text,
                        std::vector<std::uint32_t>* foreground, std::vector<std::uint32_t>* background,
                        std::string* error);

}  // namespace termtest
