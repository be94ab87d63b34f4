// Printing the final text screen. A cell is blank when it shows no glyph in the
// standard font (NUL, space, 0xFF); blanks at the end of a row are dropped, whatever
// their background, so the terminal keeps its own colour there.
#include "host/textdump.h"

#include <algorithm>
#include <cstdio>

#include "pc/cp437.h"

namespace host {

namespace {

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

void PrintTextScreen(const pc::TextFrame& screen, bool colour, std::ostream& out)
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
        const auto& colours = screen.Colours(row * pc::kTextScanlines / kTextRows);
        for (int col = 0; col < lengths[row]; ++col) {
            const std::uint16_t cell = screen.cells[static_cast<std::size_t>(row * kTextColumns + col)];
            const std::uint8_t attr = static_cast<std::uint8_t>(cell >> 8);
            if (colour) {
                const std::uint32_t f = colours[attr & 0x0F];
                const std::uint32_t b = colours[(attr >> 4) & (screen.blink ? 0x07 : 0x0F)];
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
