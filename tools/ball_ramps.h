// The balls' colours in a title picture's palette: three ramps of 32 entries, level 0
// the unlit side, 1..24 rising to the full hue (24 the brightest lit level), 25..31 on
// towards white for a highlight. The program draws the balls from these entries only,
// so a picture's own pixels must use none of them. Entry 255 is the program's own too:
// it replaces it with dark red.
#pragma once

#include <array>
#include <cstdint>

namespace tools {

inline constexpr int BallRampLevels = 32;
inline constexpr int BallRampBases[3] = {16, 48, 112};
inline constexpr int MarkerEntry = 255;
inline constexpr std::uint8_t MarkerColor[3] = {140, 0, 0};  // (35, 0, 0) on the DAC

bool IsBallRampEntry(int index);
// Writes the three ramps (red, green, blue balls) into a palette of 8-bit values.
void WriteBallRamps(std::array<std::uint8_t, 768>& palette);

}  // namespace tools
