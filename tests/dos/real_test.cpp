// The DOS run time's real arithmetic, run natively: each operation gives the bits the
// hardware gives, and every start-up table built with it, operation for operation as
// the modules build theirs, equals the native build's entry for entry; in software and
// on the coprocessor (this machine's x87, as a 387 or a 486DX runs it).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "demo/demo.h"
#include "dos/real.h"
#include "fixmath/fixmath.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "render/scene.h"
#include "rotate3d/rotate3d.h"

namespace {

using real::Bits;

Bits B(double d)
{
    Bits b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double D(Bits b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// The coprocessor on for a scope, and its power-on state back at the end.
struct Coprocessor {
    explicit Coprocessor(bool on) { real::UseCoprocessor(on); }
    ~Coprocessor() { real::UseCoprocessor(false); }
};

// The coprocessor rounds a subnormal result twice (to 53 bits, then to the fewer the
// subnormal keeps); the software, as the native hardware does, once.
bool Comparable(bool coprocessor, double result)
{
    return !coprocessor || result == 0.0 || std::fabs(result) >= DBL_MIN;
}

TEST(DosReal, OperationsGiveTheHardwaresBits)
{
    for (const bool coprocessor : {false, true}) {
        SCOPED_TRACE(coprocessor ? "coprocessor" : "software");
        const Coprocessor use(coprocessor);
        const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.5, 3.0, 256.0, 1e-300, 1e300, 4.9e-324, 2.2250738585072014e-308,
                                1.7976931348623157e308, 0.1, 1.0 / 3.0, std::numbers::pi, 1.0000000000000002};
        for (const double x : edges)
            for (const double y : edges) {
                if (Comparable(coprocessor, x + y)) {
                    EXPECT_EQ(real::Add(B(x), B(y)), B(x + y)) << x << " + " << y;
                }
                if (Comparable(coprocessor, x - y)) {
                    EXPECT_EQ(real::Sub(B(x), B(y)), B(x - y)) << x << " - " << y;
                }
                if (Comparable(coprocessor, x * y)) {
                    EXPECT_EQ(real::Mul(B(x), B(y)), B(x * y)) << x << " * " << y;
                }
                if (y != 0.0 && Comparable(coprocessor, x / y)) {
                    EXPECT_EQ(real::Div(B(x), B(y)), B(x / y)) << x << " / " << y;
                }
            }
        std::mt19937_64 random(16);
        std::uniform_int_distribution<int> exponent(-60, 60);
        for (int i = 0; i < 200000; ++i) {
            const double x = std::ldexp(static_cast<double>(random() >> 11), exponent(random) - 53) * (random() & 1 ? -1 : 1);
            // Every third pair nearly cancels.
            const double y = i % 3 == 0 ? -x * (1 + std::ldexp(static_cast<double>(random() % 1000), -50))
                                        : std::ldexp(static_cast<double>(random() >> 11), exponent(random) - 53);
            ASSERT_EQ(real::Add(B(x), B(y)), B(x + y)) << std::hexfloat << x << " + " << y;
            ASSERT_EQ(real::Sub(B(x), B(y)), B(x - y)) << std::hexfloat << x << " - " << y;
            ASSERT_EQ(real::Mul(B(x), B(y)), B(x * y)) << std::hexfloat << x << " * " << y;
            if (y != 0.0) {
                ASSERT_EQ(real::Div(B(x), B(y)), B(x / y)) << std::hexfloat << x << " / " << y;
            }
            ASSERT_EQ(real::Sqrt(B(std::fabs(x))), B(std::sqrt(std::fabs(x)))) << std::hexfloat << x;
        }
        for (int i = -100000; i <= 100000; i += 7) {
            const double x = i / 64.0;
            EXPECT_EQ(real::Round(B(x)), std::lround(x)) << x;
            EXPECT_EQ(real::Truncate(B(x)), static_cast<int>(x)) << x;
            EXPECT_EQ(real::FromInt(i), B(static_cast<double>(i)));
        }
        EXPECT_EQ(real::FromInt(INT32_MIN), B(-2147483648.0));
        EXPECT_EQ(real::FromUnsigned(UINT32_MAX), B(4294967295.0));
    }
}

TEST(DosReal, SineAndCosineWithinAnUlpOrTwoAndTheSameOnTheCoprocessor)
{
    for (int i = 0; i < 4096; ++i) {
        const double x = i * std::numbers::pi / 1024.0;
        const Bits sin = real::Sin(B(x)), cos = real::Cos(B(x));
        EXPECT_NEAR(D(sin), std::sin(x), 4e-16) << x;
        EXPECT_NEAR(D(cos), std::cos(x), 4e-16) << x;
        const Coprocessor use(true);
        ASSERT_EQ(real::Sin(B(x)), sin) << x;
        ASSERT_EQ(real::Cos(B(x)), cos) << x;
    }
}

TEST(DosReal, TablesEqualTheNativeBuildsEntryForEntry)
{
    for (const bool coprocessor : {false, true}) {
        SCOPED_TRACE(coprocessor ? "coprocessor" : "software");
        const Coprocessor use(coprocessor);
        pc::Machine machine;
        ASSERT_EQ(rt::Run(machine, rt::Config{}, [] {
                      FixmathInit();
                      BuildDepthTable();
                      BuildSinCos(8);
                  }),
                  0);
        const Bits scale = real::FromInt(256);
        for (int i = 0; i < SqrtTableSize; ++i)
            EXPECT_EQ(real::Round(real::Mul(real::Sqrt(real::FromInt(i)), scale)), SqrtTable[i]) << "SqrtTable " << i;
        std::uint32_t p = 1;
        for (int i = 0; i < SqrtPow2TableSize; ++i, p *= 2)
            EXPECT_EQ(static_cast<std::uint32_t>(real::Round(real::Mul(real::Sqrt(real::FromUnsigned(p)), scale))),
                      SqrtPow2Table[i])
                << "SqrtPow2Table " << i;
        for (int i = 0; i < DepthTableSize; ++i)
            EXPECT_EQ(real::Round(real::Sqrt(real::FromInt(i))) + 1, DepthTable[i]) << "DepthTable " << i;
        const Bits half = real::Div(real::FromUnsigned(256), real::FromInt(2));
        for (int i = 0; i < 256; ++i) {
            const Bits angle = real::Div(real::Mul(real::FromUnsigned(static_cast<std::uint32_t>(i)), B(std::numbers::pi)), half);
            EXPECT_EQ(real::Round(real::Mul(real::Sin(angle), scale)), SinTable[i]) << "SinTable " << i;
            EXPECT_EQ(real::Round(real::Mul(real::Cos(angle), scale)), CosTable[i]) << "CosTable " << i;
        }
    }
}

}  // namespace
