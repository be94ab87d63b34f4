// Sine and cosine tables and the rotate, translate and project operations.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

#include "native/runtime.h"
#include "pc/machine.h"
#include "rotate3d/rotate3d.h"
#include "tests/math/support/vec3.h"

namespace {

// Runs `body` with tables of 256 entries; the tables live in the run's heap.
int WithTables(const std::function<void()>& body, std::uint8_t exponent = 8)
{
    pc::Machine machine;
    return rt::Run(machine, rt::Config{}, [&] {
        // The body runs inside the same run, after the build. Checks that read the tables
        // therefore belong in the body, not after this function returns.
        BuildSinCos(exponent);
        body();
    });
}

TEST(BuildSinCos, TableValuesAt256Steps)
{
    WithTables([] {
        EXPECT_EQ(angleMask, 255);
        struct Case {
            int i;
            std::int16_t sin;
            std::int16_t cos;
        };
        // One step is 360 / 256 degrees and values are scaled by 256. Step 16 is 22.5 degrees: 256
        // * 0.3827 = 97.97 gives 98, and 256 * 0.9239 = 236.5 gives 237. Step 246 is the same
        // angle as -10.
        for (const Case c : {Case{0, 0, 256}, Case{1, 6, 256}, Case{16, 98, 237}, Case{32, 181, 181},
                             Case{64, 256, 0}, Case{128, 0, -256}, Case{192, -256, 0}, Case{246, -62, 248}}) {
            EXPECT_EQ(SinTable[c.i], c.sin) << c.i;
            EXPECT_EQ(CosTable[c.i], c.cos) << c.i;
        }
    });
}

TEST(BuildSinCos, ExponentClampedToOneAndFourteen)
{
    struct Case {
        std::uint8_t exponent;
        std::uint16_t mask;
    };
    // The mask is the entry count less one, with the count a power of two, so ANDing an angle with
    // it wraps the angle into the table. Exponent 0 still yields two entries, and everything above
    // 14 yields 16384.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 3}, Case{14, 16383}, Case{15, 16383}, Case{20, 16383},
                         Case{255, 16383}}) {
        pc::Machine machine;
        rt::Run(machine, rt::Config{}, [&] {
            const std::uint32_t before = rt::MemAvail();
            BuildSinCos(c.exponent);
            EXPECT_EQ(angleMask, c.mask) << int{c.exponent};
            const std::uint32_t n = angleMask + 1u;
            // Two blocks of 2N bytes.
            EXPECT_EQ(rt::HeapAllocations(), 2u);
            // A lower bound only, which leaves room for whatever the heap adds to the two blocks.
            // At exponent 14 the tables alone take 65536 bytes.
            EXPECT_GE(before - rt::MemAvail(), 4 * n);
            // The last entries, one step short of a full turn.
            const double angle = 2.0 * std::numbers::pi * (n - 1) / n;
            // With two entries the last angle is half a turn, giving 0 and -256. This also shows
            // that the tables do not repeat the first entry at the end.
            EXPECT_EQ(SinTable[n - 1], std::lround(256.0 * std::sin(angle)));
            EXPECT_EQ(CosTable[n - 1], std::lround(256.0 * std::cos(angle)));
        });
    }
}

TEST(BuildSinCos, TwoEntryTables)
{
    WithTables(
        [] {
            // Exponent 0 is raised to 1, so the single step is 180 degrees.
            EXPECT_EQ(SinTable[0], 0);
            EXPECT_EQ(CosTable[0], 256);
            EXPECT_EQ(SinTable[1], 0);
            EXPECT_EQ(CosTable[1], -256);
        },
        0);
}

TEST(BuildSinCos, ExhaustedHeapIsRunTimeError203)
{
    // BuildSinCos allocates twice, so each of its two requests gets its turn to fail.
    for (const int failing : {1, 2}) {
        pc::Machine machine;
        rt::Config config;
        config.failAllocation = failing;
        // Stays false only if the error ends the run from within BuildSinCos, before the next
        // statement of the body.
        bool returned = false;
        const int code = rt::Run(machine, config, [&] {
            BuildSinCos(8);
            returned = true;
        });
        EXPECT_EQ(code, 203) << failing;
        EXPECT_FALSE(returned) << failing;
    }
}

// The angles a1, a2 and a3 turn about X, Y and Z in that order. They count table steps, so with
// 256 entries 64 is a quarter turn.
struct RotateCase {
    Vec3L in;
    std::int16_t a1, a2, a3;
    Vec3L out;
};

