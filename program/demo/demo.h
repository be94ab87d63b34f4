// The demo driver: start-up, the frame loop and shutdown.
#pragma once

#include <cstdint>

extern bool rasterMarkerOn;  // "/d": each frame's drawing time shows as a band
extern bool modulationOn;    // "/m": the balls' rotation varies
extern bool switch3On;       // "/3": accepted, read by nothing
extern std::uint64_t frameNumber;

void QuenzMain();
void StartUp();   // everything before the frame loop
void ShutDown();  // everything after it
void ScanSwitches();
void BuildSquareTable();
void BuildDepthTable();

void SetUpScene();
void RunFrameLoop();
void RunFrame();  // one pass of the frame loop
void FlipPages();
// Steps 10 and 11 of a frame: the balls' angles for the next frame.
void AdvanceAngles();
