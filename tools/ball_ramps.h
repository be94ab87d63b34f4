// The balls' colours in a title picture's palette: the program's three ramps
// (demo/layout.h) in the hues the tools give them. Entry 255 is the program's own too:
// it replaces it with dark red.
#pragma once

#include <array>
#include <cstdint>

#include "demo/layout.h"

namespace tools {

inline constexpr int MarkerEntry = 255;
inline constexpr std::uint8_t MarkerColor[3] = {140, 0, 0};  // (35, 0, 0) on the DAC

bool IsBallRampEntry(int index);
// Writes the three ramps (red, green, blue balls) into a palette of 8-bit values.
void WriteBallRamps(std::array<std::uint8_t, 768>& palette);

}  // namespace tools
