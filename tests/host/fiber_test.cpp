// The program's own stack: control goes back and forth in order, locals on either side
// survive the switches, and the stack holds a deep call chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/fiber.h"

namespace {

// Sums 1 .. n through n nested calls, each with a frame of its own that is read after
// the call returns, so that they all are on the stack at once.
std::uint64_t Nested(std::uint64_t n)
{
    volatile std::uint8_t frame[256] = {};
    frame[n % sizeof frame] = 1;
    const std::uint64_t below = n == 0 ? 0 : Nested(n - 1);
    return below + n * frame[n % sizeof frame];
}

TEST(Fiber, ResumeAndYieldTakeTurnsUntilTheBodyEnds)
{
    std::vector<std::string> order;
    host::Fiber* self = nullptr;
    host::Fiber fiber([&] {
        double carried = 0.25;  // in a register or on this stack across the switches
        for (int i = 0; i < 3; ++i) {
            order.push_back("body " + std::to_string(i));
            carried *= 2;
            self->Yield();
        }
        order.push_back("end " + std::to_string(carried));
    });
    self = &fiber;
    EXPECT_FALSE(fiber.Started());
    const std::string outside = "front end";
    for (int i = 0; i < 4; ++i) {
        fiber.Resume();
        order.push_back(outside + " " + std::to_string(i));
    }
    EXPECT_TRUE(fiber.Started());
    EXPECT_TRUE(fiber.Finished());
    EXPECT_EQ(order, (std::vector<std::string>{"body 0", "front end 0", "body 1", "front end 1", "body 2",
                                               "front end 2", "end 2.000000", "front end 3"}));
}

TEST(Fiber, TheStackHoldsADeepCallChain)
{
    std::uint64_t sum = 0;
    host::Fiber fiber([&] { sum = Nested(2000); });  // over 500 KB of frames
    fiber.Resume();
    EXPECT_TRUE(fiber.Finished());
    EXPECT_EQ(sum, 2000u * 2001u / 2);
}

TEST(Fiber, OneThatNeverStartedIsDestroyedWithoutRunning)
{
    bool ran = false;
    {
        host::Fiber fiber([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

TEST(Fiber, ManyInTurn)
{
    // Each frame of a long run is two switches: a thousand of them in a row, with two
    // fibers alive at once.
    int a = 0;
    int b = 0;
    host::Fiber* fa = nullptr;
    host::Fiber* fb = nullptr;
    host::Fiber first([&] {
        for (a = 0; a < 1000; ++a) fa->Yield();
    });
    host::Fiber second([&] {
        for (b = 0; b < 1000; ++b) fb->Yield();
    });
    fa = &first;
    fb = &second;
    while (!first.Finished() || !second.Finished()) {
        if (!first.Finished()) first.Resume();
        if (!second.Finished()) second.Resume();
    }
    EXPECT_EQ(a, 1000);
    EXPECT_EQ(b, 1000);
}

}  // namespace
