// The machine's one clock and its cost model.
//
// Time is counted in picoseconds from power-on in 64 unsigned bits (about 213 days).
// Every device derives its state from this count with exact integer arithmetic: the
// n-th cycle of a clock of f Hz ends at ceil(n * 10^12 / f), so nothing drifts
// however long a run lasts. The wall clock is never read here.
#pragma once

#include <cstdint>

namespace pc {

using Time = std::uint64_t;
__extension__ typedef unsigned __int128 Wide;  // for exact products of times and rates

inline constexpr Time kPicosPerSecond = 1'000'000'000'000ULL;
inline constexpr Time kNever = ~Time{0};

// Whole cycles of a clock of `hz` that have completed by time t.
constexpr std::uint64_t CyclesAt(Time t, std::uint64_t hz)
{
    return static_cast<std::uint64_t>(static_cast<Wide>(t) * hz / kPicosPerSecond);
}

// The time at which cycle n of a clock of `hz` completes (the inverse of CyclesAt).
constexpr Time TimeOfCycle(std::uint64_t n, std::uint64_t hz)
{
    const Wide num = static_cast<Wide>(n) * kPicosPerSecond;
    return static_cast<Time>((num + hz - 1) / hz);
}

constexpr Time Microseconds(std::uint64_t us) { return us * 1'000'000ULL; }
constexpr Time Nanoseconds(std::uint64_t ns) { return ns * 1'000ULL; }

// What hardware accesses cost: the default is a 486 with a local-bus VGA.
struct CostProfile {
    Time portAccess = Microseconds(1);     // one IN or OUT, 8 or 16 bits
    Time memoryAccess = Nanoseconds(120);  // one video-memory access of up to 32 bits
    Time serviceCall = Microseconds(2);    // fixed overhead of a BIOS or DOS call
};

}  // namespace pc
