// The title importer on small pictures: how other shapes than 4:3 are fitted, clear
// pixels and a named colour going to colour 0, the balls' ramps, and the picture's own
// pixels only ever on the entries the balls and the program leave free.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/title_support.h"
#include "tools/ball_ramps.h"
#include "tools/pcx_file.h"
#include "tools/title_import.h"

namespace {

using title_test::Picture;
using title_test::Rgba;

constexpr Rgba Red{255, 0, 0, 255}, Green{0, 255, 0, 255}, Blue{0, 0, 255, 255}, White{255, 255, 255, 255};

struct Imported {
    tools::IndexedImage image;
    tools::TitleReport report;
    int At(int x, int y) const { return image.pixels[static_cast<std::size_t>(y) * 320 + x]; }
    // The colour a pixel shows, in the palette's 8 bits.
    Rgba Shown(int x, int y) const
    {
        const std::uint8_t* c = &image.palette[3 * static_cast<std::size_t>(At(x, y))];
        return {c[0], c[1], c[2], 255};
    }
    int Count(int entry) const
    {
        int n = 0;
        for (const std::uint8_t p : image.pixels) n += p == entry;
        return n;
    }
};

Imported Import(const Picture& picture, const tools::TitleOptions& options = {}, bool jpeg = false)
{
    title_test::ScratchDir dir;
    const std::string path = dir.File(jpeg ? "in.jpg" : "in.png");
    title_test::WriteFileBytes(path, jpeg ? title_test::JpegBytes(picture) : title_test::PngBytes(picture));
    Imported result;
    const std::string why = tools::ImportTitle(path, options, result.image, result.report);
    EXPECT_EQ(why, "");
    return result;
}

::testing::AssertionResult Near(Rgba got, Rgba want, int within)
{
    if (std::abs(got.r - want.r) <= within && std::abs(got.g - want.g) <= within && std::abs(got.b - want.b) <= within)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shows (" << int(got.r) << "," << int(got.g) << "," << int(got.b)
                                         << "), expected (" << int(want.r) << "," << int(want.g) << ","
                                         << int(want.b) << ") within " << within;
}

// Four stripes A, B, C, D: side by side when `across`, else one above the other.
Picture Stripes(int width, int height, bool across)
{
    Picture p(width, height);
    const Rgba colours[4] = {Red, Green, Blue, White};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.At(x, y) = colours[across ? 4 * x / width : 4 * y / height];
    return p;
}

TEST(TitleImport, OtherShapesAreCutShownWholeOrStretched)
{
    struct Probe {
        int x, y;
        int stripe;  // 0..3, or -1 for colour 0
    };
    struct Case {
        const char* what;
        int width, height;
        bool across;
        tools::TitleFit fit;
        std::vector<Probe> probes;
        int behind;  // pixels of colour 0
    };
    using F = tools::TitleFit;
    const Case cases[] = {
        // 800x300 is 8:3; cover keeps its middle 400 columns, stripes B and C.
        {"wide, cover", 800, 300, true, F::Cover, {{40, 100, 1}, {150, 100, 1}, {170, 100, 2}, {300, 190, 2}}, 0},
        // Shown whole it is 100 rows high, with 50 rows of colour 0 above and below.
        {"wide, contain", 800, 300, true, F::Contain,
         {{40, 100, 0}, {300, 100, 3}, {160, 10, -1}, {150, 49, -1}, {150, 50, 1}, {170, 149, 2}, {170, 150, -1}},
         320 * 100},
        {"wide, stretch", 800, 300, true, F::Stretch, {{40, 10, 0}, {100, 100, 1}, {200, 100, 2}, {300, 190, 3}}, 0},
        // 300x800: cover keeps the middle 225 rows, stripes B and C, parted at row 100.
        {"tall, cover", 300, 800, false, F::Cover, {{160, 40, 1}, {160, 98, 1}, {160, 102, 2}, {10, 160, 2}}, 0},
        // Shown whole it is 90 columns wide (300/800 of 240), at columns 115..204.
        {"tall, contain", 300, 800, false, F::Contain,
         {{50, 100, -1}, {114, 100, -1}, {115, 20, 0}, {204, 180, 3}, {205, 100, -1}}, 200 * 230},
        {"4:3, contain is cover", 400, 300, true, F::Contain, {{0, 0, 0}, {79, 199, 0}, {80, 0, 1}, {319, 199, 3}}, 0},
        // 320x200 is taken as drawn for the screen: neither cut nor with bars.
        {"320x200, cover", 320, 200, true, F::Cover, {{0, 0, 0}, {79, 199, 0}, {80, 0, 1}, {319, 199, 3}}, 0},
        {"320x200, contain", 320, 200, false, F::Contain, {{0, 0, 0}, {319, 49, 0}, {0, 50, 1}, {319, 199, 3}}, 0},
        // Enlarged: each source pixel covers 8 columns and 6 2/3 rows.
        {"small, enlarged", 40, 30, true, F::Cover, {{0, 0, 0}, {79, 199, 0}, {80, 0, 1}, {319, 199, 3}}, 0},
    };
    const Rgba colours[4] = {Red, Green, Blue, White};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tools::TitleOptions options;
        options.fit = c.fit;
        const Imported got = Import(Stripes(c.width, c.height, c.across), options);
        EXPECT_EQ(got.Count(0), c.behind);
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
            if (p.stripe < 0) {
                EXPECT_EQ(got.At(p.x, p.y), 0);
            } else {
                EXPECT_NE(got.At(p.x, p.y), 0);
                EXPECT_TRUE(Near(got.Shown(p.x, p.y), colours[p.stripe], 0));
            }
        }
    }
}

