// Where the program keeps its pictures: the two Mode X pages it draws and shows in turn,
// and the palette entries it shades the balls with. The tools that make its title
// pictures and the inspector that reads its frames take them from here. Constants only:
// nothing here pulls the program in.
#pragma once

#include <cstdint>

namespace layout {

// Two pages of 320x200 in unchained memory: 80 bytes a row in each of the four planes
// (pixel x in plane x & 3), 16,000 bytes of each plane a page.
inline constexpr int PageWidth = 320;
inline constexpr int PageHeight = 200;
inline constexpr int PageRowBytes = 80;
inline constexpr std::uint16_t FirstPage = 0x0000;
inline constexpr std::uint16_t SecondPage = 0x4000;
inline constexpr std::uint16_t Pages[2] = {FirstPage, SecondPage};

// The balls' shade ramps in a title picture's palette, red, green and blue: 32 entries
// from each base, level 0 the unlit side, 1..24 rising to the full hue (24 the
// brightest lit level), 25..31 on towards white for a highlight. A ball is drawn in its
// ramp's entries only, so a picture's own pixels must use none of them.
inline constexpr int BallRampLevels = 32;
inline constexpr std::uint8_t BallRamps[3] = {16, 48, 112};
inline constexpr int BrightestLitLevel = 24;

}  // namespace layout
