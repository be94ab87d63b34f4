// The demo driver's switch scan, start-up tables and per-frame angle arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "render/scene.h"
#include "rotate3d/rotate3d.h"

namespace {

TEST(Switches, OnlyWholeLowerCaseWordsCount)
{
    struct Case {
        const char* tail;
        bool d;
        bool m;
    };
    for (const Case c : {Case{"", false, false}, Case{"/D", false, false}, Case{"/dm", false, false},
                         Case{"-d", false, false}, Case{"x /d y", true, false}, Case{"/m /d", true, true},
                         Case{"/d /d", true, false}, Case{"/3 /M /m", false, true}}) {
        pc::Machine machine;
        rt::Config config;
        config.commandTail = c.tail;
        rt::Run(machine, config, [] { ScanSwitches(); });
        EXPECT_EQ(rasterMarkerOn, c.d) << c.tail;
        EXPECT_EQ(modulationOn, c.m) << c.tail;
    }
}

TEST(StartupTables, SquaresAndRoundedRootsPlusOne)
{
    BuildSquareTable();
    BuildDepthTable();
    EXPECT_EQ(SquareTable[30], 900);
    struct Case {
        int i;
        int value;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{6, 3}, Case{7, 4}, Case{462, 22},
                         Case{463, 23}, Case{500, 23}})
        EXPECT_EQ(DepthTable[c.i], c.value) << c.i;
}

struct Angles {
    std::int32_t x1, z1, x2, y2, x3, z3;
    bool operator==(const Angles&) const = default;
};

Angles Read()
{
    return Angles{balls[1].angleX, balls[1].angleZ, balls[2].angleX, balls[2].angleY, balls[3].angleX, balls[3].angleZ};
}

// One frame's angle step from all-zero angles... except where a wrap is under test.
Angles StepAt(std::uint64_t frame, bool modulation)
{
    balls = BallArray{};
    frameNumber = frame;
    modulationOn = modulation;
    AdvanceAngles();
    modulationOn = false;
    return Read();
}

TEST(FrameLoop, AngleStepsAroundTheExtraRotation)
{
    pc::Machine machine;
    rt::Run(machine, rt::Config{}, [] { BuildSinCos(8); });
    // x1 z1 x2 y2 x3 z3, each mod 256.
    EXPECT_EQ(StepAt(0, false), (Angles{0, 0, 0, 2, 0, 0}));
    EXPECT_EQ(StepAt(256, false), (Angles{0, 0, 0, 2, 0, 0}));
    EXPECT_EQ(StepAt(256, true), (Angles{0, 0, 0, 2, 0, 0}));
    EXPECT_EQ(StepAt(257, false), (Angles{1, 0, 0, 3, 0, 1}));
    EXPECT_EQ(StepAt(257, true), (Angles{0, 0, 1, 6, 4, 1}));     // u = 0, v = 4
    EXPECT_EQ(StepAt(320, true), (Angles{4, 2, 0, 2, 0, 1}));     // u = 4, v = 0
    EXPECT_EQ(StepAt(385, true), (Angles{255, 255, 255, 254, 252, 1}));  // u = -1, v = -4
    EXPECT_EQ(balls[4].angleY, 2);
}

TEST(FrameLoop, AnglesWrapModulo256)
{
    balls = BallArray{};
    balls[1].angleY = 254;
    frameNumber = 0;
    AdvanceAngles();
    EXPECT_EQ(balls[1].angleY, 0);
    AdvanceAngles();
    EXPECT_EQ(balls[1].angleY, 2);
}

}  // namespace
