// Title picture and background pages. The picture is kept as four contiguous plane
// images so that a page is written, and its lower band restored, with one Map Mask
// write and one block copy per plane.
#include "demo/title.h"

#include <cstring>

#include "palette/palette.h"
#include "render/scene.h"
#include "seam/hw.h"
#include "seam/runtime.h"

std::uint8_t* titlePalette = nullptr;
std::uint8_t* fadePalette = nullptr;
std::uint8_t* linearPicture = nullptr;
std::uint8_t* planarPicture = nullptr;
std::uint8_t* firstPictureBlock = nullptr;
std::uint8_t* secondPictureBlock = nullptr;

namespace {

constexpr int PlaneCount = 4;
constexpr std::uintptr_t AreaAlignment = 16;
constexpr std::uint8_t MarkerColor = 255;
constexpr std::uint8_t MarkerRed = 35;

// The first 16-byte boundary strictly after the block's start: the area ends inside the
// block, which is 16 bytes longer than it.
std::uint8_t* AlignedArea(std::uint8_t* block)
{
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    return block + (AreaAlignment - address % AreaAlignment);
}

void SelectPlane(int plane)
{
    hw::OutIndexed(hw::SeqIndex, hw::SeqMapMask, static_cast<std::uint8_t>(1u << plane));
}

}  // namespace

void LinearToPlanar(const std::uint8_t* source, std::uint8_t* destination)
{
    for (int plane = 0; plane < PlaneCount; ++plane)
        for (int k = 0; k < PlaneImageSize; ++k)
            destination[PlaneImageSize * plane + k] = source[PlaneCount * k + plane];
}

void CopyPlane(const std::uint8_t* source, PageOffset page)
{
    hw::MoveToVideo(page, source, PlaneImageSize / 2, 2);
}

void CopyPlanarToPage(const std::uint8_t* source, PageOffset page)
{
    for (int plane = 0; plane < PlaneCount; ++plane) {
        SelectPlane(plane);
        CopyPlane(source + PlaneImageSize * plane, page);
    }
}

void LoadTitlePicture()
{
    ScreenOff();
    ClearVideoMemory();
    titlePalette = static_cast<std::uint8_t*>(rt::GetMem(TitlePaletteSize, "LoadTitlePicture"));
    fadePalette = static_cast<std::uint8_t*>(rt::GetMem(TitlePaletteSize, "LoadTitlePicture"));
    firstPictureBlock = static_cast<std::uint8_t*>(rt::GetMem(PictureBlockSize, "LoadTitlePicture"));
    secondPictureBlock = static_cast<std::uint8_t*>(rt::GetMem(PictureBlockSize, "LoadTitlePicture"));
    // A picture that fails to load shows as colour 0 on black rather than as whatever
    // the heap held.
    std::memset(titlePalette, 0, TitlePaletteSize);
    std::memset(fadePalette, 0, TitlePaletteSize);
    std::memset(firstPictureBlock, 0, PictureBlockSize);
    std::memset(secondPictureBlock, 0, PictureBlockSize);
    linearPicture = AlignedArea(firstPictureBlock);
    planarPicture = AlignedArea(secondPictureBlock);

    LoadPcx("quenz.dat", MakeEntryName("title_picture"), linearPicture, PictureRows, titlePalette);
    LinearToPlanar(linearPicture, planarPicture);
    CopyPlanarToPage(planarPicture, drawPage);
    CopyPlanarToPage(planarPicture, shownPage);
    titlePalette[3 * MarkerColor] = MarkerRed;
    titlePalette[3 * MarkerColor + 1] = 0;
    titlePalette[3 * MarkerColor + 2] = 0;
    ScreenOn();
}

void RestoreBackground(std::int16_t firstRow)
{
    if (planarPicture == nullptr) return;
    if (firstRow < 0) firstRow = 0;
    int rows = PictureRows - firstRow;
    if (rows > RestoreBandRows) rows = RestoreBandRows;
    if (rows <= 0) return;
    const int offset = PlaneRowBytes * firstRow;
    const auto units = static_cast<std::uint32_t>(PlaneRowBytes * rows / 4);
    for (int plane = 0; plane < PlaneCount; ++plane) {
        SelectPlane(plane);
        hw::MoveToVideo(static_cast<std::uint16_t>(drawPage + offset),
                        planarPicture + PlaneImageSize * plane + offset, units, 4);
    }
}

void FreeBuffers()
{
    if (firstPictureBlock == nullptr) return;
    rt::FreeMem(firstPictureBlock, PictureBlockSize);
    rt::FreeMem(secondPictureBlock, PictureBlockSize);
    rt::FreeMem(titlePalette, TitlePaletteSize);
    rt::FreeMem(fadePalette, TitlePaletteSize);
    firstPictureBlock = secondPictureBlock = nullptr;
    titlePalette = fadePalette = linearPicture = planarPicture = nullptr;
}
