// The scene transform and the depth sort, from the scene's first frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "fixmath/fixmath.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "render/scene.h"
#include "rotate3d/rotate3d.h"
#include "tests/math/support/firstframe.h"
#include "tests/math/support/vec3.h"

namespace {

// Runs `body` with the rotation and square-root tables built.
void WithTables(const std::function<void()>& body)
{
    pc::Machine machine;
    // FixmathInit supplies the square-root tables behind the eye distances, BuildSinCos the sines
    // for the rotations. The body runs within the run because the sine tables live in its heap.
    // The exit code is checked, so a run that stops early cannot pass unnoticed.
    ASSERT_EQ(rt::Run(machine, rt::Config{}, [&] {
        FixmathInit();
        BuildSinCos(8);
        body();
    }),
              0);
}

bool AllZero(const void* p, std::size_t n)
{
    // Goes through the raw bytes, so padding and spare fields count as well as named members.
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(TransformScene, LightPointInCameraAxes)
{
    // The light's first step: the scene origin seen from the camera.
    WithTables([] {
        SetUpFirstFrame();
        Vec3L light{0, 0, 0};
        // Moving by the negated camera position gives (0, 70, 180). The X angle -10 wraps to 246,
        // with sine -62 and cosine 248, so y = (70 * 248 - 180 * 62) >> 8 = 24 and z = (180 * 248
        // + 70 * 62) >> 8 = 191.
        TranslatePoints(&light, 1, -camera.pos.x, -camera.pos.y, -camera.pos.z);
        RotatePoints(&light, &light, 1, camera.angleX, camera.angleY, camera.angleZ);
        EXPECT_EQ(light, (Vec3L{0, 24, 191}));

        // Every ball's vector to the light leads there: z from the unprojected depth.
        TransformScene(balls, camera);
        // In z the vector is ball minus light: slot 1 has 234 - 191 = 43. In x and y it runs the
        // other way, light minus ball.
        for (int slot = 1; slot <= 3; ++slot) EXPECT_EQ(balls[slot].viewPos.z - balls[slot].toLight.z, 191) << slot;
    });
}

TEST(TransformScene, FirstFrameValues)
{
    WithTables([] {
        SetUpFirstFrame();
        TransformScene(balls, camera);
        struct Expected {
            Vec3L viewPos;
            Vec3L toLight;
            std::int16_t eyeDist;
        };
        // Slot 2 lies at (39, 29, 170) in camera axes. Projection gives 39 * 256 / 170 = 58 and 29
        // * 256 / 170 = 43, with z kept. The vector to the light is (0 - 39, 24 - 29, 170 - 191).
        // The distance comes from the unprojected point, sqrt(31262) = 176.8, hence 177; the
        // projected one would give about 185.
        const Expected expected[] = {
            {{0, 14, 234}, {0, 11, 43}, 234},
            {{58, 43, 170}, {-39, -5, -21}, 177},
            {{-58, 43, 170}, {39, -5, -21}, 177},
        };
        for (int slot = 1; slot <= 3; ++slot) {
            const Expected& e = expected[slot - 1];
            EXPECT_EQ(balls[slot].viewPos, e.viewPos) << slot;
            EXPECT_EQ(balls[slot].toLight, e.toLight) << slot;
            EXPECT_EQ(balls[slot].eyeDist, e.eyeDist) << slot;
        }
        // The light is moved into camera axes without changing the global, which would otherwise
        // drift from frame to frame.
        EXPECT_EQ(lightPos, (Vec3L{0, 0, 0}));
        // The spare ball is never transformed.
        EXPECT_EQ(balls[4].viewPos, (Vec3L{0, 0, 0}));
        EXPECT_EQ(balls[4].eyeDist, 0);
        EXPECT_TRUE(AllZero(balls[4].spare, sizeof balls[4].spare));
    });
}

TEST(TransformScene, SameAnglesSameResultsAndCameraUntouched)
{
    WithTables([] {
        SetUpFirstFrame();
        // One angle about a different axis on each ball, so that every ball really rotates.
        balls[1].angleY = 37;
        balls[2].angleX = 200;
        balls[3].angleZ = 255;
        TransformScene(balls, camera);
        const BallArray first = balls;
        const CameraRecord cameraBefore = camera;
        // The second call starts from records that already hold results. Equal bytes show that the
        // transform works from the base positions and does not build on its previous output.
        TransformScene(balls, camera);
        EXPECT_EQ(std::memcmp(&first, &balls, sizeof balls), 0);
        EXPECT_EQ(std::memcmp(&cameraBefore, &camera, sizeof camera), 0);
        EXPECT_EQ(lightPos, (Vec3L{0, 0, 0}));
    });
}

TEST(TransformScene, BallAtDepthZeroKeepsItsOffsets)
{
    WithTables([] {
        balls = BallArray{};
        balls[1].basePos = Vec3L{5, 7, 0};
        balls[2].basePos = Vec3L{3, 4, 12};
        balls[3].basePos = Vec3L{0, 0, 100};
        lightPos = Vec3L{0, 0, 0};
        // With the camera at the origin and every angle 0, base positions are already in camera
        // axes and the numbers below can be checked by hand.
        TransformScene(balls, CameraRecord{{0, 0, 0}, 0, 0, 0});
        EXPECT_EQ(balls[1].viewPos, (Vec3L{5, 7, 0}));
        EXPECT_EQ(balls[1].eyeDist, 9);  // sqrt(74) = 8.6
        // 3 * 256 / 12 = 64 and 4 * 256 / 12 = 85.3, truncated. The distance of 13 is sqrt(9 + 16
        // + 144), again from the unprojected point.
        EXPECT_EQ(balls[2].viewPos, (Vec3L{64, 85, 12}));
        EXPECT_EQ(balls[2].eyeDist, 13);
        EXPECT_EQ(balls[3].toLight, (Vec3L{0, 0, 100}));
    });
}

// Sorts records tagged by colorBase 1, 2, 3 with the given keys; returns the tags in
// destination order.
struct SortResult {
    int tag[3];
};

SortResult SortKeys(std::int16_t k1, std::int16_t k2, std::int16_t k3)
{
    BallArray source{};
    const std::int16_t keys[] = {k1, k2, k3};
    for (int slot = 1; slot <= 3; ++slot) {
        source[slot].eyeDist = keys[slot - 1];
        // The source slot travels along as the colour, so records with equal keys can still be
        // told apart.
        source[slot].colorBase = static_cast<std::uint8_t>(slot);
    }
    BallArray destination{};
    SortBalls(source, destination);
    return SortResult{{destination[1].colorBase, destination[2].colorBase, destination[3].colorBase}};
}

TEST(SortBalls, LargestEyeDistanceFirstByExchanges)
{
    struct Case {
        std::int16_t k1, k2, k3;
        int order[3];
    };
    // The orders fit comparing slots 1 and 2, then 1 and 3, then 2 and 3, exchanging only when the
    // later key is larger. With 5, 5, 9 the third record trades places with the first, giving 3,
    // 2, 1; a stable sort would give 3, 1, 2. These orders for ties are part of what is expected.
    // The row with -32768 and 32767 would catch a comparison by 16-bit subtraction, which
    // overflows there.
    for (const Case c : {
             Case{234, 177, 177, {1, 2, 3}},  // the first frame: nothing exchanged
             Case{5, 5, 9, {3, 2, 1}},        // equal keys reversed through the third
             Case{1, 2, 3, {3, 2, 1}},
             Case{3, 2, 1, {1, 2, 3}},
             Case{2, 3, 1, {2, 1, 3}},
             Case{1, 3, 2, {2, 3, 1}},
             Case{7, 7, 7, {1, 2, 3}},
             Case{-5, 0, -1, {2, 3, 1}},      // signed comparison
             Case{-32768, 32767, 0, {2, 3, 1}},
         }) {
        const SortResult r = SortKeys(c.k1, c.k2, c.k3);
        EXPECT_EQ(r.tag[0], c.order[0]) << c.k1 << " " << c.k2 << " " << c.k3;
        EXPECT_EQ(r.tag[1], c.order[1]) << c.k1 << " " << c.k2 << " " << c.k3;
        EXPECT_EQ(r.tag[2], c.order[2]) << c.k1 << " " << c.k2 << " " << c.k3;
    }
}

TEST(SortBalls, WholeRecordsMoveSourceAndSlotFourStay)
{
    BallArray source{};
    for (int slot = 1; slot <= 4; ++slot) {
        BallRecord& b = source[slot];
        // Keys rise with the slot, so the first three come out reversed. Slot 4 has the largest
        // key of all and would move to the front if it took part in the sort.
        b.eyeDist = static_cast<std::int16_t>(slot * 10);
        b.basePos = Vec3L{slot, -slot, slot * 100};
        b.viewPos = Vec3L{slot * 2, slot * 3, slot * 4};
        b.angleX = slot;
        b.toLight = Vec3L{-slot, slot, 0};
        b.colorBase = static_cast<std::uint8_t>(16 * slot);
        b.radiusScale = static_cast<std::int16_t>(5000 + slot);
    }
    const BallArray sourceCopy = source;
    BallArray destination;
    // A non-zero pattern makes a missed byte in slots 1 to 3 visible, as well as a stray write to
    // slot 4.
    std::memset(&destination, 0xA5, sizeof destination);
    const BallRecord slotFour = destination[4];
    SortBalls(source, destination);
    EXPECT_EQ(std::memcmp(&source, &sourceCopy, sizeof source), 0);
    EXPECT_EQ(std::memcmp(&destination[1], &source[3], sizeof(BallRecord)), 0);
    EXPECT_EQ(std::memcmp(&destination[2], &source[2], sizeof(BallRecord)), 0);
    EXPECT_EQ(std::memcmp(&destination[3], &source[1], sizeof(BallRecord)), 0);
    EXPECT_EQ(std::memcmp(&destination[4], &slotFour, sizeof(BallRecord)), 0);
}

TEST(SortBalls, FirstFrameDrawsTheFarthestBallFirst)
{
    WithTables([] {
        SetUpFirstFrame();
        TransformScene(balls, camera);
        SortBalls(balls, sortedBalls);
        // The eye distances are 234, 177 and 177. The tie leaves slot 2 ahead of slot 3, so the
        // colours keep their set-up order.
        EXPECT_EQ(sortedBalls[1].colorBase, 16);
        EXPECT_EQ(sortedBalls[2].colorBase, 48);
        EXPECT_EQ(sortedBalls[3].colorBase, 112);
        // SetUpFirstFrame cleared this slot and the sort fills only the first three.
        EXPECT_TRUE(AllZero(&sortedBalls[4], sizeof(BallRecord)));
    });
}

}  // namespace
