// Pacing the machine's clock to the wall clock, for the front ends that show the run
// as it happens: when the machine is ahead the host sleeps, so it stays idle while the
// program waits for the retrace.
#pragma once

#include <chrono>

#include "pc/clock.h"

namespace host {

class WallClockPacer {
public:
    // Sleeps until the wall clock has caught up with machine time `now`. A run that
    // falls too far behind (a stopped process, a slow display) starts pacing afresh
    // rather than running fast to catch up.
    void Pace(pc::Time now);

    using Clock = std::chrono::steady_clock;
    // The wall time at which machine time `now` is due, with the same fresh start after
    // a long lag: for a front end that has work to do while it waits.
    Clock::time_point Due(pc::Time now);
    // The machine time the wall clock has reached, for a machine at `now`, with the
    // same fresh start after a long lag: how far a front end that runs the machine in
    // bursts lets it go.
    pc::Time Reached(pc::Time now);

private:
    bool started_ = false;
    Clock::time_point start_{};  // the wall time of machine time 0
};

}  // namespace host
