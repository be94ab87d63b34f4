// The retrace-synchronised timer: timer channel 0 reprogrammed so that its interrupt
// comes shortly before each vertical retrace, restarted from the retrace every frame.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t NominalFrameClocks = 17045;

// Settings, initialised and never changed by the program.
extern std::uint16_t ticksPerFrame;
extern std::int16_t tickAdjust;
extern bool chainBiosTimer;

// State shared with the frame wait and with clients.
extern volatile bool retraceTimerActive;
extern std::uint16_t timerReload;
extern volatile std::uint16_t tickCount;
extern volatile std::uint16_t frameCount;
extern volatile std::uint16_t retraceCount;
extern void (*frameHook)();
extern std::uint16_t clockAccumulator;

void VideoInit();
void SetTimerReload(std::uint16_t count);
// One frame in doubled timer counts; 0 when no retrace came within the polls' bound.
std::uint16_t MeasureFrameOnce();
std::uint16_t MeasureFramePeriod();
void StartRetraceTimer();
void StopRetraceTimer();
