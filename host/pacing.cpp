/*
 * Ties machine time to the steady clock through one stored origin, which Due sets on its first
 * call and moves after a long lag.
 */
#include "host/pacing.h"

#include <thread>

namespace host {

namespace {

constexpr pc::Time kPicosPerNano = 1000;
constexpr auto kMaxLag = std::chrono::milliseconds(60);

}  // namespace

WallClockPacer::Clock::time_point WallClockPacer::Due(pc::Time now)
{
    const auto machineTime = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(now / kPicosPerNano));
    const auto wall = Clock::now();
    if (!started_) {
        started_ = true;
        start_ = wall - machineTime;
        return wall;
    }
    const auto target = start_ + machineTime;
    if (wall > target + kMaxLag) {
        // Moving the origin drops the whole lag: 100 ms late starts afresh from here, while 40 ms
        // late keeps the origin and is caught up.
        start_ = wall - machineTime;
        return wall;
    }
    return target;
}

pc::Time WallClockPacer::Reached(pc::Time now)
{
    const auto due = Due(now);
    const auto wall = Clock::now();
    const auto picos = [](Clock::duration d) {
        return static_cast<pc::Time>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) * kPicosPerNano;
    };
    if (wall >= due) return now + picos(wall - due);
    const pc::Time ahead = picos(due - wall);
    // A machine at 50 ms that is due in 20 ms gives 30 ms; the result stops at 0.
    return ahead < now ? now - ahead : 0;
}

void WallClockPacer::Pace(pc::Time now)
{
    const auto target = Due(now);
    if (target > Clock::now()) std::this_thread::sleep_until(target);
}

}  // namespace host
