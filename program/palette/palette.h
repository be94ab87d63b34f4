// The palette module: whole-palette uploads to the VGA DAC, linear fades in fixed
// point (levels in 1/64 of a DAC step, so a 64-step fade lands exactly on its
// target), and the loader of 256-colour PCX pictures from the resource archive.
//
// A palette is 768 bytes: red, green, blue of colours 0..255, each 0..63.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/archive.h"

inline constexpr int PaletteSize = 768;
inline constexpr int ColorCount = 256;

struct FadeEntry {
    std::uint16_t level;  // the component's value times 64
    std::int8_t step;     // added to level by every FadeStep
};

// 768 zero bytes from the heap, made by PaletteInit and kept for the whole run.
extern std::uint8_t* blackPalette;
// One entry per palette component, in component order.
extern FadeEntry fadeTable[PaletteSize];

void PaletteInit();
// Writes all 256 colours to the DAC, from colour 0 on.
void UploadPalette(const std::uint8_t* palette);
// Prepares a fade of colours first .. first + count - 1 from `from` to `to` in
// 64 / 2^shift steps; every other component stands still at its current level. A range
// reaching past colour 255 is cut there.
void PrepareFade(const std::uint8_t* from, const std::uint8_t* to, std::uint16_t first,
                 std::uint16_t count, std::uint16_t shift);
// Advances every component one step, writes the palette into `working` and uploads it.
void FadeStep(std::uint8_t*& working);

// LoadPcx results.
inline constexpr std::uint16_t PcxLoaded = 0;
inline constexpr std::uint16_t PcxNoBuffer = 2;
inline constexpr std::uint16_t PcxNoArchive = 3;
inline constexpr std::uint16_t PcxNoEntry = 4;

inline constexpr std::uint16_t PcxRowBytes = 320;
inline constexpr std::uint16_t PcxHeaderSize = 128;

// Decodes the 8-bit, 320-pixel-wide PCX picture stored as `entryName` in the archive
// `archiveName` into `destination`: rows * 320 bytes (rows 0 stands for 200). The run
// that reaches the end of the area is cut there. When the entry's data ends early,
// decoding stops and the rest of the area is set to colour 0. With a non-null
// `palette` the entry's last 768 bytes, shifted right by 2, go there; palette bytes
// past the end of the file become 0.
//
// PcxNoArchive: the archive could not be opened or one is open already; PcxNoEntry:
// the archive lacks the entry. In both cases the area and the palette are untouched.
std::uint16_t LoadPcx(std::string_view archiveName, const EntryName& entryName,
                      std::uint8_t* destination, std::uint16_t rows, std::uint8_t* palette);