TEST(TitleImport, ClearPixelsAreColourZeroAndTranslucentOnesLieOverIt)
{
    // Left half clear (with a colour that must not bleed in), then a band at half
    // opacity, then opaque.
    Picture p(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            p.At(x, y) = x < 320 ? Rgba{255, 255, 255, 0} : (x < 480 ? Rgba{200, 100, 50, 128} : Rgba{200, 100, 50, 255});
    const Imported got = Import(p);
    EXPECT_EQ(got.Count(0), 160 * 200);
    for (int y = 0; y < 200; ++y) {
        ASSERT_EQ(got.At(0, y), 0);
        ASSERT_EQ(got.At(159, y), 0);
        ASSERT_NE(got.At(160, y), 0) << "the first column past the clear half is the picture";
    }
    // Colours are as near as the DAC's 6 bits a channel come.
    EXPECT_TRUE(Near(got.Shown(300, 100), {200, 100, 50, 255}, 3));
    // Half of the light of (200, 100, 50), over black colour 0.
    EXPECT_TRUE(Near(got.Shown(200, 100), {147, 71, 34, 255}, 5));
    EXPECT_EQ(got.image.palette[0] + got.image.palette[1] + got.image.palette[2], 0) << "colour 0 is black";

    // A pixel more than half clear is colour 0, one less than half clear is not.
    Picture edge(320 * 4, 240 * 4, {90, 90, 90, 255});
    for (int y = 0; y < edge.height; ++y)
        for (int x = 0; x < 4 * 100 + 3; ++x) edge.At(x, y).a = 0;  // 100 pixels and three quarters
    const Imported split = Import(edge);
    EXPECT_EQ(split.At(99, 50), 0);
    EXPECT_EQ(split.At(100, 50), 0);
    EXPECT_NE(split.At(101, 50), 0);
    EXPECT_TRUE(Near(split.Shown(101, 50), {90, 90, 90, 255}, 3)) << "the opaque part's own colour";
}

TEST(TitleImport, ANamedColourIsColourZeroWithinTheTolerance)
{
    // A green ground with some noise about (10, 200, 30), a red square on it.
    Picture p(320, 200);
    std::uint32_t seed = 1;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            seed = seed * 1103515245 + 12345;
            const int n = static_cast<int>(seed >> 16) % 11 - 5;
            p.At(x, y) = Rgba{static_cast<std::uint8_t>(10 + n), 200, static_cast<std::uint8_t>(30 - n), 255};
        }
    for (int y = 50; y < 150; ++y)
        for (int x = 100; x < 220; ++x) p.At(x, y) = Red;
    const int ground = 320 * 200 - 100 * 120;

    tools::TitleOptions options;
    options.keyed = true;
    ASSERT_EQ(tools::ParseColour("#0AC81E", options.key), "");
    const Imported got = Import(p, options);
    EXPECT_EQ(got.Count(0), ground);
    EXPECT_TRUE(Near(got.Shown(160, 100), Red, 0));
    // Colour 0 shows the named colour, as the DAC has it.
    EXPECT_TRUE(Near({got.image.palette[0], got.image.palette[1], got.image.palette[2], 255}, {8, 203, 28, 255}, 0));

    options.tolerance = 0;
    const Imported strict = Import(p, options);
    EXPECT_LT(strict.Count(0), ground / 4);
    EXPECT_GT(strict.Count(0), 0);
    options.tolerance = 4;
    const Imported narrow = Import(p, options);
    EXPECT_GT(narrow.Count(0), strict.Count(0));
    EXPECT_LT(narrow.Count(0), ground);

    // A JPEG's ground is keyed too, at the default tolerance.
    options.tolerance = tools::TitleOptions{}.tolerance;
    const Imported jpeg = Import(p, options, true);
    EXPECT_GT(jpeg.Count(0), ground * 95 / 100);
    EXPECT_LE(jpeg.Count(0), ground);
    EXPECT_TRUE(Near(jpeg.Shown(160, 100), Red, 12));
}

