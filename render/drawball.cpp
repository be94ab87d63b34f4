// The shaded ball rasteriser: one ball as a filled disc in the page being drawn, column
// by column so the plane is selected once per column. Each pixel's surface normal comes
// from the square and depth tables, its dot product with the vector to the light picks
// one of 32 shade levels of the ball's own ramp. No floating point, no per-pixel root.
//
// The normal's components are quotients by the normalising length D, which is fixed for
// the ball: they are worked out once per ball (rows, heights) and once per column, so
// the pixel itself costs table look-ups and additions. The bytes are the same as with
// the divisions made per pixel.
#include <cstdlib>

#include "render/scene.h"
#include "video/hw.h"

namespace {

constexpr int ScreenCentreX = 160;
constexpr int ScreenCentreY = 100;
constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 200;  // rows from here down are clipped
// r * r must index DepthTable.
constexpr int MaxRadius = 22;
constexpr int NormalScale = 256;   // the normal's length, about
constexpr std::uint32_t LightNumerator = 64000;
constexpr std::uint32_t LightBias = 70;
constexpr int BrightnessShift = 8;
constexpr int DotShift = 8;
constexpr int ShadeShift = 11;
constexpr int ShadeMask = 31;
constexpr int PlaneMask = 3;
constexpr int PlaneShift = 2;      // four pixels per byte address, one per plane
// Heights whose light term is tabulated; DepthTable's values stay far below this.
constexpr int HeightTableSize = 64;

// Signed 32-bit numerator over D, truncated toward zero, kept as a signed 16-bit value.
std::int16_t NormalComponent(int c, int d)
{
    return static_cast<std::int16_t>((c * NormalScale) / d);
}

void SelectPlane(int x)
{
    const auto plane = static_cast<std::uint8_t>(x & PlaneMask);
    hw::Cli();
    hw::OutIndexed(hw::SeqIndex, hw::SeqMapMask, static_cast<std::uint8_t>(1u << plane));
    hw::OutIndexed(hw::GcIndex, hw::GcReadMapSelect, plane);
    hw::Sti();
}

}  // namespace

void DrawBall(std::int16_t brightness, std::uint16_t slot, bool behind)
{
    if (slot < 1 || slot > 4) return;
    const BallRecord& b = drawBalls[slot];

    // An eye distance of 0 (or -32768) leaves nothing to divide by.
    const auto divisor = static_cast<std::uint16_t>(2 * b.eyeDist);
    if (divisor == 0) return;
    const std::uint32_t radius = static_cast<std::uint32_t>(static_cast<std::int32_t>(b.radiusScale)) / divisor;
    const int r = radius > MaxRadius ? MaxRadius : static_cast<int>(radius);
    const std::uint16_t rr = SquareTable[r];
    if (rr >= DepthTableSize) return;
    const int d = DepthTable[rr];  // r + 1: normalises the normal
    if (d == 0) return;

    const auto cx = static_cast<std::int16_t>(b.viewPos.x + ScreenCentreX);
    const auto cy = static_cast<std::int16_t>(b.viewPos.y + ScreenCentreY);
    const auto lx = static_cast<std::int16_t>(b.toLight.x);
    const auto ly = static_cast<std::int16_t>(b.toLight.y);
    const auto lz = static_cast<std::int16_t>(b.toLight.z);

    // The light factor falls slowly as the ball grows.
    const std::uint32_t q = LightNumerator / (static_cast<std::uint32_t>(d) + LightBias);
    const auto t = static_cast<std::int16_t>((static_cast<std::int32_t>(q) * brightness) >> BrightnessShift);

    // ny * Ly per row offset v = -r .. r-1, and nz * Lz per height w.
    std::int32_t rowTerm[2 * MaxRadius];
    for (int v = -r; v < r; ++v) rowTerm[v + r] = NormalComponent(v, d) * ly;
    std::int32_t heightTerm[HeightTableSize];
    for (int w = 0; w < HeightTableSize; ++w) heightTerm[w] = NormalComponent(w, d) * lz;

    const std::uint8_t colorBase = b.colorBase;
    const PageOffset page = drawPage;

    for (int u = -r; u < r; ++u) {
        const auto x = static_cast<std::int16_t>(cx + u);
        const std::uint16_t uu = SquareTable[std::abs(u)];
        SelectPlane(x);
        // Columns off the screen would wrap into other rows or the other page.
        if (x < 0 || x >= ScreenWidth) continue;
        const auto column = static_cast<std::uint16_t>(page + (static_cast<std::uint16_t>(x) >> PlaneShift));
        const std::int32_t columnTerm = NormalComponent(u, d) * lx;

        for (int v = -r; v < r; ++v) {
            const int y = cy + v;
            if (y >= ScreenHeight || y < 0) continue;
            const auto d2 = static_cast<std::uint16_t>(SquareTable[std::abs(v)] + uu);
            if (d2 > rr) continue;  // outside the disc; the circle itself is drawn
            const auto address = static_cast<std::uint16_t>(RowOffsetTable[y] + column);
            if (behind && hw::PeekVideo(address) != 0) continue;

            const std::uint16_t w = DepthTable[rr - d2];  // height above the pixel, plus 1
            const std::int32_t zTerm = w < HeightTableSize ? heightTerm[w] : NormalComponent(w, d) * lz;
            const auto dot = static_cast<std::int32_t>(static_cast<std::uint32_t>(zTerm) +
                                                       static_cast<std::uint32_t>(rowTerm[v + r]) +
                                                       static_cast<std::uint32_t>(columnTerm));
            int shade = 0;  // facing away from the light: the ramp's first colour
            if (dot >= 0) {
                const int s = static_cast<std::int16_t>(dot) >> DotShift;
                shade = ((t * s) >> ShadeShift) & ShadeMask;
            }
            hw::PokeVideo(address, static_cast<std::uint8_t>(shade + colorBase));
        }
    }
}
