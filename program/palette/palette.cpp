// Palette upload and fades. The fade keeps each of the 768 components as a level in
// 1/64 of a DAC step and adds a signed 8-bit step per call, so a fade costs only
// additions and shifts and 64 / 2^shift calls end exactly on the target.
#include "palette/palette.h"

#include <cstring>

#include "seam/hw.h"
#include "seam/runtime.h"

std::uint8_t* blackPalette = nullptr;
FadeEntry fadeTable[PaletteSize] = {};

namespace {

// Levels carry 6 fractional bits: level >> LevelShift is the DAC value.
constexpr unsigned LevelShift = 6;
constexpr int ComponentsPerColor = 3;

}  // namespace

void PaletteInit()
{
    blackPalette = static_cast<std::uint8_t*>(rt::GetMem(PaletteSize, "PaletteInit"));
    std::memset(blackPalette, 0, PaletteSize);
}

void UploadPalette(const std::uint8_t* palette)
{
    hw::Out8(hw::DacWriteIndex, 0);
    for (int k = 0; k < PaletteSize; ++k) hw::Out8(hw::DacData, palette[k]);
}

void PrepareFade(const std::uint8_t* from, const std::uint8_t* to, std::uint16_t first,
                 std::uint16_t count, std::uint16_t shift)
{
    for (FadeEntry& entry : fadeTable) entry.step = 0;
    const int begin = first < ColorCount ? first : ColorCount;
    const int end = begin + count < ColorCount ? begin + count : ColorCount;
    for (int k = ComponentsPerColor * begin; k < ComponentsPerColor * end; ++k) {
        fadeTable[k].level = static_cast<std::uint16_t>(from[k] << LevelShift);
        // The step keeps the low 8 bits of the shifted difference, read as signed.
        const int difference = to[k] - from[k];
        const std::uint32_t shifted = shift < 8 ? static_cast<std::uint32_t>(difference) << shift : 0;
        fadeTable[k].step = static_cast<std::int8_t>(static_cast<std::uint8_t>(shifted & 0xFF));
    }
}

void FadeStep(std::uint8_t*& working)
{
    for (int k = 0; k < PaletteSize; ++k) {
        FadeEntry& entry = fadeTable[k];
        entry.level = static_cast<std::uint16_t>(entry.level + entry.step);
        working[k] = static_cast<std::uint8_t>(entry.level >> LevelShift);
    }
    UploadPalette(working);
}
