// The scene: one 64-byte record per ball, arrays of four copied whole, the camera and
// the light point, plus the tables and page variables the renderer shares with the
// demo driver.
#pragma once

#include <cstdint>

#include "rotate3d/rotate3d.h"
#include "video/modex.h"

#pragma pack(push, 1)
struct BallRecord {
    Vec3L basePos;             // centre before the ball's own rotation, world units
    Vec3L viewPos;             // projected centre offset (x, y) and depth z
    std::int32_t angleX;
    std::int32_t angleY;
    std::int32_t angleZ;
    Vec3L toLight;             // centre to light, camera axes, z negated
    std::int16_t eyeDist;
    std::uint8_t colorBase;
    std::int16_t radiusScale;
    std::uint8_t spare[11];
};

struct CameraRecord {
    Vec3L pos;
    std::int16_t angleX;
    std::int16_t angleY;
    std::int16_t angleZ;
};
#pragma pack(pop)

static_assert(sizeof(BallRecord) == 64, "a ball record is 64 bytes");

// Four records in one 256-byte block, indexed by slot number 1..4.
struct BallArray {
    BallRecord record[4];
    BallRecord& operator[](int slot) { return record[slot - 1]; }
    const BallRecord& operator[](int slot) const { return record[slot - 1]; }
};

static_assert(sizeof(BallArray) == 256, "a ball array is one 256-byte block");

extern BallArray balls;
extern BallArray sortedBalls;
extern BallArray drawBalls;
extern CameraRecord camera;
extern Vec3L lightPos;

// Built by the demo driver at start-up, read by DrawBall.
inline constexpr int SquareTableSize = 31;
inline constexpr int DepthTableSize = 501;
extern std::uint16_t SquareTable[SquareTableSize];
extern std::uint16_t DepthTable[DepthTableSize];

// The demo driver's pages: the one being drawn and the one on display.
extern PageOffset drawPage;
extern PageOffset shownPage;

void TransformScene(BallArray& scene, CameraRecord camera);
void SortBalls(BallArray source, BallArray& destination);
void DrawBall(std::int16_t brightness, std::uint16_t slot, bool behind);