TEST(RotatePoints, QuarterTurnsSignsAndRounding)
{
    WithTables([] {
        // The two products of a coordinate are added before the shift by 8. For {1, 1, 1} at angle
        // 246 (sine -62, cosine 248), x is (248 - 62) >> 8 = 0 and y is (62 + 248) >> 8 = 1.
        // Shifting each product by itself would give -1 and 0.
        for (const RotateCase c : {
                 RotateCase{{0, 0, 45}, 0, 64, 0, {45, 0, 0}},
                 RotateCase{{0, 0, 45}, 0, 192, 0, {-45, 0, 0}},
                 RotateCase{{0, 0, 45}, 0, -64, 0, {-45, 0, 0}},      // negative angles wrap
                 RotateCase{{0, 0, 45}, 0, 64 + 256, 0, {45, 0, 0}},  // and so do large ones
                 RotateCase{{1, 0, 0}, 0, 0, 128, {-1, 0, 0}},
                 RotateCase{{0, 10, 0}, 64, 0, 0, {0, 0, -10}},       // about X: y toward -z
                 RotateCase{{0, 0, 10}, 64, 0, 0, {0, 10, 0}},
                 RotateCase{{10, 0, 0}, 0, 0, 64, {0, -10, 0}},       // about Z: x toward -y
                 // The shifts round toward minus infinity.
                 RotateCase{{1, 0, 0}, 0, 0, 1, {1, -1, 0}},
                 RotateCase{{1, 1, 1}, 0, 0, 246, {0, 1, 1}},
                 // X first, then Y, then Z: (0, 10, 0) -> (0, 0, -10) -> (-10, 0, 0) -> (0, 10, 0).
                 RotateCase{{0, 10, 0}, 64, 64, 64, {0, 10, 0}},
             }) {
            Vec3L out{};
            RotatePoints(&c.in, &out, 1, c.a1, c.a2, c.a3);
            EXPECT_EQ(out, c.out) << c.in << " by " << c.a1 << ", " << c.a2 << ", " << c.a3;
        }
    });
}

TEST(RotatePoints, ZeroAnglesLeaveEveryPointAndListInPlace)
{
    WithTables([] {
        // 8388607 and -8388608 are the extremes that survive the multiplication by cosine 256
        // within 32 signed bits; -8388608 * 256 is exactly INT32_MIN.
        Vec3L list[] = {{0, 0, 0}, {1, -1, 2}, {8388607, -8388608, 12345}, {-7, 300, -45}};
        Vec3L copy[4];
        for (int i = 0; i < 4; ++i) copy[i] = list[i];
        RotatePoints(list, list, 4, 0, 0, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i], copy[i]) << i;
    });
}

TEST(RotatePoints, OntoItselfReadsAllCoordinatesFirst)
{
    WithTables([] {
        Vec3L list[] = {{3, 5, 7}, {-20, 40, 60}};
        Vec3L separate[2];
        // The separate destination gives the result to compare with. It must be filled first,
        // since the second call overwrites the input.
        RotatePoints(list, separate, 2, 17, -99, 200);
        RotatePoints(list, list, 2, 17, -99, 200);
        EXPECT_EQ(list[0], separate[0]);
        EXPECT_EQ(list[1], separate[1]);
    });
}

TEST(RotatePoints, ProductsKeepTheirLow32Bits)
{
    WithTables([] {
        // 2^30 * 256 wraps to 0; the rotated value is what the 386 gives, not a trap.
        const Vec3L in{1 << 30, 0, 0};
        Vec3L out{};
        RotatePoints(&in, &out, 1, 0, 0, 0);
        EXPECT_EQ(out, (Vec3L{0, 0, 0}));
    });
}

TEST(TranslatePoints, AddsToEveryPointAndWraps)
{
    // The third point crosses the range at both ends: INT32_MAX + 1 becomes INT32_MIN, and
    // INT32_MIN - 1 becomes INT32_MAX. No tables are involved, so no run is needed.
    Vec3L list[] = {{1, 2, 3}, {-10, 0, 10}, {INT32_MAX, INT32_MIN, 0}};
    TranslatePoints(list, 3, 1, -1, 100);
    EXPECT_EQ(list[0], (Vec3L{2, 1, 103}));
    EXPECT_EQ(list[1], (Vec3L{-9, -1, 110}));
    EXPECT_EQ(list[2], (Vec3L{INT32_MIN, INT32_MAX, 100}));
}

TEST(ProjectPoints, DividesByDepthTruncatingTowardZero)
{
    struct Case {
        Vec3L in;
        std::uint8_t shift;
        std::int32_t zOffset;
        Vec3L out;
    };
    // Each of x and y is shifted left and then divided by z + zOffset. In the first case -30 * 256
    // / 180 = -42.67 truncates to -42, where rounding down would give -43. A divisor of 0 skips
    // the division and the shift as well, also when the offset cancels the depth, as with 50 and
    // -50.
    for (const Case c : {
             Case{{45, -30, 180}, 8, 0, {64, -42, 180}},
             Case{{45, -30, -180}, 8, 0, {-64, 42, -180}},
             Case{{45, -30, 80}, 8, 100, {64, -42, 80}},        // z + zOffset divides, z is kept
             Case{{7, 9, 0}, 8, 0, {7, 9, 0}},                  // no depth: unchanged
             Case{{7, 9, 50}, 8, -50, {7, 9, 50}},
             Case{{3, -3, 2}, 0, 0, {1, -1, 2}},
             Case{{1 << 24, 1, 1}, 8, 0, {0, 256, 1}},          // bits shifted out are lost
             Case{{INT32_MIN, 5, -1}, 0, 0, {INT32_MIN, -5, -1}},  // the one overflowing quotient wraps
         }) {
        Vec3L p = c.in;
        // Projects in place, so it works on a copy and the case stays intact for the failure
        // message.
        ProjectPoints(&p, 1, c.shift, c.zOffset);
        EXPECT_EQ(p, c.out) << c.in << " shift " << int{c.shift} << " offset " << c.zOffset;
    }
}

}  // namespace
