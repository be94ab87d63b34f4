// The text screen left at exit, printed to standard output: code page 437 as UTF-8,
// rows down to the last one that holds anything (and at least down to the row above
// the text cursor, so the shell's prompt lands where the cursor stood), trailing
// blanks trimmed, optionally in the DAC's colours as 24-bit SGR sequences.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace pc {
class Machine;
}

namespace host {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;

struct TextScreen {
    std::array<std::uint16_t, kTextColumns * kTextRows> cells{};  // character | attribute << 8
    std::array<std::uint32_t, 16> colours{};  // attribute colour -> 0x00RRGGBB
    bool blink = false;                       // attribute bit 7 blinks; background is 0-7
    int cursorRow = 0;                        // 0-based
    int cursorCell = -1;                      // the VGA cursor's cell on the screen; -1: off it
};

// Whether a cell's character shows no glyph in the standard font (NUL, space, 0xFF).
bool BlankCharacter(std::uint8_t ch);

// The UTF-8 text of a code page 437 character (0x00 shows as a space).
std::string Cp437ToUtf8(std::uint8_t ch);

// The screen as the VGA shows it: 80x25 cells from the CRTC start address, colours
// through the attribute controller's palette and the DAC.
TextScreen ReadTextScreen(const pc::Machine& machine);

// Prints rows 0 .. max(last non-blank row, cursor row - 1), each ending in a newline;
// with `colour` every line ends with an SGR reset.
void PrintTextScreen(const TextScreen& screen, bool colour, std::ostream& out);

}  // namespace host
