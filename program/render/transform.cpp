// The per-frame scene transform: each ball turned about the scene origin by its own
// angles, moved and turned into camera axes together with the light point, measured
// from the eye and projected onto the screen; then the balls in back-to-front order.
#include <cstring>

#include "fixmath/fixmath.h"
#include "render/scene.h"

namespace {

constexpr std::uint8_t ProjectShift = 8;  // 256 pixels per unit of x/z
constexpr std::int32_t ProjectZOffset = 0;
constexpr int FirstSlot = 1;
constexpr int LastSlot = 3;

std::int32_t Negate(std::int32_t v)
{
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
}

std::int32_t Minus(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t Square16(std::int32_t v)
{
    const std::int32_t low = static_cast<std::int16_t>(v);
    return low * low;
}

}  // namespace

void TransformScene(BallArray& scene, CameraRecord view)
{
    const std::int32_t ex = Negate(view.pos.x);
    const std::int32_t ey = Negate(view.pos.y);
    const std::int32_t ez = Negate(view.pos.z);

    TranslatePoints(&lightPos, 1, ex, ey, ez);
    RotatePoints(&lightPos, &lightPos, 1, view.angleX, view.angleY, view.angleZ);

    for (int slot = FirstSlot; slot <= LastSlot; ++slot) {
        BallRecord& b = scene[slot];
        RotatePoints(&b.basePos, &b.viewPos, 1, static_cast<std::int16_t>(b.angleX),
                     static_cast<std::int16_t>(b.angleY), static_cast<std::int16_t>(b.angleZ));
        TranslatePoints(&b.viewPos, 1, ex, ey, ez);
        RotatePoints(&b.viewPos, &b.viewPos, 1, view.angleX, view.angleY, view.angleZ);

        // Positive z points toward the viewer, as the surface normal does.
        b.toLight.x = Minus(lightPos.x, b.viewPos.x);
        b.toLight.y = Minus(lightPos.y, b.viewPos.y);
        b.toLight.z = Minus(b.viewPos.z, lightPos.z);

        // The eye sits at the origin of camera axes. The squares of 16-bit values sum
        // in 32 bits, unsigned (three of them can pass 2^31).
        const std::uint32_t sum = static_cast<std::uint32_t>(Square16(b.viewPos.x)) +
                                  static_cast<std::uint32_t>(Square16(b.viewPos.y)) +
                                  static_cast<std::uint32_t>(Square16(b.viewPos.z));
        b.eyeDist = static_cast<std::int16_t>(ISqrt(sum));

        ProjectPoints(&b.viewPos, 1, ProjectShift, ProjectZOffset);
    }

    lightPos = Vec3L{0, 0, 0};
}

void SortBalls(BallArray source, BallArray& destination)
{
    // source is the caller's array copied; whole 64-byte records move.
    for (int slot = FirstSlot; slot <= LastSlot; ++slot)
        std::memcpy(&destination[slot], &source[slot], sizeof(BallRecord));
    for (int i = FirstSlot; i < LastSlot; ++i) {
        for (int j = i; j <= LastSlot; ++j) {
            if (destination[i].eyeDist < destination[j].eyeDist) {
                BallRecord temporary;
                std::memcpy(&temporary, &destination[i], sizeof(BallRecord));
                std::memcpy(&destination[i], &destination[j], sizeof(BallRecord));
                std::memcpy(&destination[j], &temporary, sizeof(BallRecord));
            }
        }
    }
}
