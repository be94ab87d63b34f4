// The retrace-synchronised timer. The handler waits for the retrace, restarts timer
// channel 0 from that moment and counts a frame, so timer and display never drift
// apart; now and then it passes the interrupt on so that the time of day keeps running.
#include "video/retrace.h"

#include "seam/hw.h"
#include "seam/runtime.h"

std::uint16_t ticksPerFrame = 0;
std::int16_t tickAdjust = -300;
bool chainBiosTimer = true;

volatile bool retraceTimerActive = false;
std::uint16_t timerReload = 0;
volatile std::uint16_t tickCount = 0;
volatile std::uint16_t frameCount = 0;
volatile std::uint16_t retraceCount = 0;
void (*frameHook)() = nullptr;
std::uint16_t clockAccumulator = 0;

namespace {

constexpr std::uint8_t PitMode3LowHigh = 0x36;
constexpr std::uint8_t PitLatchChannel0 = 0x00;
constexpr std::uint16_t IoDelayPort = 0x80;  // the POST port: a write that only takes time
constexpr int MeasureTries = 64;
// Far more polls of the status port than a frame takes on any machine (a poll is a
// bus cycle of 0.1 us or more): a retrace that has not come by then never will.
constexpr std::uint32_t MaxStatusPolls = 1u << 20;
constexpr std::int16_t MeasureTolerance = 5;

hw::Vector oldTimerVector;
rt::ExitProc previousExitProc = nullptr;
bool exitHookInstalled = false;

void IoDelay()
{
    hw::Out8(IoDelayPort, 0);
}

bool InRetrace()
{
    return (hw::In8(hw::InputStatus1) & hw::StatusVerticalRetrace) != 0;
}

// False when no retrace started within the bound: nothing there that shows one. Its own
// loop of reads rather than hw::WaitInputStatus, as this wait must be able to give up.
bool WaitRetraceStart()
{
    std::uint32_t polls = 0;
    while (InRetrace())
        if (++polls == MaxStatusPolls) return false;
    while (!InRetrace())
        if (++polls == MaxStatusPolls) return false;
    return true;
}

bool SignedOverflow(std::uint16_t a, std::uint16_t b)
{
    const int sum = static_cast<std::int16_t>(a) + static_cast<std::int16_t>(b);
    return sum > 32767 || sum < -32768;
}

void RetraceTimerHandler(void*, hw::InterruptFrame&)
{
    hw::Cli();
    tickCount = static_cast<std::uint16_t>(tickCount + 1);
    if (tickCount >= ticksPerFrame) {
        tickCount = 0;
        hw::WaitInputStatus(hw::StatusVerticalRetrace, hw::StatusVerticalRetrace);
        hw::Out8(hw::PitControl, PitMode3LowHigh);
        hw::Out8(hw::PitChannel0, static_cast<std::uint8_t>(timerReload & 0xFF));
        hw::Out8(hw::PitChannel0, static_cast<std::uint8_t>(timerReload >> 8));
        frameCount = static_cast<std::uint16_t>(frameCount + 1);
        retraceCount = static_cast<std::uint16_t>(retraceCount + 1);
        if (frameHook) {
            hw::Sti();
            frameHook();
            hw::Cli();
        }
        if (chainBiosTimer) {
            const bool overflow = SignedOverflow(clockAccumulator, timerReload);
            clockAccumulator = static_cast<std::uint16_t>(clockAccumulator + timerReload);
            if (overflow) {
                // The old handler sends the end of interrupt itself.
                hw::Sti();
                hw::CallAsInterrupt(oldTimerVector);
                return;
            }
        }
    }
    hw::Out8(hw::PicCommand, hw::EndOfInterrupt);
    hw::Sti();
}

// Whatever ends the program, vector 8 must not be left on the handler.
void RetraceExitHook()
{
    rt::exitProc = previousExitProc;
    exitHookInstalled = false;
    StopRetraceTimer();
}

}  // namespace

void VideoInit()
{
    frameHook = nullptr;
    retraceTimerActive = false;
    exitHookInstalled = false;  // a new program start has a new exit chain
}

void SetTimerReload(std::uint16_t count)
{
    hw::Cli();
    hw::Out8(hw::PitControl, PitMode3LowHigh);
    hw::Out8(hw::PitChannel0, static_cast<std::uint8_t>(count & 0xFF));
    IoDelay();
    hw::Out8(hw::PitChannel0, static_cast<std::uint8_t>(count >> 8));
    IoDelay();
    hw::Sti();
}

std::uint16_t MeasureFrameOnce()
{
    if (!WaitRetraceStart()) return 0;
    hw::Out8(hw::PitControl, PitMode3LowHigh);
    hw::Out8(hw::PitChannel0, 0);
    hw::Out8(hw::PitChannel0, 0);
    if (!WaitRetraceStart()) return 0;
    hw::Out8(hw::PitControl, PitLatchChannel0);
    const std::uint8_t low = hw::In8(hw::PitChannel0);
    const std::uint8_t high = hw::In8(hw::PitChannel0);
    return static_cast<std::uint16_t>(0u - static_cast<std::uint16_t>(low | (high << 8)));
}

std::uint16_t MeasureFramePeriod()
{
    std::uint16_t second = 0;
    for (int attempt = 0; attempt < MeasureTries; ++attempt) {
        hw::Cli();
        const std::uint16_t first = MeasureFrameOnce();
        second = MeasureFrameOnce();
        hw::Sti();
        if (first == 0 || second == 0) break;
        const auto difference = static_cast<std::int16_t>(first - second);
        if (difference <= MeasureTolerance && difference >= -MeasureTolerance)
            return static_cast<std::uint16_t>((static_cast<std::uint32_t>(second) * 975u / 1000u) / 2u);
    }
    // No retrace, or no steady one: the nominal 70 Hz frame rather than wait forever.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(NominalFrameClocks) * 975u / 1000u);
}

void StartRetraceTimer()
{
    frameCount = 0;
    retraceCount = 0;
    tickCount = 0;
    timerReload = 0xFFFF;
    oldTimerVector = hw::DosGetIntVec(hw::TimerVector);
    hw::DosSetIntVec(hw::TimerVector, hw::Vector{&RetraceTimerHandler, nullptr});
    if (!exitHookInstalled) {
        previousExitProc = rt::exitProc;
        rt::exitProc = RetraceExitHook;
        exitHookInstalled = true;
    }
    if (ticksPerFrame != 0)
        timerReload = static_cast<std::uint16_t>(NominalFrameClocks / ticksPerFrame + tickAdjust);
    else
        timerReload = MeasureFramePeriod();
    SetTimerReload(timerReload);
    retraceTimerActive = true;
}

void StopRetraceTimer()
{
    if (!retraceTimerActive) return;
    hw::DosSetIntVec(hw::TimerVector, oldTimerVector);
    SetTimerReload(0);
    retraceTimerActive = false;
}
