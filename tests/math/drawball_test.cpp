// The shaded ball rasteriser, drawn on the machine and read back from the planes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "fixmath/fixmath.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "render/scene.h"
#include "rotate3d/rotate3d.h"
#include "seam/hw.h"
#include "tests/math/support/firstframe.h"
#include "video/modex.h"
#include "tests/support/portlog.h"

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
constexpr std::uint16_t PageBytes = 16000;
constexpr std::int16_t Brightness = 350;

void BuildTables()
{
    for (int y = 0; y < RowOffsetCount; ++y) RowOffsetTable[y] = static_cast<std::uint16_t>(y * 80);
    for (int i = 0; i < SquareTableSize; ++i) SquareTable[i] = static_cast<std::uint16_t>(i * i);
    for (int i = 0; i < DepthTableSize; ++i)
        DepthTable[i] = static_cast<std::uint16_t>(std::lround(std::sqrt(static_cast<double>(i))) + 1);
}

// Slot 2 of the scene's first frame.
BallRecord FirstFrameBall()
{
    BallRecord b{};
    b.viewPos = Vec3L{58, 43, 170};
    b.eyeDist = 177;
    b.toLight = Vec3L{-39, -5, -21};
    b.colorBase = 48;
    b.radiusScale = 5120;
    return b;
}

// A ball of radius 14 (5120 / 364) centred at (cx, cy).
BallRecord BallAt(int cx, int cy, Vec3L toLight = {20, -30, 25})
{
    BallRecord b = FirstFrameBall();
    b.eyeDist = 182;
    b.viewPos = Vec3L{cx - 160, cy - 100, 180};
    b.toLight = toLight;
    return b;
}

// The rasteriser as written down, a division per normal component per pixel: the colour
// of pixel (x, y), or -1 where the ball leaves it alone (behind not considered).
int ReferenceColour(const BallRecord& b, std::int16_t brightness, int x, int y)
{
    const int r = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::int32_t>(b.radiusScale)) /
                                   static_cast<std::uint16_t>(2 * b.eyeDist));
    const int rr = r * r;
    const int cx = static_cast<std::int16_t>(b.viewPos.x) + 160;
    const int cy = static_cast<std::int16_t>(b.viewPos.y) + 100;
    const int u = x - cx;
    const int v = y - cy;
    if (u < -r || u >= r || v < -r || v >= r || y >= Height) return -1;
    const int d2 = u * u + v * v;
    if (d2 > rr) return -1;
    const int d = DepthTable[rr];
    const int w = DepthTable[rr - d2];
    const auto nx = static_cast<std::int16_t>((u * 256) / d);
    const auto ny = static_cast<std::int16_t>((v * 256) / d);
    const auto nz = static_cast<std::int16_t>((w * 256) / d);
    const std::int32_t dot = nz * static_cast<std::int16_t>(b.toLight.z) + ny * static_cast<std::int16_t>(b.toLight.y) +
                             nx * static_cast<std::int16_t>(b.toLight.x);
    int shade = 0;
    if (dot >= 0) {
        const std::uint32_t q = 64000u / static_cast<std::uint32_t>(d + 70);
        const auto t = static_cast<std::int16_t>((static_cast<std::int32_t>(q) * brightness) >> 8);
        const int s = static_cast<std::int16_t>(dot) >> 8;
        shade = ((t * s) >> 11) & 31;
    }
    return (shade + b.colorBase) & 0xFF;
}

struct Drawn {
    std::vector<std::uint8_t> page;  // 320 x 200 pixels of the drawn page
    std::vector<std::uint8_t> below;  // the bytes past the page's 200 rows, all planes
    std::uint8_t mapMask = 0;
    std::uint8_t readMap = 0;
    std::vector<testlog::PortWrite> writes;
};

