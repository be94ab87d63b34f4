// Rotation library: sine and cosine tables with 8 fractional bits, built once in
// floating point, and rotate, translate and project operations on lists of points in
// 32-bit integer arithmetic. Products keep their low 32 bits and sums wrap, as the
// 386's IMUL and ADD do; every fixed-point product is shifted arithmetically by 8.
#include "rotate3d/rotate3d.h"

#include <cmath>
#include <numbers>

#include "seam/runtime.h"

std::int16_t* SinTable = nullptr;
std::int16_t* CosTable = nullptr;
std::uint16_t angleMask = 0;

namespace {

constexpr std::uint8_t MinSizeExponent = 1;
constexpr std::uint8_t MaxSizeExponent = 14;
constexpr double TableScale = 256.0;
constexpr int FractionBits = 8;
constexpr unsigned ShiftMask = 31;  // the 386 masks shift counts to 5 bits
constexpr const char* AllocationPlace = "BuildSinCos";

// Two's complement wrapping arithmetic on 32-bit values.
std::int32_t Add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t Sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t Mul(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// a*c + b*s and a*c - b*s, each shifted arithmetically by 8.
std::int32_t RotSum(std::int32_t a, std::int32_t c, std::int32_t b, std::int32_t s)
{
    return Add(Mul(a, c), Mul(b, s)) >> FractionBits;
}

std::int32_t RotDiff(std::int32_t a, std::int32_t c, std::int32_t b, std::int32_t s)
{
    return Sub(Mul(a, c), Mul(b, s)) >> FractionBits;
}

// Signed division truncating toward zero; the one quotient that does not fit, the most
// negative value by -1, wraps instead of trapping.
std::int32_t Div(std::int32_t a, std::int32_t d)
{
    if (d == -1) return Sub(0, a);
    return a / d;
}

}  // namespace

void BuildSinCos(std::uint8_t sizeExponent)
{
    std::uint8_t n = sizeExponent;
    if (n < MinSizeExponent) n = MinSizeExponent;
    if (n > MaxSizeExponent) n = MaxSizeExponent;
    angleMask = static_cast<std::uint16_t>((1u << n) - 1);
    const std::uint32_t count = angleMask + 1u;
    const std::uint32_t bytes = count * sizeof(std::int16_t);
    SinTable = static_cast<std::int16_t*>(rt::GetMem(bytes, AllocationPlace));
    CosTable = static_cast<std::int16_t*>(rt::GetMem(bytes, AllocationPlace));
    const double half = static_cast<double>(count) / 2.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double angle = static_cast<double>(i) * std::numbers::pi / half;
        SinTable[i] = static_cast<std::int16_t>(std::lround(std::sin(angle) * TableScale));
        CosTable[i] = static_cast<std::int16_t>(std::lround(std::cos(angle) * TableScale));
    }
}

void RotatePoints(const Vec3L* source, Vec3L* destination, std::uint16_t count,
                  std::int16_t angle1, std::int16_t angle2, std::int16_t angle3)
{
    if (!SinTable) {
        // No tables yet: nothing to rotate by.
        for (std::uint16_t i = 0; i < count; ++i) destination[i] = source[i];
        return;
    }
    const std::uint16_t i1 = static_cast<std::uint16_t>(angle1) & angleMask;
    const std::uint16_t i2 = static_cast<std::uint16_t>(angle2) & angleMask;
    const std::uint16_t i3 = static_cast<std::uint16_t>(angle3) & angleMask;
    const std::int32_t s1 = SinTable[i1], c1 = CosTable[i1];
    const std::int32_t s2 = SinTable[i2], c2 = CosTable[i2];
    const std::int32_t s3 = SinTable[i3], c3 = CosTable[i3];
    for (std::uint16_t i = 0; i < count; ++i) {
        // All three coordinates are read before any is written: source may be destination.
        const std::int32_t x = source[i].x;
        const std::int32_t y = source[i].y;
        const std::int32_t z = source[i].z;
        const std::int32_t y1 = RotSum(y, c1, z, s1);   // about X
        const std::int32_t z1 = RotDiff(z, c1, y, s1);
        const std::int32_t x2 = RotSum(x, c2, z1, s2);  // about Y
        const std::int32_t z2 = RotDiff(z1, c2, x, s2);
        const std::int32_t x3 = RotSum(x2, c3, y1, s3);  // about Z
        const std::int32_t y3 = RotDiff(y1, c3, x2, s3);
        destination[i].z = z2;
        destination[i].x = x3;
        destination[i].y = y3;
    }
}

void TranslatePoints(Vec3L* list, std::uint16_t count, std::int32_t dx, std::int32_t dy, std::int32_t dz)
{
    for (std::uint16_t i = 0; i < count; ++i) {
        list[i].x = Add(list[i].x, dx);
        list[i].y = Add(list[i].y, dy);
        list[i].z = Add(list[i].z, dz);
    }
}

void ProjectPoints(Vec3L* list, std::uint16_t count, std::uint8_t shift, std::int32_t zOffset)
{
    const unsigned s = shift & ShiftMask;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::int32_t d = Add(list[i].z, zOffset);
        if (d == 0) continue;  // no depth to divide by: the point stays as it is
        list[i].x = Div(static_cast<std::int32_t>(static_cast<std::uint32_t>(list[i].x) << s), d);
        list[i].y = Div(static_cast<std::int32_t>(static_cast<std::uint32_t>(list[i].y) << s), d);
    }
}
