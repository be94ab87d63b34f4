// 8253/8254 channel 0. The count and the IRQ times are computed from the time the
// period sequence began, so a count programmed once keeps exact time for days.
#include "pc/pit.h"

namespace pc {

namespace {
constexpr std::uint8_t kChannelMask = 0xC0;
constexpr std::uint8_t kAccessMask = 0x30;

Time IrqTime(const Pit& pit, std::uint64_t period)
{
    return pit.loadTime + TimeOfCycle(period * pit.reload, kPitHz);
}
}  // namespace

void PitReset(Pit& pit, Time now)
{
    pit = Pit{};
    pit.loadTime = now;
}

void PitLoad(Pit& pit, std::uint32_t count, Time now)
{
    pit.reload = count == 0 ? 65536u : count;
    pit.loadTime = now;
    pit.periodsRaised = 0;
    pit.running = true;
    pit.nextIrq = IrqTime(pit, 1);
}

std::uint16_t PitCountAt(const Pit& pit, Time now)
{
    if (!pit.running) return static_cast<std::uint16_t>(pit.reload);
    const std::uint64_t clocks = CyclesAt(now - pit.loadTime, kPitHz);
    const std::uint64_t phase = clocks % pit.reload;
    if (pit.mode == 3) {
        // Square wave: the count runs down by two per clock, twice a period. An odd
        // count is read as the even value below it.
        const std::uint32_t even = pit.reload & ~1u;
        const std::uint32_t half = even / 2 ? even / 2 : 1;
        return static_cast<std::uint16_t>(even - 2 * (phase % half));
    }
    return static_cast<std::uint16_t>(pit.reload - phase);
}

void PitWrite(Pit& pit, std::uint16_t port, std::uint8_t value, Time now)
{
    if (port == kPitControlPort) {
        if ((value & kChannelMask) != 0) return;  // channels 1 and 2 are not wired here
        if ((value & kAccessMask) == 0) {
            // Counter latch: a snapshot held until both bytes are read.
            if (!pit.latched) {
                pit.latched = true;
                pit.latchValue = PitCountAt(pit, now);
                pit.readHighNext = false;
            }
            return;
        }
        // A control word stops the counter until its new count is written.
        pit.mode = static_cast<std::uint8_t>((value >> 1) & 7);
        if (pit.mode > 5) pit.mode = static_cast<std::uint8_t>(pit.mode & 3);
        pit.writeHighNext = false;
        pit.running = false;
        pit.nextIrq = kNever;
        pit.latched = false;
        return;
    }
    if (port != kPitChannel0Port) return;
    if (!pit.writeHighNext) {
        pit.pendingLow = value;
        pit.writeHighNext = true;
        return;
    }
    pit.writeHighNext = false;
    ++pit.countsWritten;
    PitLoad(pit, static_cast<std::uint32_t>(pit.pendingLow | (value << 8)), now);
}

std::uint8_t PitRead(Pit& pit, std::uint16_t port, Time now)
{
    if (port != kPitChannel0Port) return 0xFF;
    const std::uint16_t value = pit.latched ? pit.latchValue : PitCountAt(pit, now);
    if (!pit.readHighNext) {
        pit.readHighNext = true;
        return static_cast<std::uint8_t>(value & 0xFF);
    }
    pit.readHighNext = false;
    pit.latched = false;
    return static_cast<std::uint8_t>(value >> 8);
}

void PitIrqRaised(Pit& pit)
{
    ++pit.periodsRaised;
    pit.nextIrq = IrqTime(pit, pit.periodsRaised + 1);
}

}  // namespace pc
