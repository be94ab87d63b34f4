// The scene's set-up values, written here so the renderer's tests need no demo driver.
#include "tests/math/support/firstframe.h"

#include <cstdint>

#include "render/scene.h"

void SetUpFirstFrame()
{
    balls = BallArray{};
    sortedBalls = BallArray{};
    drawBalls = BallArray{};
    const Vec3L bases[] = {{0, 0, 45}, {39, 0, -22}, {-39, 0, -22}, {0, 0, -45}};
    const std::uint8_t colours[] = {16, 48, 112, 112};
    for (int slot = 1; slot <= 4; ++slot) {
        balls[slot].basePos = bases[slot - 1];
        balls[slot].colorBase = colours[slot - 1];
        balls[slot].radiusScale = 5120;
    }
    camera = CameraRecord{{0, -70, -180}, -10, 0, 0};
    lightPos = Vec3L{0, 0, 0};
}
