// 8253/8254 timer, channel 0 only (IRQ 0). Input clock 1,193,182 Hz. Supports the
// control words the program uses: 36h (channel 0, low then high byte, mode 3, binary)
// and 00h (latch channel 0). A count of 0 means 65536. Writing the high byte restarts
// the period at once; IRQ 0 is raised once per period, one period after the restart.
// In mode 3 the readable count steps down by two per input clock, twice per period.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

inline constexpr std::uint64_t kPitHz = 1'193'182;
inline constexpr std::uint16_t kPitChannel0Port = 0x40;
inline constexpr std::uint16_t kPitControlPort = 0x43;
inline constexpr std::uint8_t kPitControlLatch0 = 0x00;
inline constexpr std::uint8_t kPitControlMode3Ch0 = 0x36;

struct Pit {
    std::uint32_t reload = 65536;    // the period in input clocks (1..65536)
    Time loadTime = 0;               // when the current period sequence began
    std::uint64_t periodsRaised = 0; // IRQs raised since loadTime
    Time nextIrq = kNever;           // time of the next IRQ 0 edge
    bool writeHighNext = false;      // the low byte of a new count has been written
    std::uint8_t pendingLow = 0;
    bool latched = false;            // a latch snapshot waits to be read
    std::uint16_t latchValue = 0;
    bool readHighNext = false;
    bool running = false;            // counting (a count has been loaded)
    std::uint8_t mode = 3;
    std::uint64_t countsWritten = 0; // counts loaded through the ports since power-on
};

void PitReset(Pit& pit, Time now);
// Loads a count as if its high byte were written at `now`.
void PitLoad(Pit& pit, std::uint32_t count, Time now);
// The count as a latch would read it at `now`.
std::uint16_t PitCountAt(const Pit& pit, Time now);
void PitWrite(Pit& pit, std::uint16_t port, std::uint8_t value, Time now);
std::uint8_t PitRead(Pit& pit, std::uint16_t port, Time now);
// Called when `now` >= nextIrq: advances to the following period.
void PitIrqRaised(Pit& pit);

}  // namespace pc