// Draws `ball` as slot 2 into page `page` over a page filled by `fill` (pixel -> byte).
Drawn Draw(const BallRecord& ball, std::int16_t brightness, bool behind,
           const std::function<std::uint8_t(int, int)>& fill = [](int, int) { return 0; }, PageOffset page = 0)
{
    pc::Machine machine;
    testlog::PortLog ports(machine);
    ports.On(true);
    rt::Run(machine, rt::Config{}, [&] {
        InitModeX();
        BuildTables();
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                machine.vga.PokePlane(x & 3, static_cast<std::uint16_t>(page + y * 80 + x / 4), fill(x, y));
        drawPage = page;
        drawBalls = BallArray{};
        drawBalls[2] = ball;
        ports.Clear();
        DrawBall(brightness, 2, behind);
    });
    Drawn d;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            d.page.push_back(machine.vga.Plane(x & 3, static_cast<std::uint16_t>(page + y * 80 + x / 4)));
    for (unsigned plane = 0; plane < 4; ++plane)
        for (std::uint16_t o = PageBytes; o < PageBytes + 400; ++o)
            d.below.push_back(machine.vga.Plane(plane, static_cast<std::uint16_t>(page + o)));
    d.mapMask = machine.vga.Seq(pc::kSeqMapMask);
    d.readMap = machine.vga.Gc(pc::kGcReadMapSelect);
    d.writes = ports.Writes();
    return d;
}

std::uint8_t At(const Drawn& d, int x, int y)
{
    return d.page[static_cast<std::size_t>(y * Width + x)];
}

