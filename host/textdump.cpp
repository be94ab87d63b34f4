// Printing the final text screen. A cell is blank when it shows no glyph in the
// standard font (NUL, space, 0xFF); blanks at the end of a row are dropped, whatever
// their background, so the terminal keeps its own colour there.
#include "host/textdump.h"

#include <algorithm>
#include <cstdio>

#include "pc/machine.h"

namespace host {

namespace {

// Code page 437 to Unicode, with the graphic characters of 01h-1Fh and 7Fh as the PC
// displays them.
constexpr std::array<std::uint16_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 1x
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 2x
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 3x
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 4x
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 5x
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 6x
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 7x
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 8x
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 9x
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // Ax
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // Bx
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // Cx
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // Dx
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // Ex
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // Fx
};

constexpr std::uint8_t kAcModeControl = 0x10;
constexpr std::uint8_t kAcColorSelect = 0x14;
constexpr std::uint8_t kAcBlinkEnable = 0x08;   // Mode Control bit 3
constexpr std::uint8_t kAcPaletteBits54 = 0x80;  // Mode Control bit 7: P5-4 from Color Select

bool Blank(std::uint8_t ch)
{
    return ch == 0x00 || ch == 0x20 || ch == 0xFF;
}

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

std::string Cp437ToUtf8(std::uint8_t ch)
{
    const std::uint32_t u = kCp437[ch];
    std::string s;
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
    return s;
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
    return screen;
}

void PrintTextScreen(const TextScreen& screen, bool colour, std::ostream& out)
{
    int lastRow = -1;
    int lengths[kTextRows] = {};
    for (int row = 0; row < kTextRows; ++row) {
        for (int col = kTextColumns; col > 0; --col) {
            if (!Blank(static_cast<std::uint8_t>(screen.cells[static_cast<std::size_t>(row * kTextColumns + col - 1)]))) {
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
