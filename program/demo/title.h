// The title picture: loaded once from the archive, converted to the four plane images
// of the Mode X layout, written into both display pages, and copied back band by band
// into the page being drawn every frame to erase the balls. Also owns the picture
// blocks and the two working palettes.
#pragma once

#include <cstdint>

#include "video/modex.h"

inline constexpr std::uint32_t PictureBlockSize = 64016;
inline constexpr std::uint32_t PictureSize = 64000;
inline constexpr std::uint16_t PlaneImageSize = 16000;
inline constexpr std::uint32_t TitlePaletteSize = 768;
inline constexpr int PictureRows = 200;
inline constexpr int PlaneRowBytes = 80;
// The band below the title that the frame loop restores.
inline constexpr int RestoreBandRows = 150;

extern std::uint8_t* titlePalette;   // the picture's palette, entry 255 replaced
extern std::uint8_t* fadePalette;    // each fade step is written here
extern std::uint8_t* linearPicture;  // 200 rows of 320 bytes, 16-byte aligned
extern std::uint8_t* planarPicture;  // four 16000-byte plane images, 16-byte aligned
// The heap blocks of PictureBlockSize bytes that hold the two picture areas.
extern std::uint8_t* firstPictureBlock;
extern std::uint8_t* secondPictureBlock;

void LinearToPlanar(const std::uint8_t* source, std::uint8_t* destination);
// Copies one plane image to `page` in the planes the Map Mask enables.
void CopyPlane(const std::uint8_t* source, PageOffset page);
void CopyPlanarToPage(const std::uint8_t* source, PageOffset page);
void LoadTitlePicture();
// Copies the picture's rows from firstRow down (at most 150, never past row 199) into
// drawPage.
void RestoreBackground(std::int16_t firstRow);
void FreeBuffers();
