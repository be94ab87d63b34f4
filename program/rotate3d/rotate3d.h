// Sine and cosine tables with 8 fractional bits, and rotate, translate and project
// operations on lists of 3D points in 32-bit integer arithmetic.
#pragma once

#include <cstdint>

struct Vec3L {
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;
};

extern std::int16_t* SinTable;
extern std::int16_t* CosTable;
extern std::uint16_t angleMask;

void BuildSinCos(std::uint8_t sizeExponent);
void RotatePoints(const Vec3L* source, Vec3L* destination, std::uint16_t count,
                  std::int16_t angle1, std::int16_t angle2, std::int16_t angle3);
void TranslatePoints(Vec3L* list, std::uint16_t count, std::int32_t dx, std::int32_t dy, std::int32_t dz);
void ProjectPoints(Vec3L* list, std::uint16_t count, std::uint8_t shift, std::int32_t zOffset);