// Every pixel is the reference colour where the ball covers it and `fill` elsewhere.
void ExpectReference(const Drawn& d, const BallRecord& ball, std::int16_t brightness,
                     const std::function<std::uint8_t(int, int)>& fill = [](int, int) { return 0; })
{
    int wrong = 0;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const int want = ReferenceColour(ball, brightness, x, y);
            const int expected = want < 0 ? fill(x, y) : want;
            if (At(d, x, y) != expected && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{At(d, x, y)} << ", expected "
                              << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(DrawBall, FirstFrameSlotTwo)
{
    const BallRecord ball = FirstFrameBall();
    const Drawn d = Draw(ball, Brightness, false);
    EXPECT_EQ(At(d, 204, 143), 65);  // leftmost on the centre row: shade 17
    EXPECT_EQ(At(d, 218, 143), 48);  // the centre faces away from the light
    ExpectReference(d, ball, Brightness);
}

// From the set-up through the transform and the sort: slot 2 is the ball of slot 2.
TEST(DrawBall, FirstFrameFromTheScene)
{
    pc::Machine machine;
    rt::Run(machine, rt::Config{}, [&] {
        FixmathInit();
        InitModeX();
        BuildTables();
        BuildSinCos(8);
        SetUpFirstFrame();
        TransformScene(balls, camera);
        SortBalls(balls, sortedBalls);
        drawBalls = sortedBalls;
        drawPage = 0x4000;
        DrawBall(Brightness, 2, false);
    });
    const auto pixel = [&](int x, int y) {
        return machine.vga.Plane(x & 3, static_cast<std::uint16_t>(0x4000 + y * 80 + x / 4));
    };
    EXPECT_EQ(pixel(204, 143), 65);
    EXPECT_EQ(pixel(218, 143), 48);
    EXPECT_EQ(pixel(203, 143), 0);
    EXPECT_EQ(pixel(232, 143), 0);
}

TEST(DrawBall, MatchesTheFormulasForLightsAndBrightnesses)
{
    struct Case {
        Vec3L toLight;
        std::int16_t brightness;
    };
    for (const Case c : {
             Case{{-39, -5, -21}, 350}, Case{{39, -5, -21}, 350}, Case{{0, 11, 43}, 350}, Case{{48, 48, 48}, 350},
             Case{{-48, 30, 10}, 1000}, Case{{20, -30, 25}, -350},
             // Beyond the scene: dot passes 16 bits, t * s wraps through the AND.
             Case{{0, 0, 200}, 350}, Case{{0, 0, 32767}, 32767}, Case{{-32768, 32767, -32768}, 32767},
             Case{{0x12345, -0x10020, 0x10040}, 350},  // only the low 16 bits count
         }) {
        const BallRecord ball = BallAt(150, 90, c.toLight);
        const Drawn d = Draw(ball, c.brightness, false);
        SCOPED_TRACE(testing::Message() << c.toLight.x << ", " << c.toLight.y << ", " << c.toLight.z << " at "
                                        << c.brightness);
        ExpectReference(d, ball, c.brightness);
    }
}

// Every radius the scene can give, so every normalising length: the quotients by it are
// the reference's divisions.
TEST(DrawBall, MatchesTheFormulasAtEveryRadius)
{
    for (int r = 0; r <= 22; ++r) {
        BallRecord ball = BallAt(160, 100, {-48, 30, 10});
        ball.radiusScale = static_cast<std::int16_t>(2 * ball.eyeDist * r + ball.eyeDist);  // r and a half
        SCOPED_TRACE(testing::Message() << "radius " << r);
        ExpectReference(Draw(ball, 1000, false), ball, 1000);
    }
}

TEST(DrawBall, RadiusFourteenDiscAndItsEdges)
{
    const int cx = 101, cy = 60;
    const BallRecord ball = BallAt(cx, cy);
    const auto fill = [](int, int) -> std::uint8_t { return 0xFF; };
    const Drawn d = Draw(ball, Brightness, false, fill);
    int drawn = 0;
    for (const std::uint8_t p : d.page) drawn += p != 0xFF;
    EXPECT_EQ(drawn, 611);
    EXPECT_NE(At(d, cx - 14, cy), 0xFF);
    EXPECT_EQ(At(d, cx + 14, cy), 0xFF);
    EXPECT_NE(At(d, cx + 13, cy), 0xFF);
    EXPECT_NE(At(d, cx, cy - 14), 0xFF);
    EXPECT_EQ(At(d, cx, cy + 14), 0xFF);
    EXPECT_NE(At(d, cx, cy + 13), 0xFF);
    // The circle itself (d2 = rr) is drawn; just outside it is not.
    EXPECT_NE(At(d, cx - 14, cy), 0xFF);
    EXPECT_EQ(At(d, cx - 14, cy - 1), 0xFF);
    ExpectReference(d, ball, Brightness, fill);
}

TEST(DrawBall, PlanesSelectedOncePerColumnAndLeftAtTheLast)
{
    for (const int cx : {100, 101, 102, 103}) {
        const Drawn d = Draw(BallAt(cx, 100), Brightness, false);
        const int last = cx + 13;
        EXPECT_EQ(d.mapMask, 1 << (last & 3)) << cx;
        EXPECT_EQ(d.readMap, last & 3) << cx;
        // Two 16-bit index/data writes per column, Map Mask first, nothing else.
        ASSERT_EQ(d.writes.size(), 2u * 28) << cx;
        for (int col = 0; col < 28; ++col) {
            const int plane = (cx - 14 + col) & 3;
            EXPECT_EQ(d.writes[2 * col].port, hw::SeqIndex);
            EXPECT_EQ(d.writes[2 * col].value, hw::SeqMapMask | (1 << plane) << 8);
            EXPECT_EQ(d.writes[2 * col + 1].port, hw::GcIndex);
            EXPECT_EQ(d.writes[2 * col + 1].value, hw::GcReadMapSelect | plane << 8);
        }
    }
}

TEST(DrawBall, CutOffAfterRow199)
{
    for (const int cy : {190, 199, 200, 210}) {
        const BallRecord ball = BallAt(160, cy);
        const Drawn d = Draw(ball, Brightness, false);
        ExpectReference(d, ball, Brightness);
        // Nothing lands in the rows past the page.
        int touched = 0;
        for (const std::uint8_t b : d.below) touched += b != 0;
        EXPECT_EQ(touched, 0) << cy;
    }
    // The second page, too: rows 200 and below would run into memory past it.
    const BallRecord ball = BallAt(200, 195);
    const Drawn d = Draw(ball, Brightness, false, [](int, int) { return 0; }, 0x4000);
    ExpectReference(d, ball, Brightness);
    for (const std::uint8_t b : d.below) EXPECT_EQ(b, 0);
}

TEST(DrawBall, BehindDrawsOnlyOverColourZero)
{
    const BallRecord ball = BallAt(170, 80, {-30, -20, 30});
    // Over an all-zero page, the same as in front.
    const Drawn front = Draw(ball, Brightness, false);
    const Drawn behindZero = Draw(ball, Brightness, true);
    EXPECT_EQ(front.page, behindZero.page);
    // Over a page without a zero byte, nothing changes.
    const auto noZero = [](int x, int y) { return static_cast<std::uint8_t>(1 + (x * 7 + y) % 255); };
    const Drawn behindFull = Draw(ball, Brightness, true, noZero);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) ASSERT_EQ(At(behindFull, x, y), noZero(x, y)) << x << ", " << y;
    // Over stripes, only the zero columns take the ball; the planes' own bytes are tested.
    const auto stripes = [](int x, int) { return static_cast<std::uint8_t>(x % 3 == 0 ? 0 : 9); };
    const Drawn behindStripes = Draw(ball, Brightness, true, stripes);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const int want = ReferenceColour(ball, Brightness, x, y);
            const int expected = (want >= 0 && stripes(x, y) == 0) ? want : stripes(x, y);
            ASSERT_EQ(At(behindStripes, x, y), expected) << x << ", " << y;
        }
    }
}

