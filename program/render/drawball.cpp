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
#include <cstring>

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
// A column's pixels are shaded in blocks of this many as one vector; elsewhere one by one.
// WebAssembly's vectors hold four lanes and it has no gathers: there the heights are
// looked up one by one, which its compiled code does faster than lane by lane.
#if defined(__x86_64__)
#define SHADE_BLOCKS
#define GATHER_HEIGHTS
constexpr int Block = 8;
#elif defined(__wasm_simd128__)
#define SHADE_BLOCKS
constexpr int Block = 4;
#else
constexpr int Block = 1;
#endif
#ifdef SHADE_BLOCKS
using Lanes = std::int32_t __attribute__((vector_size(Block * sizeof(std::int32_t))));
using UnsignedLanes = std::uint32_t __attribute__((vector_size(Block * sizeof(std::int32_t))));
#endif

// Signed 32-bit numerator over D, truncated toward zero, kept as a signed 16-bit value.
std::int16_t NormalComponent(int c, int d)
{
    return static_cast<std::int16_t>((c * NormalScale) / d);
}

// A pixel's dot product with the light, nz * Lz + ny * Ly (`rows`) + nx * Lx, wrapping,
// made its shade level: the low 16 bits as a signed value, >> 8, scaled by t and cut to
// 0 .. 31; facing away from the light (dot < 0), shade 0, the ramp's first colour. The
// sign as a mask keeps a branch the light makes unpredictable out of the loop. T is one
// pixel or a block of them, U its unsigned form; in place, as a vector is no value to
// pass around.
template <typename T, typename U>
void Shade(T& v, const T& rows, std::int32_t column, std::int32_t t)
{
    const T dot = (T)((U)rows + static_cast<std::uint32_t>(column));
    const T s = (dot << 16) >> (16 + DotShift);
    v = ((t * s) >> ShadeShift) & ShadeMask & ~(dot >> SignShift);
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
    // no row offset. A column's last block reads up to Block - 1 rows past its end.
    std::int32_t rowSquare[2 * MaxRadius + Block - 1];
    std::uint16_t rowAddress[2 * MaxRadius];
    std::int32_t rowTerm[2 * MaxRadius + Block - 1];
    const int firstRow = std::clamp(r - cy, 0, 2 * r);
    const int endRow = std::max(firstRow, std::min(2 * r, ScreenHeight - cy + r));
    for (int i = firstRow; i < endRow; ++i) {
        const int v = i - r;
        rowSquare[i] = SquareTable[std::abs(v)];
        rowAddress[i] = static_cast<std::uint16_t>(RowOffsetTable[cy + v] + drawPage);
        rowTerm[i] = component(v) * ly;
    }
    for (int i = endRow; i < endRow + Block - 1; ++i) rowSquare[i] = rowTerm[i] = 0;
    // How far the disc reaches from its centre row in the columns u and -u: the largest
    // |v| with v * v + u * u <= r * r. It shrinks as |u| grows.
    int reach[MaxRadius + 1];
    for (int a = 0, h = r; a <= r; ++a) {
        while (h >= 0 && SquareTable[h] + SquareTable[a] > rr) --h;
        reach[a] = h;
    }
    // nz * Lz by what is left of the radius, rr - d2, from the height DepthTable gives
    // there: one product for each height a component is kept for, looked up without a
    // branch (where the height steps up is no pattern to predict); any greater height
    // after.
    std::int32_t heightTerm[DepthTableSize];
    std::int32_t heightProduct[ComponentCount];
    for (int c = 0; c < ComponentCount; ++c) heightProduct[c] = components[c] * lz;
    std::uint16_t highest = 0;
    for (int k = 0; k <= rr; ++k) highest = std::max(highest, DepthTable[k]);
    for (int k = 0; k <= rr; ++k)
        heightTerm[k] = heightProduct[std::min<std::uint16_t>(DepthTable[k], ComponentCount - 1)];
    if (highest >= ComponentCount)
        for (int k = 0; k <= rr; ++k)
            if (DepthTable[k] >= ComponentCount) heightTerm[k] = component(DepthTable[k]) * lz;

    // Each column's shades top down, then all of them as colours of the ball's ramp.
    hw::VideoColumn columns[2 * MaxRadius];
    std::int32_t shades[2 * MaxRadius * 2 * MaxRadius + Block - 1];
#ifdef SHADE_BLOCKS
    // nz * Lz + ny * Ly down the rows of the columns u and -u, which are the same: worked
    // out at the first of the two, taken up at the other.
    std::int32_t pairRows[MaxRadius + 1][2 * MaxRadius + Block - 1];
    bool pairKnown[MaxRadius + 1] = {};
#endif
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

        // The disc's rows in this column, one run of rows.
        const int h = reach[std::abs(u)];
        const int top = std::max(firstRow, r - h);
        const int bottom = std::max(top, std::min(endRow, r + h + 1));
        if (bottom == top) continue;

        c.offset = static_cast<std::uint16_t>(rowAddress[top] + column);
        c.count = static_cast<std::uint8_t>(bottom - top);
        const int columnHeight = rr - uu;  // heightTerm at rr - d2
        const std::int32_t columnTerm = component(u) * lx;
#ifndef SHADE_BLOCKS
        for (int i = top; i < bottom; ++i) {
            const auto height = static_cast<std::uint32_t>(heightTerm[columnHeight - rowSquare[i]]);
            const auto rows = static_cast<std::int32_t>(height + static_cast<std::uint32_t>(rowTerm[i]));
            Shade<std::int32_t, std::uint32_t>(out[i - top], rows, columnTerm, t);
        }
#else
        // Whole blocks: the shades past the column's end are overwritten by the next
        // column's, and there d2 can pass rr, so any height will do.
        std::int32_t* const pair = pairRows[std::abs(u)];
        if (!pairKnown[std::abs(u)]) {
            pairKnown[std::abs(u)] = true;
#ifdef GATHER_HEIGHTS
            for (int i = top; i < bottom; i += Block) {
                Lanes squares;
                Lanes rows;
                std::memcpy(&squares, rowSquare + i, sizeof squares);
                std::memcpy(&rows, rowTerm + i, sizeof rows);
                Lanes at = columnHeight - squares;
                at &= ~(at >> SignShift);  // below 0: 0, for the whole block at once
                Lanes heights;
                for (int j = 0; j < Block; ++j) heights[j] = heightTerm[at[j]];
                rows = (Lanes)((UnsignedLanes)heights + (UnsignedLanes)rows);
                std::memcpy(pair + i, &rows, sizeof rows);
            }
#else
            const int filled = top + (bottom - top + Block - 1) / Block * Block;
            for (int i = top; i < filled; ++i) {
                int at = columnHeight - rowSquare[i];
                at &= ~(at >> SignShift);  // below 0: 0
                pair[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(heightTerm[at]) +
                                                    static_cast<std::uint32_t>(rowTerm[i]));
            }
#endif
        }
        for (int i = top; i < bottom; i += Block) {
            Lanes rows;
            std::memcpy(&rows, pair + i, sizeof rows);
            Lanes block;
            Shade<Lanes, UnsignedLanes>(block, rows, columnTerm, t);
            std::memcpy(out + (i - top), &block, sizeof block);
        }
#endif
        out += bottom - top;
    }
    std::uint8_t colours[2 * MaxRadius * 2 * MaxRadius];
    const auto pixels = static_cast<int>(out - shades);
    for (int k = 0; k < pixels; ++k) colours[k] = static_cast<std::uint8_t>(shades[k] + b.colorBase);

    // The columns go to the hardware in one run: each selects its plane, those on the
    // screen then put their pixels top down, one row apart; behind, a pixel is drawn
    // only where the page holds 0.
    hw::PokeVideoColumns(columns, columnCount, RowBytes, colours, behind);
}
