// Palette upload and fades, checked at the DAC of a machine: exact arrival after
// 64 / 2^shift steps, the values on the way, and fades of part of the palette.
#include <gtest/gtest.h>

#include <cstring>

#include "native/runtime.h"
#include "palette/palette.h"
#include "seam/hw.h"
#include "support/picture_support.h"
#include "tests/support/portlog.h"

namespace {

using picture_test::Bytes;

// Returns 768 bytes laid out as the palettes are, colour i at 3 * i, so the result compares
// directly with a palette or with `working`.
Bytes DacContents(const pc::Machine& machine)
{
    Bytes out;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* rgb = machine.vga.Dac(static_cast<std::uint8_t>(i));
        out.insert(out.end(), rgb, rgb + 3);
    }
    return out;
}

struct FadeFixture : testing::Test {
    // Declared before `ports`, which is constructed with a reference to it; members are
    // initialised in declaration order.
    pc::Machine machine;
    testlog::PortLog ports{machine};
    // AAh is above the six-bit maximum of 63, so a component that no step has written cannot pass
    // for an expected level.
    Bytes working = Bytes(768, 0xAA);

    void Run(const std::function<void()>& body)
    {
        picture_test::RunProgram(machine, ".", [&] {
            // The table lives for the whole process; every test starts from zero levels.
            std::memset(fadeTable, 0, sizeof fadeTable);
            PaletteInit();
            body();
        });
    }
    // Takes n more steps from where the fade stands; the tests' tables count steps since
    // PrepareFade, so callers pass the difference.
    void Steps(int n)
    {
        std::uint8_t* p = working.data();
        for (int i = 0; i < n; ++i) FadeStep(p);
    }
};

TEST_F(FadeFixture, FromBlackShowsStepsTimesTargetOver64)
{
    const Bytes target = picture_test::Pattern(768, 11, 64);
    Run([&] {
        PrepareFade(blackPalette, target.data(), 0, 256, 0);
        int done = 0;
        for (const int n : {1, 17, 32, 63, 64}) {
            Steps(n - done);
            done = n;
            Bytes expected(768);
            // The product is divided last and truncated: a target of 63 shows 0 after 1 step, 31
            // after 32 and 63 after 64.
            for (int k = 0; k < 768; ++k) expected[k] = static_cast<std::uint8_t>(n * target[k] / 64);
            EXPECT_EQ(working, expected) << "after " << n << " steps";
            EXPECT_EQ(DacContents(machine), expected) << "uploaded after " << n << " steps";
        }
        EXPECT_EQ(working, target) << "64 steps reach the target byte for byte";
    });
}

TEST_F(FadeFixture, DownwardComponentAndShifts)
{
    struct Case {
        std::uint8_t from, to;
        std::uint16_t shift;
        std::vector<std::pair<int, int>> shown;  // (steps taken in all, value shown)
    };
    // Both directions round down. With shift 2 a step moves 4/64 of the distance, so 41 to 10
    // after 8 steps is 41 - 15.5 = 25.5, shown as 25.
    const std::vector<Case> cases = {
        {63, 0, 0, {{1, 62}, {32, 31}, {64, 0}}},
        {0, 63, 1, {{1, 1}, {16, 31}, {32, 63}}},
        {63, 0, 1, {{1, 61}, {32, 0}}},
        {10, 41, 2, {{16, 41}}},
        {41, 10, 2, {{8, 25}, {16, 10}}},
    };
    Run([&] {
        for (const Case& c : cases) {
            Bytes from(768, c.from), to(768, c.to);
            // The table is not cleared between cases. The third case leaves 0 and the fourth
            // starts at 10, so the starting level has to come from `from`, not from the previous
            // fade.
            PrepareFade(from.data(), to.data(), 0, 256, c.shift);
            int done = 0;
            for (const auto& [n, value] : c.shown) {
                Steps(n - done);
                done = n;
                EXPECT_EQ(working, Bytes(768, static_cast<std::uint8_t>(value)))
                    << int(c.from) << " -> " << int(c.to) << " shift " << c.shift << " after " << n;
            }
        }
    });
}

TEST_F(FadeFixture, PartialRangeLeavesOtherColoursAtTheirLevels)
{
    const Bytes first = picture_test::Pattern(768, 12, 64);
    const Bytes second = picture_test::Pattern(768, 13, 64);
    Run([&] {
        // With no fade before, the colours outside 16..31 stay black.
        PrepareFade(blackPalette, second.data(), 16, 16, 0);
        Steps(64);
        for (int k = 0; k < 768; ++k) {
            // Three components a colour: colours 16..31 are components 48..95.
            const bool inRange = k >= 3 * 16 && k < 3 * 32;
            ASSERT_EQ(working[k], inRange ? second[k] : 0) << k;
        }
        // After a full fade to `first`, a fade of 16..31 leaves the rest at `first`.
        PrepareFade(blackPalette, first.data(), 0, 256, 0);
        Steps(64);
        PrepareFade(first.data(), second.data(), 16, 16, 0);
        Steps(64);
        for (int k = 0; k < 768; ++k) {
            const bool inRange = k >= 3 * 16 && k < 3 * 32;
            ASSERT_EQ(working[k], inRange ? second[k] : first[k]) << k;
        }
        EXPECT_EQ(DacContents(machine), working);
        // A range reaching past colour 255 is cut there.
        PrepareFade(first.data(), second.data(), 250, 20, 0);
        Steps(64);
        EXPECT_EQ(Bytes(working.begin() + 750, working.end()), Bytes(second.begin() + 750, second.end()));
        // Component 749 is the last one of colour 249, just below the range, and still holds the
        // level from the full fade.
        EXPECT_EQ(working[749], first[749]);
    });
}

TEST_F(FadeFixture, UploadWritesIndexZeroThenAll768Components)
{
    const Bytes palette = picture_test::Pattern(768, 14, 64);
    Run([&] {
        // Fills the DAC with other levels first, so that the black upload below has something to
        // change.
        UploadPalette(palette.data());
        EXPECT_EQ(DacContents(machine), palette);
        hw::Cli();  // no timer tick's port writes in the trace
        ports.On(true);
        UploadPalette(blackPalette);
        ports.On(false);
        EXPECT_EQ(DacContents(machine), Bytes(768, 0)) << "the black palette turns every colour black";
    });
    const auto trace = ports.Writes();
    // One index write and 3 * 256 data writes. The assertion stops the test before trace[0] could
    // be read from an empty trace.
    ASSERT_EQ(trace.size(), 769u);
    EXPECT_EQ(trace[0].port, hw::DacWriteIndex);
    EXPECT_EQ(trace[0].value, 0);
    for (std::size_t i = 1; i < trace.size(); ++i) {
        ASSERT_EQ(trace[i].port, hw::DacData) << i;
        ASSERT_EQ(trace[i].width, 8) << i;
    }
}

}  // namespace
