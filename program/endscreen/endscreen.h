// The end screen: the decoder of crunched text screens, the stored credits screen, and
// the raster fade that brings the credits' colour up at exit.
//
// A crunched stream is a run-length coded text screen: attribute codes, runs of spaces
// or of one character, new lines and plain characters, decoded straight into the text
// memory at B800h.
#pragma once

#include <cstdint>

// The grey level (of 63) that the credits' colour 7 ends at.
inline constexpr std::uint8_t TextGrey = 44;

// The text memory the decoder may write: B800h:0000h up to B800h:7FFFh. Cells that
// would fall past it are dropped; the decoder goes on, since a later new line may come
// back inside.
inline constexpr std::uint32_t TextMemorySize = 32768;
inline constexpr std::uint16_t TextRowBytes = 160;  // 80 cells of character and attribute

// The codes of the crunched format.
inline constexpr std::uint8_t CrunchLastForeground = 15;  // 0-15: foreground colour
inline constexpr std::uint8_t CrunchFirstBackground = 16;  // 16-23: background colour
inline constexpr std::uint8_t CrunchLastBackground = 23;
inline constexpr std::uint8_t CrunchNewLine = 24;
inline constexpr std::uint8_t CrunchSpaceRun = 25;  // n: n + 1 spaces
inline constexpr std::uint8_t CrunchCharRun = 26;   // n, x: n + 1 times x
inline constexpr std::uint8_t CrunchBlink = 27;
inline constexpr std::uint8_t CrunchFirstLiteral = 32;  // 28-31 are ignored

// The stored credits screen, crunched: rows 0 to 22 of the 80x25 screen.
extern const std::uint8_t EndScreenData[];
extern const std::uint16_t EndScreenLength;

// Decodes `length` bytes of the crunched stream at `source` into text memory from byte
// offset `destinationOffset`. A stream that ends inside the operands of a run stops
// there, without writing that run.
void Uncrunch(const std::uint8_t* source, std::uint16_t destinationOffset, std::uint16_t length);

// Sets DAC colour 7 to black and draws the stored credits screen at the top of text
// memory, so that it is there but not yet visible.
void ShowEndScreen();

// Brings colour 7 up as a band that grows down the screen one scanline per frame,
// until a key is pressed or 399 frames have been shown; leaves colour 7 at TextGrey.
void RasterFade();
