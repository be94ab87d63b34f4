// The signals a run answers: from start-up to exit, SIGINT, SIGTERM and SIGHUP (the
// terminal went away) set a flag that the run reads at the next frame end, so the
// machine is switched off and the captures are finished. A second signal has the
// outputs remove their temporary files and ends the process at once. Every other
// signal that would end the process (SIGQUIT, SIGPIPE, SIGXFSZ, a crash, ...) does the
// same at its first arrival and then ends it as it would have.
#pragma once

#include <array>
#include <csignal>
#include <vector>

namespace host {

class SignalHandlers {
public:
    SignalHandlers();
    ~SignalHandlers();
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

    // The first signal received since start-up, or 0. Async-signal-safe.
    static int Received();

    // An async-signal-safe function run before the process ends at once (a second
    // signal, a library's exit() under the run): a front end puts its device back.
    // Null to clear.
    static void SetLastWords(void (*lastWords)());

    // An async-signal-safe function run after the last words, for the outputs: they
    // remove their temporary files. Null to clear.
    static void SetCleanup(void (*cleanup)());

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, kSignals.size()> old_{};
    std::array<bool, kSignals.size()> installed_{};
    std::vector<int> ending_;  // the others this installed a handler for
};

// While it lives, a library that ends the process under the run (Xlib calls exit()
// when the display's connection breaks) leaves no half-written capture, and the
// status is a host error's.
class RunningMark {
public:
    RunningMark();
    ~RunningMark();
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

}  // namespace host
