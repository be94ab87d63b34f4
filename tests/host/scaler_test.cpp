// The sharp scaler against the area it promises: every output pixel is the area
// average of the source it covers (worked out here in doubles), exactly the source
// colour when it lies inside one source pixel, so every source pixel's centre keeps
// its colour once it is two output pixels wide; and the window's way of scaling only
// what changed gives the same picture as scaling all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/capture/scaler.h"

namespace {

pc::FrameImage Noise(int width, int height, std::uint32_t seed)
{
    pc::FrameImage image;
    image.width = width;
    image.height = height;
    image.text = width == 720;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::uint32_t v = seed;
    for (std::uint32_t& p : image.pixels) {
        v = v * 1664525u + 1013904223u;
        p = v >> 8;
    }
    return image;
}

std::uint32_t At(const std::vector<std::uint32_t>& pixels, int width, int x, int y)
{
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

// The share of output pixel `o` (of `out` along the axis) that source pixel `i` (of `in`) covers.
double Overlap(int o, int out, int i, int in)
{
    const double scale = static_cast<double>(in) / out;
    const double begin = o * scale;
    const double end = begin + scale;
    return std::max(0.0, std::min(end, i + 1.0) - std::max(begin, static_cast<double>(i))) / scale;
}

struct Size {
    int width;
    int height;
};

// Output sizes from the smallest recording to beyond the default, both growing and
// shrinking text mode's 720 columns, odd windows included.
const Size kSizes[] = {{320, 240}, {640, 480}, {960, 720}, {1000, 750}, {1440, 1080}, {2880, 2160}};
const Size kModes[] = {{320, 200}, {720, 400}};

TEST(Scaler, EveryPixelIsTheAreaItCovers)
{
    host::Scaler scaler;
    std::vector<std::uint32_t> out;
    for (const Size mode : kModes)
        for (const Size size : kSizes) {
            SCOPED_TRACE(std::to_string(mode.width) + " to " + std::to_string(size.width) + "x" + std::to_string(size.height));
            const pc::FrameImage image = Noise(mode.width, mode.height, 3);
            scaler.Scale(image, size.width, size.height, &out);
            ASSERT_EQ(out.size(), static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
            int worst = 0;
            int inside = 0;
            // A sample of rows and columns, every edge case among them.
            for (int y = 0; y < size.height; y += (y % 7 == 0 ? 1 : 5)) {
                for (int x = 0; x < size.width; x += (x % 11 == 0 ? 1 : 7)) {
                    const int sx0 = x * mode.width / size.width;
                    const int sy0 = y * mode.height / size.height;
                    double sum[3] = {};
                    bool whole = false;
                    for (int sy = sy0; sy < std::min(sy0 + 4, mode.height); ++sy)
                        for (int sx = sx0; sx < std::min(sx0 + 4, mode.width); ++sx) {
                            const double share = Overlap(x, size.width, sx, mode.width) *
                                                 Overlap(y, size.height, sy, mode.height);
                            if (share > 1 - 1e-9) whole = true;
                            const std::uint32_t p = At(image.pixels, mode.width, sx, sy);
                            for (int c = 0; c < 3; ++c) sum[c] += share * ((p >> (16 - 8 * c)) & 0xFF);
                        }
                    const std::uint32_t got = At(out, size.width, x, y);
                    if (whole) {
                        ++inside;
                        ASSERT_EQ(got, At(image.pixels, mode.width, sx0, sy0)) << x << "," << y;
                    }
                    ASSERT_EQ(got >> 24, 0u);
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(static_cast<int>((got >> (16 - 8 * c)) & 0xFF) -
                                                         static_cast<int>(std::lround(sum[c]))));
                }
            }
            // 8-bit weights, rounded once per pass.
            EXPECT_LE(worst, 2);
            if (size.width >= 2 * mode.width) {
                EXPECT_GT(inside, 0);
            }
        }
}

TEST(Scaler, SourcePixelsTwoOutputPixelsWideKeepTheirColourAtTheirCentre)
{
    host::Scaler scaler;
    std::vector<std::uint32_t> out;
    for (const Size mode : kModes)
        for (const Size size : {Size{640, 480}, Size{1440, 1080}, Size{2880, 2160}}) {
            if (size.width < 2 * mode.width) continue;
            SCOPED_TRACE(std::to_string(mode.width) + " to " + std::to_string(size.width));
            const pc::FrameImage image = Noise(mode.width, mode.height, 9);
            scaler.Scale(image, size.width, size.height, &out);
            for (int sy = 0; sy < mode.height; ++sy)
                for (int sx = 0; sx < mode.width; ++sx) {
                    const int x = static_cast<int>((sx + 0.5) * size.width / mode.width);
                    const int y = static_cast<int>((sy + 0.5) * size.height / mode.height);
                    ASSERT_EQ(At(out, size.width, x, y), At(image.pixels, mode.width, sx, sy)) << sx << "," << sy;
                }
        }
}

TEST(Scaler, AnEdgeBlendsByTheShareEachSideCovers)
{
    // Black column 0, white after it, 320 into 1440: the edge falls at 4.5 output
    // columns, so column 4 is half black, half white.
    pc::FrameImage image;
    image.width = 320;
    image.height = 200;
    image.pixels.assign(320u * 200u, 0xFFFFFF);
    for (int y = 0; y < 200; ++y) image.pixels[static_cast<std::size_t>(y) * 320] = 0;
    host::Scaler scaler;
    std::vector<std::uint32_t> out;
    scaler.Scale(image, 1440, 1080, &out);
    for (int y : {0, 500, 1079}) {
        EXPECT_EQ(At(out, 1440, 3, y), 0u);
        EXPECT_EQ(At(out, 1440, 4, y), 0x808080u);  // 128/256 of white, rounded
        EXPECT_EQ(At(out, 1440, 5, y), 0xFFFFFFu);
    }
    // Rows: 5.4 output rows a source row; a red row 1 of 200 covers 5.4 .. 10.8.
    image.pixels.assign(320u * 200u, 0);
    for (int x = 0; x < 320; ++x) image.pixels[320u + static_cast<std::size_t>(x)] = 0xFF0000;
    scaler.Scale(image, 1440, 1080, &out);
    EXPECT_EQ(At(out, 1440, 100, 4), 0u);
    EXPECT_EQ(At(out, 1440, 100, 5), 0x990000u);  // 0.6 red: 154/256 of 255
    for (int y = 6; y < 10; ++y) EXPECT_EQ(At(out, 1440, 100, y), 0xFF0000u);
    EXPECT_EQ(At(out, 1440, 100, 10), 0xCC0000u);  // 0.8 red
    EXPECT_EQ(At(out, 1440, 100, 11), 0u);
}

TEST(Scaler, ScalingWhatChangedGivesTheWholePicture)
{
    for (const Size mode : kModes)
        for (const Size size : {Size{960, 720}, Size{1000, 750}, Size{640, 480}}) {
            SCOPED_TRACE(std::to_string(mode.width) + " to " + std::to_string(size.width));
            pc::FrameImage image = Noise(mode.width, mode.height, 1);
            host::Scaler window;
            std::vector<std::uint32_t> shown(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
            auto rows = [&](int top, int bottom, int left, int right) {
                for (int r = top; r < bottom; ++r) {
                    const host::Span columns = window.ScaleRow(
                        image.pixels.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(mode.width), r, left,
                        right);
                    const host::Span out = window.OutputRows(r);
                    for (int y = out.begin; y < out.end; ++y)
                        window.BlendRow(y, columns.begin, columns.end,
                                        shown.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width));
                }
            };
            EXPECT_TRUE(window.Resize(mode.width, mode.height, size.width, size.height));
            EXPECT_FALSE(window.Resize(mode.width, mode.height, size.width, size.height));
            rows(0, mode.height, 0, mode.width);
            // A box changes, as a ball moving would change it.
            for (int y = 50; y < 90; ++y)
                for (int x = 101; x < 163; ++x)
                    image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(mode.width) + static_cast<std::size_t>(x)] ^=
                        0x5A5A5A;
            rows(50, 90, 101, 163);
            host::Scaler whole;
            std::vector<std::uint32_t> expected;
            whole.Scale(image, size.width, size.height, &expected);
            EXPECT_EQ(shown, expected);
        }
}

// Where each source column is a whole number of output columns, the window makes its
// output rows straight from the source: the same pixels as the two passes, for any
// span of columns, whatever the source's top byte holds.
TEST(Scaler, StraightRowsAreTheTwoPasses)
{
    struct Case {
        Size mode;
        Size size;
        int factor;
    };
    const Case cases[] = {{{320, 200}, {320, 240}, 1}, {{320, 200}, {640, 480}, 2}, {{320, 200}, {960, 720}, 3},
                          {{320, 200}, {1280, 960}, 4}, {{320, 200}, {1600, 1200}, 5}, {{320, 200}, {1000, 750}, 0},
                          {{720, 400}, {960, 720}, 0},  {{720, 400}, {1440, 1080}, 2}, {{320, 200}, {640, 200}, 2},
                          {{320, 200}, {640, 90}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode.width) + "x" + std::to_string(c.mode.height) + " to " +
                     std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        pc::FrameImage image = Noise(c.mode.width, c.mode.height, 5);
        std::uint32_t v = 77;
        for (std::uint32_t& p : image.pixels) p |= (v = v * 1664525u + 1013904223u) & 0xFF000000u;
        host::Scaler scaler;
        std::vector<std::uint32_t> expected;
        scaler.Scale(image, c.size.width, c.size.height, &expected);
        ASSERT_EQ(scaler.DirectFactor(), c.factor);
        if (c.factor == 0) continue;
        const std::size_t width = static_cast<std::size_t>(c.size.width);
        std::vector<std::uint32_t> row(width);
        for (int y = 0; y < c.size.height; ++y) {
            const std::uint32_t* want = expected.data() + static_cast<std::size_t>(y) * width;
            std::fill(row.begin(), row.end(), 0xDEADBEEF);
            scaler.DirectRow(image.pixels.data(), y, 0, c.mode.width, row.data());
            ASSERT_TRUE(std::equal(row.begin(), row.end(), want)) << "row " << y;
            // A span in the middle, as a ball changes it, and nothing outside it.
            std::fill(row.begin(), row.end(), 0xDEADBEEF);
            scaler.DirectRow(image.pixels.data(), y, 7, 61, row.data());
            for (std::size_t x = 0; x < width; ++x) {
                const bool inside = x >= 7u * static_cast<unsigned>(c.factor) && x < 61u * static_cast<unsigned>(c.factor);
                ASSERT_EQ(row[x], inside ? want[x] : 0xDEADBEEF) << x << "," << y;
            }
        }
    }
}

// The window's changed span of a row, against every span a short row can have
// changed: a difference at either end, in the middle, one pixel, in rows whose width
// is and is not a multiple of the four pixels compared at once.
TEST(Scaler, ChangedColumnsAreTheSpanThatDiffers)
{
    for (const int width : {1, 3, 4, 5, 8, 13, 320})
        for (int begin = 0; begin < width; begin += (width > 20 ? 37 : 1))
            for (int end = begin + 1; end <= width; end += (width > 20 ? 29 : 1)) {
                std::vector<std::uint32_t> was(static_cast<std::size_t>(width), 0x102030);
                std::vector<std::uint32_t> now = was;
                // Only the ends of the span differ (and, in one byte, the colour's).
                now[static_cast<std::size_t>(begin)] ^= 0x000100;
                now[static_cast<std::size_t>(end - 1)] ^= 0x010000;
                const host::Span got = host::ChangedColumns(now.data(), was.data(), width);
                ASSERT_EQ(got.begin, begin) << width << " " << begin << " " << end;
                ASSERT_EQ(got.end, end) << width << " " << begin << " " << end;
            }
    const std::vector<std::uint32_t> same(320, 0xABCDEF);
    EXPECT_TRUE(host::ChangedColumns(same.data(), same.data(), 320).Empty());
}

TEST(Scaler, NoPicturesIsBlack)
{
    host::Scaler scaler;
    std::vector<std::uint32_t> out(5, 0x123456);
    pc::FrameImage empty;
    empty.width = 320;
    empty.height = 200;  // but no pixels
    scaler.Scale(empty, 640, 480, &out);
    ASSERT_EQ(out.size(), 640u * 480u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint32_t p) { return p == 0; }));
}

}  // namespace
