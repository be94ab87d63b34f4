// The shaded ball rasteriser: one ball as a filled disc in the page being drawn, column
// by column so the plane is selected once per column. Each pixel's surface normal comes
// from the square and depth tables, its dot product with the vector to the light picks
// one of 32 shade levels of the ball's own ramp. No floating point, no per-pixel root.
//
// The normal's components are quotients by the normalising length D, which is fixed for
// the ball: they are worked out once per ball into a table (rows, columns, heights), so
// the pixel itself costs table look-ups and additions. The bytes are the same as with
// the divisions made per pixel.
//
// The scene keeps every disc inside the screen apart from its bottom rows, which are cut
// off after row 199. Columns off either side and rows above the top are skipped too, so
// that a disc never wraps into other rows or the other page; a radius beyond what the
// depth table covers is drawn at the largest it does, and a ball without an eye
// distance is not drawn.
#include <algorithm>
#include <cstdlib>

#include "render/scene.h"
#include "seam/hw.h"

namespace {

constexpr int ScreenCentreX = 160;
constexpr int ScreenCentreY = 100;
constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 200;  // rows from here down are clipped
constexpr std::uint16_t LastSlot = 4;
constexpr int MaxRadius = 22;      // r * r must index DepthTable
constexpr int NormalScale = 256;   // the normal's length, about
constexpr std::uint32_t LightNumerator = 64000;
constexpr std::uint32_t LightBias = 70;
constexpr int BrightnessShift = 8;
constexpr int DotShift = 8;
constexpr int ShadeShift = 11;
constexpr int ShadeMask = 31;
constexpr int SignShift = 31;      // a 32-bit value's sign spread over all bits
constexpr int PlaneMask = 3;
constexpr int PlaneShift = 2;      // four pixels per byte address, one per plane
constexpr int ComponentCount = MaxRadius + 3;  // |u|, |v| and the heights DepthTable gives

// Signed 32-bit numerator over D, truncated toward zero, kept as a signed 16-bit value.
std::int16_t NormalComponent(int c, int d)
{
    return static_cast<std::int16_t>((c * NormalScale) / d);
}

}  // namespace

// The shade loops get a copy for AVX2 where the loader picks one for the processor.
// GCC's only: Clang 14 emits no definition that callers in other files can link to.
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define SHADE_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define SHADE_CLONES
#endif

SHADE_CLONES void DrawBall(std::int16_t brightness, std::uint16_t slot, bool behind)
{
    if (slot < 1 || slot > LastSlot) return;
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

    // The normal's components c / D for c up to the radius and the heights, by steps of
    // NormalScale / D: the quotients NormalComponent gives, without a division each.
    std::int16_t components[ComponentCount];
    {
        const int step = NormalScale / d;
        const int rest = NormalScale % d;
        int quotient = 0;
        int remainder = 0;
        for (int c = 0; c < ComponentCount; ++c) {
            components[c] = static_cast<std::int16_t>(quotient);
            quotient += step;
            remainder += rest;
            if (remainder >= d) {
                ++quotient;
                remainder -= d;
            }
        }
    }
    const auto component = [&](int c) {
        const int magnitude = std::abs(c);
        if (magnitude >= ComponentCount) return NormalComponent(c, d);
        return static_cast<std::int16_t>(c < 0 ? -components[magnitude] : components[magnitude]);
    };

    // Per row v = -r .. r-1 of the disc: its square, its address and ny * Ly. Rows off
    // the screen are left out: those from 200 down are clipped, those above row 0 have
    // no row offset.
    std::int32_t rowSquare[2 * MaxRadius];
    std::uint16_t rowAddress[2 * MaxRadius];
    std::int32_t rowTerm[2 * MaxRadius];
    const int firstRow = std::max(0, r - cy);
    const int endRow = std::min(2 * r, ScreenHeight - cy + r);
    for (int i = firstRow; i < endRow; ++i) {
        const int v = i - r;
        rowSquare[i] = SquareTable[std::abs(v)];
        rowAddress[i] = static_cast<std::uint16_t>(RowOffsetTable[cy + v] + drawPage);
        rowTerm[i] = component(v) * ly;
    }
    // nz * Lz by what is left of the radius, rr - d2; the height comes from DepthTable
    // and climbs slowly with k, so one product serves a run of entries.
    std::int32_t heightTerm[DepthTableSize];
    int lastHeight = -1;
    std::int32_t term = 0;
    for (int k = 0; k <= rr; ++k) {
        if (DepthTable[k] != lastHeight) {
            lastHeight = DepthTable[k];
            term = component(lastHeight) * lz;
        }
        heightTerm[k] = term;
    }

    // Each column's shades top down, then all of them as colours of the ball's ramp.
    hw::VideoColumn columns[2 * MaxRadius];
    std::int32_t shades[2 * MaxRadius * 2 * MaxRadius];
    std::uint16_t columnCount = 0;
    std::int32_t* out = shades;
    for (int u = -r; u < r; ++u) {
        const auto x = static_cast<std::int16_t>(cx + u);
        const std::uint16_t uu = SquareTable[std::abs(u)];
        hw::VideoColumn& c = columns[columnCount++];
        c.plane = static_cast<std::uint8_t>(x & PlaneMask);
        c.count = 0;
        // Columns off the screen would wrap into other rows or the other page.
        if (x < 0 || x >= ScreenWidth) continue;
        const auto column = static_cast<std::uint16_t>(static_cast<std::uint16_t>(x) >> PlaneShift);

        // The disc's rows in this column: v * v + u * u <= r * r, one run of rows.
        int top = firstRow;
        while (top < endRow && rowSquare[top] + uu > rr) ++top;
        int bottom = endRow;
        while (bottom > top && rowSquare[bottom - 1] + uu > rr) --bottom;
        if (bottom == top) continue;

        c.offset = static_cast<std::uint16_t>(rowAddress[top] + column);
        c.count = static_cast<std::uint8_t>(bottom - top);
        const std::int32_t* columnHeights = heightTerm + (rr - uu);  // [-v * v]: at rr - d2
        const std::int32_t columnTerm = component(u) * lx;
        for (int i = top; i < bottom; ++i) {
            const auto dot = static_cast<std::int32_t>(static_cast<std::uint32_t>(columnHeights[-rowSquare[i]]) +
                                                       static_cast<std::uint32_t>(rowTerm[i]) +
                                                       static_cast<std::uint32_t>(columnTerm));
            const int s = static_cast<std::int16_t>(dot) >> DotShift;
            const int lit = ((t * s) >> ShadeShift) & ShadeMask;
            // Facing away from the light (dot < 0): shade 0, the ramp's first colour. The
            // sign as a mask keeps a branch the light makes unpredictable out of the loop.
            *out++ = lit & ~(dot >> SignShift);
        }
    }
    std::uint8_t colours[2 * MaxRadius * 2 * MaxRadius];
    const auto pixels = static_cast<int>(out - shades);
    for (int k = 0; k < pixels; ++k) colours[k] = static_cast<std::uint8_t>(shades[k] + b.colorBase);

    // The columns go to the hardware in one run: each selects its plane, those on the
    // screen then put their pixels top down, one row apart; behind, a pixel is drawn
    // only where the page holds 0.
    hw::PokeVideoColumns(columns, columnCount, RowBytes, colours, behind);
}
