// Soak: the presentation runs for a given number of display frames (6,055,000 is a day
// of machine time) and is checked at every frame: one frame-loop frame per retrace, the
// timer locked to the retrace without drift, the 16-bit counters wrapping, the time of
// day passing midnight, memory flat. Prints one report line; exits 1 on a failure.
//
//   quenz-soak FRAMES
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "demo/demo.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "video/retrace.h"

namespace {

long ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Soak : pc::FrameSink {
    std::uint64_t frames = 0;
    std::uint64_t lastFrameNumber = 0;
    bool looping = false;
    std::uint64_t failures = 0;
    std::uint64_t retraceWraps = 0;
    std::uint16_t lastRetrace = 0;
    std::uint64_t accumulatorWraps = 0;
    std::uint16_t lastAccumulator = 0;
    bool midnight = false;
    std::uint32_t lastTimeOfDay = 0;
    std::int64_t minLead = INT64_MAX;  // picoseconds from retrace start to the timer re-arm
    std::int64_t maxLead = INT64_MIN;
    long residentEarly = 0;
    long residentLate = 0;
    std::string firstFailure;

    void Fail(const std::string& what, std::uint64_t frame)
    {
        if (failures++ == 0) firstFailure = what + " at display frame " + std::to_string(frame);
    }

    void FrameEnded(pc::Machine& m, std::uint64_t frame, const pc::FrameImage*) override
    {
        frames = frame + 1;
        if (retraceTimerActive) {
            // The frame loop runs exactly one frame per display frame.
            if (looping && frameNumber != lastFrameNumber + 1) Fail("frame loop skipped or doubled a frame", frame);
            looping = frameNumber > 0;  // from the first frame-loop frame on
            lastFrameNumber = frameNumber;
            if (retraceCount < lastRetrace) ++retraceWraps;
            lastRetrace = retraceCount;
            if (clockAccumulator < lastAccumulator) ++accumulatorWraps;
            lastAccumulator = clockAccumulator;
            // The handler re-armed the timer just after this frame's retrace began.
            const pc::Time retrace = m.vga.FrameStartTime(frame) +
                                     (m.vga.FrameStartTime(frame + 1) - m.vga.FrameStartTime(frame)) *
                                         m.vga.Timing().retraceStart / m.vga.Timing().linesPerFrame;
            const std::int64_t lead = static_cast<std::int64_t>(m.pit.loadTime) - static_cast<std::int64_t>(retrace);
            minLead = std::min(minLead, lead);
            maxLead = std::max(maxLead, lead);
        }
        if (m.bios.timeOfDay < lastTimeOfDay) midnight = midnight || m.bios.midnightFlag != 0;
        lastTimeOfDay = m.bios.timeOfDay;
        if (frame == target / 10) residentEarly = ResidentKb();
        if (frame + 1 == target) {
            residentLate = ResidentKb();
            m.PushKey(pc::kKeySpace);
        }
    }
    std::uint64_t target = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t target = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    if (target < 1000) {
        std::fprintf(stderr, "quenz-soak: FRAMES must be at least 1000\n");
        return 2;
    }
    pc::Machine machine;
    Soak soak;
    soak.target = target;
    machine.SetFrameSink(&soak);
    // Start the day close enough to midnight for the run to pass it.
    const double days = static_cast<double>(target) / 70.086 / 86400.0;
    const auto ticksToGo = static_cast<std::uint32_t>(std::min(0.5, days * 0.4) * pc::kTicksPerDay);
    machine.bios.timeOfDay = pc::kTicksPerDay - std::max<std::uint32_t>(ticksToGo, 200);
    rt::Config config;
    config.directory = QUENZ_BINARY_DIR;
    int code = -1;
    try {
        code = rt::Run(machine, config, [] {
            StartUp();
            RunFrameLoop();
            StopRetraceTimer();
        });
    } catch (const pc::MachineOff&) {
    }
    const double drift = static_cast<double>(soak.maxLead - soak.minLead) / 1e6;
    std::printf("frames %llu, retraceCount wraps %llu, clockAccumulator wraps %llu, midnight %s, "
                "re-arm after retrace %.3f..%.3f us (drift %.3f us), resident %ld KB -> %ld KB\n",
                static_cast<unsigned long long>(soak.frames), static_cast<unsigned long long>(soak.retraceWraps),
                static_cast<unsigned long long>(soak.accumulatorWraps), soak.midnight ? "passed" : "not passed",
                static_cast<double>(soak.minLead) / 1e6, static_cast<double>(soak.maxLead) / 1e6, drift,
                soak.residentEarly, soak.residentLate);
    bool ok = code == 0 && soak.failures == 0;
    if (soak.failures) std::printf("FAIL: %s (%llu in all)\n", soak.firstFailure.c_str(), static_cast<unsigned long long>(soak.failures));
    if (code != 0) std::printf("FAIL: the program ended with %d\n", code);
    if (target >= 3 * 65536 && soak.retraceWraps < 2) ok = false, std::printf("FAIL: retraceCount did not wrap\n");
    if (!soak.midnight) ok = false, std::printf("FAIL: the time of day did not pass midnight\n");
    if (drift > 50.0) ok = false, std::printf("FAIL: timer and retrace drift apart\n");
    if (soak.residentLate > soak.residentEarly + 2048) ok = false, std::printf("FAIL: memory grows\n");
    return ok ? 0 : 1;
}
