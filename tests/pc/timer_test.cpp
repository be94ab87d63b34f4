// Timer channel 0 and the interrupt controller as the program relies on them.
#include <gtest/gtest.h>

#include "pc/machine.h"

namespace {

using pc::kPitHz;
using pc::TimeOfCycle;

TEST(Pit, CountZeroMeans65536AndModeThreeStepsByTwo)
{
    pc::Pit pit;
    pc::PitReset(pit, 0);
    pc::PitLoad(pit, 0, 0);
    EXPECT_EQ(pit.reload, 65536u);
    EXPECT_EQ(pit.nextIrq, TimeOfCycle(65536, kPitHz));
    struct Case {
        std::uint64_t clocks;
        std::uint16_t count;
    };
    // The count runs 65536 -> 0 twice per period.
    for (const Case c : {Case{0, 0}, Case{1, 65534}, Case{17045, 31446}, Case{32767, 2}, Case{32768, 0},
                         Case{32769, 65534}}) {
        EXPECT_EQ(pc::PitCountAt(pit, TimeOfCycle(c.clocks, kPitHz)), c.count) << c.clocks;
    }
}

TEST(Pit, LatchedReadGivesLowThenHighOfTheSnapshot)
{
    pc::Pit pit;
    pc::PitReset(pit, 0);
    pc::PitWrite(pit, pc::kPitControlPort, pc::kPitControlMode3Ch0, 0);
    pc::PitWrite(pit, pc::kPitChannel0Port, 0x00, 0);
    pc::PitWrite(pit, pc::kPitChannel0Port, 0x00, 0);
    pc::PitWrite(pit, pc::kPitControlPort, pc::kPitControlLatch0, TimeOfCycle(17045, kPitHz));
    // A second latch before both bytes are read is ignored.
    pc::PitWrite(pit, pc::kPitControlPort, pc::kPitControlLatch0, TimeOfCycle(20000, kPitHz));
    const std::uint8_t low = pc::PitRead(pit, pc::kPitChannel0Port, TimeOfCycle(30000, kPitHz));
    const std::uint8_t high = pc::PitRead(pit, pc::kPitChannel0Port, TimeOfCycle(30000, kPitHz));
    EXPECT_EQ(static_cast<std::uint16_t>(0u - (low | (high << 8))), 34090);
}

TEST(Pit, NewCountRestartsThePeriodAndRaisesOncePerPeriod)
{
    pc::Pit pit;
    pc::PitReset(pit, 0);
    pc::PitLoad(pit, 16618, 0);
    const pc::Time restart = TimeOfCycle(10000, kPitHz);
    pc::PitWrite(pit, pc::kPitControlPort, pc::kPitControlMode3Ch0, restart);
    EXPECT_EQ(pit.nextIrq, pc::kNever);  // stopped until the count is written
    pc::PitWrite(pit, pc::kPitChannel0Port, 16618 & 0xFF, restart);
    pc::PitWrite(pit, pc::kPitChannel0Port, 16618 >> 8, restart);
    EXPECT_EQ(pit.nextIrq, restart + TimeOfCycle(16618, kPitHz));
    for (std::uint64_t k = 1; k <= 1000; ++k) {
        EXPECT_EQ(pit.nextIrq, restart + TimeOfCycle(k * 16618, kPitHz));
        pc::PitIrqRaised(pit);
    }
}

TEST(Pit, PeriodsStayExactOverADay)
{
    pc::Pit pit;
    pc::PitReset(pit, 0);
    pc::PitLoad(pit, 0, 0);
    const std::uint64_t periods = 1'573'040;  // a BIOS day of ticks
    for (std::uint64_t k = 0; k < periods - 1; ++k) pc::PitIrqRaised(pit);
    // Exactly 65536 * ticks input clocks, not a sum of rounded periods.
    EXPECT_EQ(pit.nextIrq, TimeOfCycle(periods * 65536, kPitHz));
}

TEST(Pic, RequestWhileInServiceIsHeldOnceUntilEoi)
{
    pc::Pic pic;
    pc::PicReset(pic);
    pc::PicRaise(pic, 0);
    ASSERT_EQ(pc::PicPending(pic), 0);
    EXPECT_EQ(pc::PicAcknowledge(pic, 0), 0x08);
    pc::PicRaise(pic, 0);
    pc::PicRaise(pic, 0);  // merges with the one held
    EXPECT_EQ(pc::PicPending(pic), -1);
    EXPECT_EQ(pic.mergedRequests, 1u);
    pc::PicWrite(pic, pc::kPicCommandPort, pc::kPicNonSpecificEoi);
    ASSERT_EQ(pc::PicPending(pic), 0);
    pc::PicAcknowledge(pic, 0);
    pc::PicWrite(pic, pc::kPicCommandPort, pc::kPicNonSpecificEoi);
    EXPECT_EQ(pc::PicPending(pic), -1);
}

}  // namespace
