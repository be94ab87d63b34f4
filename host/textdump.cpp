// Printing the final text screen. A cell is blank when it shows no glyph in the
// standard font (NUL, space, 0xFF); blanks at the end of a row are dropped, whatever
// their background, so the terminal keeps its own colour there.
#include "host/textdump.h"

#include <algorithm>
#include <cstdio>

#include "pc/cp437.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr std::uint8_t kAcModeControl = 0x10;
constexpr std::uint8_t kAcColorSelect = 0x14;
constexpr std::uint8_t kAcBlinkEnable = 0x08;   // Mode Control bit 3
constexpr std::uint8_t kAcPaletteBits54 = 0x80;  // Mode Control bit 7: P5-4 from Color Select

std::uint8_t Expand6(std::uint8_t v)
{
    v &= 0x3F;
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

void Sgr(std::string& line, int layer, std::uint32_t rgb)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "\x1b[%d;2;%u;%u;%um", layer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF,
                  rgb & 0xFF);
    line += buffer;
}

}  // namespace

bool BlankCharacter(std::uint8_t ch)
{
    return ch == 0x00 || ch == 0x20 || ch == 0xFF;
}

std::string Cp437ToUtf8(std::uint8_t ch)
{
    // NUL shows as a blank cell.
    return ch == 0 ? std::string(" ") : cp437::ToUtf8(ch);
}

TextScreen ReadTextScreen(const pc::Machine& machine)
{
    const pc::Vga& vga = machine.vga;
    TextScreen screen;
    // The start address counts character cells; text memory wraps at its end.
    const std::uint32_t start = static_cast<std::uint32_t>(vga.Crtc(pc::kCrtcStartHigh) << 8 | vga.Crtc(pc::kCrtcStartLow));
    for (std::uint32_t i = 0; i < screen.cells.size(); ++i) {
        const std::uint32_t at = ((start + i) * 2) % pc::kTextMemorySize;
        screen.cells[i] = static_cast<std::uint16_t>(vga.ReadText(at) | vga.ReadText(at + 1) << 8);
    }
    const std::uint8_t mode = vga.Ac(kAcModeControl);
    const std::uint8_t select = vga.Ac(kAcColorSelect);
    for (std::uint8_t c = 0; c < 16; ++c) {
        std::uint8_t index = vga.Ac(c) & 0x3F;
        if (mode & kAcPaletteBits54) index = static_cast<std::uint8_t>((index & 0x0F) | (select & 0x03) << 4);
        index = static_cast<std::uint8_t>(index | (select & 0x0C) << 4);
        const std::uint8_t* rgb = vga.Dac(index);
        screen.colours[c] = static_cast<std::uint32_t>(Expand6(rgb[0])) << 16 |
                            static_cast<std::uint32_t>(Expand6(rgb[1])) << 8 | Expand6(rgb[2]);
    }
    screen.blink = (mode & kAcBlinkEnable) != 0;
    screen.cursorRow = machine.bios.cursorRow;
    const std::uint32_t cursor = (vga.CursorLocation() + pc::kTextMemorySize / 2 - start) % (pc::kTextMemorySize / 2);
    screen.cursorCell = cursor < screen.cells.size() ? static_cast<int>(cursor) : -1;
    return screen;
}

void PrintTextScreen(const TextScreen& screen, bool colour, std::ostream& out)
{
    int lastRow = -1;
    int lengths[kTextRows] = {};
    for (int row = 0; row < kTextRows; ++row) {
        for (int col = kTextColumns; col > 0; --col) {
            if (!BlankCharacter(static_cast<std::uint8_t>(screen.cells[static_cast<std::size_t>(row * kTextColumns + col - 1)]))) {
                lengths[row] = col;
                break;
            }
        }
        if (lengths[row] > 0) lastRow = row;
    }
    const int cursorRow = screen.cursorRow < kTextRows ? screen.cursorRow : kTextRows;
    lastRow = std::max(lastRow, cursorRow - 1);

    std::string text;
    for (int row = 0; row <= lastRow; ++row) {
        std::uint32_t fg = ~0u;
        std::uint32_t bg = ~0u;
        for (int col = 0; col < lengths[row]; ++col) {
            const std::uint16_t cell = screen.cells[static_cast<std::size_t>(row * kTextColumns + col)];
            const std::uint8_t attr = static_cast<std::uint8_t>(cell >> 8);
            if (colour) {
                const std::uint32_t f = screen.colours[attr & 0x0F];
                const std::uint32_t b = screen.colours[(attr >> 4) & (screen.blink ? 0x07 : 0x0F)];
                if (f != fg) Sgr(text, 38, fg = f);
                if (b != bg) Sgr(text, 48, bg = b);
            }
            text += Cp437ToUtf8(static_cast<std::uint8_t>(cell));
        }
        if (colour && lengths[row] > 0) text += "\x1b[0m";
        text += '\n';
    }
    out << text;
    out.flush();
}

}  // namespace host
