// The scene's starting values and the frame loop: one frame per retrace tick, drawn
// into the page not on display, flipped in at the next frame.
#include "demo/demo.h"
#include "demo/layout.h"
#include "demo/title.h"
#include "fixmath/fixmath.h"
#include "palette/palette.h"
#include "render/scene.h"
#include "rotate3d/rotate3d.h"
#include "seam/runtime.h"
#include "video/modex.h"

std::uint64_t frameNumber = 0;

namespace {

constexpr std::int16_t Brightness = 350;
constexpr std::int32_t BehindDepth = 180;
constexpr std::uint64_t FadeFrames = 64;
constexpr std::uint64_t SteadyFrames = 256;  // from the frame after this on, the extra turn
constexpr std::int16_t BallRadiusScale = 5120;
constexpr std::uint8_t MarkerRed = 30;

std::int32_t Turn(std::int32_t angle, std::int32_t step)
{
    return (angle + step) & 0xFF;  // mod 256 into 0..255, negative steps wrap
}

void SetUpBall(int slot, Vec3L base, std::uint8_t colorBase)
{
    BallRecord& b = balls[slot];
    b.basePos = base;
    b.angleX = 0;
    b.angleY = 0;
    b.angleZ = 0;
    b.colorBase = colorBase;
    b.radiusScale = BallRadiusScale;
}

}  // namespace

void SetUpScene()
{
    drawPage = layout::FirstPage;
    shownPage = layout::SecondPage;
    lightPos = Vec3L{0, 0, 0};
    SetUpBall(1, Vec3L{0, 0, 45}, layout::BallRamps[0]);
    SetUpBall(2, Vec3L{39, 0, -22}, layout::BallRamps[1]);
    SetUpBall(3, Vec3L{-balls[2].basePos.x, 0, -22}, layout::BallRamps[2]);
    SetUpBall(4, Vec3L{0, 0, -45}, layout::BallRamps[2]);
    camera.pos = Vec3L{0, -70, -180};
    camera.angleX = -10;
    camera.angleY = 0;
    camera.angleZ = 0;
}

void FlipPages()
{
    const PageOffset drawn = drawPage;
    drawPage = shownPage;
    shownPage = drawn;
    SetStartAddress(shownPage);
}

void AdvanceAngles()
{
    for (int slot = 1; slot <= 4; ++slot) balls[slot].angleY = Turn(balls[slot].angleY, 2);
    if (frameNumber <= SteadyFrames) return;
    std::int16_t u = 1;
    std::int16_t v = 1;
    if (modulationOn) {
        // v follows u by a quarter turn; >> on the signed values rounds toward minus
        // infinity.
        u = static_cast<std::int16_t>(Sar32(SinTable[frameNumber % 256], 6));
        v = static_cast<std::int16_t>(Sar32(SinTable[(frameNumber + 64) % 256], 6));
        balls[1].angleZ = Turn(balls[1].angleZ, u >> 1);
        balls[2].angleX = Turn(balls[2].angleX, v >> 2);
        balls[3].angleX = Turn(balls[3].angleX, v);
    }
    balls[1].angleX = Turn(balls[1].angleX, u);
    balls[2].angleY = Turn(balls[2].angleY, v);
    balls[3].angleZ = Turn(balls[3].angleZ, 1);
}

void RunFrame()
{
    FlipPages();
    WaitRetrace();
    if (rasterMarkerOn) SetDacColor(0, MarkerRed, 0, 0);
    if (frameNumber < FadeFrames) FadeStep(fadePalette);
    RestoreBackground(51);
    TransformScene(balls, camera);
    SortBalls(balls, sortedBalls);
    drawBalls = sortedBalls;
    for (std::uint16_t slot = 1; slot <= 3; ++slot) {
        const Vec3L& at = sortedBalls[slot].viewPos;
        const bool behind = at.z > BehindDepth || at.y < 0;
        DrawBall(Brightness, slot, behind);
    }
    AdvanceAngles();
    ++frameNumber;
    if (rasterMarkerOn) SetDacColor(0, 0, 0, 0);
}

void RunFrameLoop()
{
    // A frame that has begun runs to its end; the key test comes between frames.
    while (!rt::KeyPressed()) RunFrame();
}
