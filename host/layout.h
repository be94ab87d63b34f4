// Where a frame goes in a window: both 320x200 and 720x400 fill a 4:3 area (the PC's
// monitor stretched both), the largest that fits, centred, black bars around it.
#pragma once

namespace host {

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The largest 4:3 area centred in a surface of width x height.
Area FourByThreeArea(int width, int height);

}  // namespace host