TEST(TitleImport, ColourNames)
{
    struct Case {
        const char* text;
        bool ok;
        std::array<std::uint8_t, 3> rgb;
    };
    const Case cases[] = {
        {"#1a2B3c", true, {0x1A, 0x2B, 0x3C}}, {"#fff", true, {255, 255, 255}}, {"#123", true, {0x11, 0x22, 0x33}},
        {"White", true, {255, 255, 255}},     {"grey", true, {128, 128, 128}}, {"#12345", false, {}},
        {"12ab34", false, {}},                {"#12345g", false, {}},          {"", false, {}},
        {"ultraviolet", false, {}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 3> rgb{};
        const std::string why = tools::ParseColour(c.text, rgb);
        EXPECT_EQ(why.empty(), c.ok) << c.text << ": " << why;
        if (c.ok) {
            EXPECT_EQ(rgb, c.rgb) << c.text;
        }
    }
}

// Luminance as the DAC shows the entry.
int Luminance(const tools::IndexedImage& image, int entry)
{
    const std::uint8_t* c = &image.palette[3 * static_cast<std::size_t>(entry)];
    return 30 * (c[0] >> 2) + 59 * (c[1] >> 2) + 11 * (c[2] >> 2);
}

TEST(TitleImport, TheBallRampsRunDarkToBrightAsInTheDrawnPicture)
{
    const Imported got = Import(Stripes(400, 300, true));
    std::vector<std::uint8_t> drawn = title_test::ReadFileBytes(std::string(QUENZ_BINARY_DIR) + "/tools/title.pcx");
    tools::IndexedImage title;
    ASSERT_EQ(tools::DecodePcx(drawn, title), "");
    for (const int base : layout::BallRamps) {
        SCOPED_TRACE(base);
        for (int level = 1; level < layout::BallRampLevels; ++level)
            EXPECT_GT(Luminance(got.image, base + level), Luminance(got.image, base + level - 1)) << level;
        for (int i = 3 * base; i < 3 * (base + layout::BallRampLevels); ++i)
            EXPECT_EQ(got.image.palette[static_cast<std::size_t>(i)], title.palette[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(got.image.palette[3 * 255], 140) << "entry 255 as the program shows it";
}

TEST(TitleImport, NoPixelOnAnEntryTheBallsOrTheProgramUse)
{
    // Every colour there is, at random, with a tenth of the pixels clear: far more
    // colours than free entries, each of them near some ramp colour.
    Picture p(320, 200);
    std::uint32_t seed = 7;
    for (Rgba& px : p.pixels) {
        seed = seed * 1664525 + 1013904223;
        px = {static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
              static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>((seed >> 4) % 10 == 0 ? 0 : 255)};
    }
    for (const float dither : {0.0f, 1.0f}) {
        SCOPED_TRACE(dither);
        tools::TitleOptions options;
        options.dither = dither;
        const Imported got = Import(p, options);
        int used[256] = {};
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const int e = got.At(x, y);
                ++used[e];
                ASSERT_TRUE(e == 0 || tools::IsFreeEntry(e)) << "entry " << e << " at " << x << "," << y;
                ASSERT_EQ(e == 0, p.At(x, y).a == 0) << x << "," << y;
            }
        int distinct = 0;
        for (int e = 1; e < 256; ++e) distinct += used[e] > 0;
        EXPECT_LE(distinct, got.report.colours);
        EXPECT_LE(got.report.colours, tools::TitleFreeEntries);
        EXPECT_GT(got.report.colours, 100);
    }
}

TEST(TitleImport, APhotoSizedJpegIsShrunkWhileDecodedAndKeepsItsColours)
{
    const Imported got = Import(Stripes(2560, 1920, true), {}, true);
    EXPECT_EQ(got.report.sourceWidth, 2560);
    EXPECT_EQ(got.report.decodedWidth, 640);
    EXPECT_EQ(got.report.decodedHeight, 480);
    EXPECT_TRUE(Near(got.Shown(40, 100), Red, 12));
    EXPECT_TRUE(Near(got.Shown(280, 100), White, 12));
    EXPECT_GT(got.report.psnr, 30);
}

TEST(TitleImport, AJpegIsTurnedAsItsExifOrientationSays)
{
    // Stored 400x300 with stripes A..D from left to right; as shown for each
    // orientation, where the four stripes lie (the stripe at the top or left first).
    const Picture stored = Stripes(400, 300, true);
    struct Case {
        int orientation;
        bool across;       // stripes side by side as shown
        bool reversed;     // D first
    };
    const Case cases[] = {{1, true, false}, {2, true, true},  {3, true, true},  {4, true, false},
                          {5, false, false}, {6, false, false}, {7, false, true}, {8, false, true}};
    const Rgba colours[4] = {Red, Green, Blue, White};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        title_test::ScratchDir dir;
        title_test::WriteFileBytes(dir.File("in.jpg"), title_test::JpegBytes(stored, 95, c.orientation));
        Imported got;
        ASSERT_EQ(tools::ImportTitle(dir.File("in.jpg"), {}, got.image, got.report), "");
        EXPECT_EQ(got.report.sourceWidth, c.across ? 400 : 300);
        // Turned pictures are 3:4 and cut to their middle rows, stripes B and C.
        const Rgba first = colours[c.across ? (c.reversed ? 3 : 0) : (c.reversed ? 2 : 1)];
        const Rgba second = colours[c.across ? (c.reversed ? 0 : 3) : (c.reversed ? 1 : 2)];
        if (c.across) {
            EXPECT_TRUE(Near(got.Shown(20, 100), first, 12));
            EXPECT_TRUE(Near(got.Shown(300, 100), second, 12));
        } else {
            EXPECT_TRUE(Near(got.Shown(160, 20), first, 12));
            EXPECT_TRUE(Near(got.Shown(160, 180), second, 12));
        }
    }
}

}  // namespace
