// The text screen left at exit, printed to standard output: code page 437 as UTF-8,
// rows down to the last one that holds anything (and at least down to the row above
// the text cursor, so the shell's prompt lands where the cursor stood), trailing
// blanks trimmed, optionally in the screen's colours as 24-bit SGR sequences. What the
// screen holds comes from the scan-out (pc::TextFrame), as the frame on screen shows it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "pc/vga.h"

namespace host {

inline constexpr int kTextColumns = pc::kTextColumns;
inline constexpr int kTextRows = pc::kTextRows;

// Whether a cell's character shows no glyph in the standard font (NUL, space, 0xFF).
bool BlankCharacter(std::uint8_t ch);

// The UTF-8 text of a code page 437 character (0x00 shows as a space).
std::string Cp437ToUtf8(std::uint8_t ch);

// Prints rows 0 .. max(last non-blank row, cursor row - 1), each ending in a newline;
// with `colour` every line ends with an SGR reset. A row's colours are those of its
// first scanline.
void PrintTextScreen(const pc::TextFrame& screen, bool colour, std::ostream& out);

}  // namespace host
