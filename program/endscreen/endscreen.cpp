// The end screen: decodes crunched text screens into text memory, draws the stored
// credits screen with colour 7 black, and fades colour 7 in with a per-scanline band.
//
// Positions are kept in 32 bits: a stream of new lines can carry the line start far
// past the 16-bit offsets of the text segment, and a cell there must be dropped, not
// wrapped back onto the top of the screen.
#include "endscreen/endscreen.h"

#include "seam/hw.h"

namespace {

constexpr std::uint8_t TextColour = 7;  // the attribute colour of every credits cell
constexpr std::uint8_t AttributeForeground = 0x0F;
constexpr std::uint8_t AttributeBackground = 0x70;
constexpr std::uint8_t AttributeBlink = 0x80;
constexpr std::uint8_t Space = 0x20;

constexpr std::uint16_t BandFrames = 44;   // frames in which the band's gradient grows
constexpr std::uint16_t LastFullGradientFrame = 356;
constexpr std::uint16_t FadeEndFrame = 400;  // frames 1 to 399 are shown

// Decoder state.
std::uint8_t attribute = 0;
std::uint32_t position = 0;   // byte offset of the next cell
std::uint32_t lineStart = 0;  // byte offset of the current line's first cell

void PutCells(std::uint8_t character, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if (position + 1 >= TextMemorySize) {
            // Every further cell of the run lies past the end too.
            position += 2 * (count - i);
            return;
        }
        hw::PokeText(static_cast<std::uint16_t>(position), character);
        hw::PokeText(static_cast<std::uint16_t>(position + 1), attribute);
        position += 2;
    }
}

void SetColour(std::uint8_t colour, std::uint8_t level)
{
    hw::Out8(hw::DacWriteIndex, colour);
    hw::Out8(hw::DacData, level);
    hw::Out8(hw::DacData, level);
    hw::Out8(hw::DacData, level);
}

// Returns as a horizontal blanking interval begins: a colour written now shows from
// the next scanline down.
void WaitHorizontalBlank()
{
    hw::WaitInputStatus(hw::StatusDisplayDisabled, 0);
    hw::WaitInputStatus(hw::StatusDisplayDisabled, hw::StatusDisplayDisabled);
}

// Returns as a vertical retrace ends.
void WaitRetraceEnd()
{
    hw::WaitInputStatus(hw::StatusVerticalRetrace, hw::StatusVerticalRetrace);
    hw::WaitInputStatus(hw::StatusVerticalRetrace, 0);
}

}  // namespace

void Uncrunch(const std::uint8_t* source, std::uint16_t destinationOffset, std::uint16_t length)
{
    attribute = 0;
    position = destinationOffset;
    lineStart = destinationOffset;
    std::uint32_t at = 0;
    while (at < length) {
        const std::uint8_t code = source[at++];
        if (code <= CrunchLastForeground) {
            attribute = static_cast<std::uint8_t>((attribute & ~AttributeForeground) | code);
        } else if (code <= CrunchLastBackground) {
            const unsigned background = code - CrunchFirstBackground;
            attribute = static_cast<std::uint8_t>((attribute & ~AttributeBackground) | (background << 4));
        } else if (code == CrunchNewLine) {
            lineStart += TextRowBytes;
            position = lineStart;
        } else if (code == CrunchSpaceRun) {
            if (length - at < 1) return;
            PutCells(Space, source[at] + 1u);
            at += 1;
        } else if (code == CrunchCharRun) {
            if (length - at < 2) return;
            PutCells(source[at + 1], source[at] + 1u);
            at += 2;
        } else if (code == CrunchBlink) {
            attribute ^= AttributeBlink;
        } else if (code >= CrunchFirstLiteral) {
            PutCells(code, 1);
        }
    }
}

void ShowEndScreen()
{
    SetColour(TextColour, 0);
    Uncrunch(EndScreenData, 0, EndScreenLength);
}

void RasterFade()
{
    std::uint16_t frame = 1;
    for (;;) {
        WaitRetraceEnd();
        hw::Cli();
        std::uint16_t gradient = frame;
        if (frame > BandFrames) {
            for (std::uint16_t k = 0; k < frame - BandFrames; ++k) {
                WaitHorizontalBlank();
                SetColour(TextColour, TextGrey);
            }
            gradient = frame <= LastFullGradientFrame ? BandFrames : static_cast<std::uint16_t>(FadeEndFrame - frame);
        }
        for (std::uint16_t level = gradient; level >= 1; --level) {
            WaitHorizontalBlank();
            SetColour(TextColour, static_cast<std::uint8_t>(level));
        }
        hw::Sti();
        ++frame;
        if (frame >= FadeEndFrame) break;
        std::uint16_t key = 0;
        if (hw::BiosKeyWaiting(&key)) {
            hw::BiosReadKey();
            break;
        }
    }
    SetColour(TextColour, TextGrey);
}
