// The scene as the frame loop sets it up: three balls around the origin, the spare
// fourth, the camera above and behind, every angle 0.
#pragma once

void SetUpFirstFrame();
