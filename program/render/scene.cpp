// The scene's records and the tables and page variables the renderer shares with the
// demo driver. Everything starts zero; the driver's set-up fills it in.
#include "render/scene.h"

BallArray balls{};
BallArray sortedBalls{};
BallArray drawBalls{};
CameraRecord camera{};
Vec3L lightPos{};

std::uint16_t SquareTable[SquareTableSize];
std::uint16_t DepthTable[DepthTableSize];

PageOffset drawPage = 0;
PageOffset shownPage = 0;
