// The text-mode font: code page 437, 256 glyphs of 8x16 dots, one byte per scan line
// with bit 7 the leftmost dot. The table is generated at build time from the console
// font by tools/font2cpp. The VGA widens cells to 9 dots itself (line-graphics copy of
// the 8th dot for C0h-DFh, else background), so the font holds 8 dots only.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr int kGlyphCount = 256;
inline constexpr int kGlyphHeight = 16;

extern const std::uint8_t kFont[kGlyphCount][kGlyphHeight];

}  // namespace pc
