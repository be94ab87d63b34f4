// The program's entry: module initialisations in their order, the switches, the
// rasteriser's tables, the set-up of scene, display, picture and timer, the frame loop,
// and the shutdown that ends on the credits screen.
#include <cmath>

#include "archive/archive.h"
#include "demo/demo.h"
#include "demo/title.h"
#include "endscreen/endscreen.h"
#include "fixmath/fixmath.h"
#include "palette/palette.h"
#include "render/scene.h"
#include "rotate3d/rotate3d.h"
#include "seam/runtime.h"
#include "video/modex.h"
#include "video/retrace.h"

bool rasterMarkerOn = false;
bool modulationOn = false;
bool switch3On = false;

namespace {
constexpr std::uint8_t SinCosSizeExponent = 8;  // 256 angle steps a turn
constexpr int EndScreenCursorColumn = 1;
constexpr int EndScreenCursorRow = 24;
}  // namespace

void ScanSwitches()
{
    rasterMarkerOn = false;
    modulationOn = false;
    switch3On = false;
    for (int i = 1; i <= rt::ParamCount(); ++i) {
        const auto word = rt::ParamStr(i);
        if (word == "/d") rasterMarkerOn = true;
        else if (word == "/m") modulationOn = true;
        else if (word == "/3") switch3On = true;
    }
}

void BuildSquareTable()
{
    for (int i = 0; i < SquareTableSize; ++i) SquareTable[i] = static_cast<std::uint16_t>(i * i);
}

void BuildDepthTable()
{
    for (int i = 0; i < DepthTableSize; ++i)
        DepthTable[i] = static_cast<std::uint16_t>(std::lround(std::sqrt(static_cast<double>(i))) + 1);
}

void QuenzMain()
{
    StartUp();
    RunFrameLoop();
    ShutDown();
}

void StartUp()
{
    ArchiveInit();
    PaletteInit();
    // The run time's keyboard and text-screen support needs no set-up here.
    VideoInit();
    FixmathInit();
    RequireVga();

    ScanSwitches();
    BuildSquareTable();
    BuildDepthTable();
    SetUpScene();
    InitModeX();
    UploadPalette(blackPalette);
    LoadTitlePicture();
    BuildSinCos(SinCosSizeExponent);
    frameNumber = 0;
    FlipPages();
    StartRetraceTimer();
    PrepareFade(blackPalette, titlePalette, 0, 256, 0);
}

void ShutDown()
{
    StopRetraceTimer();
    FreeBuffers();
    SetTextMode();
    if (rt::ReadKey() == 0) rt::ReadKey();  // an extended key comes in two reads
    rt::GotoXY(EndScreenCursorColumn, EndScreenCursorRow);
    ShowEndScreen();
    RasterFade();
}

void rt::ProgramEntry()
{
    QuenzMain();
}
