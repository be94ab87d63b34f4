// Window layout.
#include "host/layout.h"

namespace host {

Area FourByThreeArea(int width, int height)
{
    Area a;
    if (width <= 0 || height <= 0) return a;
    if (static_cast<long long>(width) * 3 > static_cast<long long>(height) * 4) {
        a.height = height;
        a.width = static_cast<int>(static_cast<long long>(height) * 4 / 3);
    } else {
        a.width = width;
        a.height = static_cast<int>(static_cast<long long>(width) * 3 / 4);
    }
    a.x = (width - a.width) / 2;
    a.y = (height - a.height) / 2;
    return a;
}

}  // namespace host
