// Mode X: the unchained 320x200 256-colour mode with four planes, two pages, and the
// small display operations the presentation draws and paces with.
#pragma once

#include <cstdint>

// Offset of a video page inside the A000h window.
using PageOffset = std::uint16_t;

inline constexpr int RowOffsetCount = 241;
inline constexpr std::uint16_t RowBytes = 80;  // a row of 320 pixels in each plane
// RowOffsetTable[y] = y * RowBytes: the offset of row y inside a page, in each plane.
extern std::uint16_t RowOffsetTable[RowOffsetCount];

// Ends the program with "Error: VGA required" and VgaRequiredExitCode unless the BIOS
// reports a VGA (INT 10h AX=1A00h): before anything is shown or hooked.
inline constexpr int VgaRequiredExitCode = 3;
void RequireVga();
void InitModeX();
void VideoExitHook();
void SetBiosMode(std::uint8_t mode);
void SetTextMode();
void WaitRetrace();
void ScreenOff();
void ScreenOn();
void SetStartAddress(PageOffset page);
void SetDacColor(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void ClearVideoMemory();
