// The bytes that bring a terminal from one grid of cells to the next: only the cells
// that changed, the cursor moved by the shortest sequence (or over a few unchanged
// cells by writing them again when that is shorter), colours set only when they
// change, foreground and background in one SGR sequence, and for graphics cells the
// rendering (upper or lower half block, space or full block) that needs the fewest
// colour changes. Autowrap is expected off, so the last column never scrolls.
#pragma once

#include <cstdint>
#include <string>

#include "host/terminal/cells.h"

namespace host::terminal {

inline constexpr std::uint32_t kUnknownColour = 0xFFFFFFFE;

// What the terminal holds besides its cells.
struct TerminalState {
    int row = -1;  // cursor, 0-based; -1: unknown
    int column = -1;
    std::uint32_t fg = kUnknownColour;
    std::uint32_t bg = kUnknownColour;
};

// How the terminal draws: some draw block characters from their font, whose full
// block does not quite cover its cell, so a one-colour cell written as one leaves an
// outline of the old background (xterm's trails behind the balls).
struct TerminalKind {
    bool fullBlocks = true;  // a full block is exactly its cell
};

// The kind that the environment names: xterm (XTERM_VERSION set) draws from its font.
TerminalKind TerminalKindFor(const char* xtermVersion);

// Appends to `out` the bytes that turn `shown` into `wanted`. When the two differ in
// size every cell of `wanted` is written.
void EncodeChanges(const Grid& shown, const Grid& wanted, TerminalState* state, std::string* out,
                   TerminalKind kind = {});

}  // namespace host::terminal
