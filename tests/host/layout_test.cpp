// The 4:3 area a frame fills in a window of any shape.
#include <gtest/gtest.h>

#include "host/layout.h"

namespace {

TEST(Layout, LargestCentredFourByThreeArea)
{
    struct Case {
        int w, h;
        host::Area area;
    };
    const Case cases[] = {
        {960, 720, {0, 0, 960, 720}},      // the default window
        {320, 240, {0, 0, 320, 240}},      // --scale 1
        {1280, 1024, {0, 32, 1280, 960}},  // 5:4 full screen: bars above and below
        {1920, 1080, {240, 0, 1440, 1080}},  // 16:9: bars left and right
        {1000, 720, {20, 0, 960, 720}},
        {961, 721, {0, 0, 961, 720}},
        {1, 1, {0, 0, 1, 0}},
        {0, 0, {0, 0, 0, 0}},
        {-5, 100, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const host::Area a = host::FourByThreeArea(c.w, c.h);
        EXPECT_EQ(a.x, c.area.x) << c.w << "x" << c.h;
        EXPECT_EQ(a.y, c.area.y) << c.w << "x" << c.h;
        EXPECT_EQ(a.width, c.area.width) << c.w << "x" << c.h;
        EXPECT_EQ(a.height, c.area.height) << c.w << "x" << c.h;
        EXPECT_LE(a.x + a.width, std::max(c.w, 0));
        EXPECT_LE(a.y + a.height, std::max(c.h, 0));
    }
}

}  // namespace