TEST(DrawBall, ShadeZeroWithoutBrightnessOrLight)
{
    struct Case {
        Vec3L toLight;
        std::int16_t brightness;
    };
    for (const Case c : {Case{{-39, -5, 40}, 0}, Case{{0, 0, 0}, 350}}) {
        BallRecord ball = BallAt(120, 120, c.toLight);
        ball.colorBase = 112;
        const Drawn d = Draw(ball, c.brightness, false, [](int, int) { return 0xFF; });
        int drawn = 0;
        for (const std::uint8_t p : d.page) {
            if (p == 0xFF) continue;
            ++drawn;
            EXPECT_EQ(p, 112);
        }
        EXPECT_EQ(drawn, 611);
    }
}

TEST(DrawBall, ColourWrapsAroundThePalette)
{
    BallRecord ball = BallAt(120, 120, {0, 0, 48});
    ball.colorBase = 250;
    const Drawn d = Draw(ball, Brightness, false);
    ExpectReference(d, ball, Brightness);
    EXPECT_LT(At(d, 120, 120), 250);  // the lit centre wrapped past 255
}

// Outside the limits the scene keeps to: no crash, no byte outside the disc's own
// on-screen pixels, nothing at all where there is no radius.
TEST(DrawBall, OutsideTheSceneLimits)
{
    const auto fill = [](int, int) -> std::uint8_t { return 0xFF; };
    // Across the left, right and top edges: only the part on the screen is drawn, with
    // nothing wrapped into the neighbouring rows.
    // Wholly above the top or below the bottom: nothing drawn, nothing past the page.
    for (const auto& [cx, cy] : {std::pair{3, 100}, std::pair{316, 100}, std::pair{160, 4}, std::pair{1, 1},
                                 std::pair{160, -14}, std::pair{160, -40}, std::pair{160, 214}, std::pair{160, 260}}) {
        const BallRecord ball = BallAt(cx, cy);
        const Drawn d = Draw(ball, Brightness, false, fill);
        SCOPED_TRACE(testing::Message() << cx << ", " << cy);
        ExpectReference(d, ball, Brightness, fill);
        for (const std::uint8_t b : d.below) ASSERT_EQ(b, 0);
    }
    // No eye distance to divide by.
    for (const std::int16_t eyeDist : {std::int16_t{0}, std::int16_t{-32768}}) {
        BallRecord ball = BallAt(160, 100);
        ball.eyeDist = eyeDist;
        const Drawn d = Draw(ball, Brightness, false, fill);
        for (const std::uint8_t p : d.page) ASSERT_EQ(p, 0xFF);
        EXPECT_TRUE(d.writes.empty());
    }
    // A radius past what the depth table holds is drawn at the largest it does, 22.
    BallRecord big = BallAt(160, 100);
    big.eyeDist = 20;  // 5120 / 40 = 128
    const Drawn d = Draw(big, Brightness, false, fill);
    BallRecord largest = big;
    largest.eyeDist = 116;  // 5120 / 232 = 22
    ExpectReference(d, largest, Brightness, fill);
    // A negative scale, taken as a large unsigned value: clamped the same way.
    BallRecord negative = BallAt(160, 100);
    negative.radiusScale = -5120;
    const Drawn n = Draw(negative, Brightness, false, fill);
    ExpectReference(n, largest, Brightness, fill);
}

}  // namespace
