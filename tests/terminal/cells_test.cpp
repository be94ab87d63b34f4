// Frames into cells, against the plain computations of support/expected.
#include <gtest/gtest.h>

#include <random>

#include "host/terminal/cells.h"
#include "pc/font.h"
#include "support/expected.h"

namespace {

using namespace host::terminal;

TEST(Cells, NearestIndexedIsTheNearestOfTheFixedPalette)
{
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 7)
            for (int b = 0; b < 256; b += 3) {
                const std::uint32_t rgb = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
                ASSERT_EQ(NearestIndexed(rgb), termtest::NearestBySearch(rgb)) << std::hex << rgb;
            }
    // The level midpoints, where the lower level must win as a search finds it.
    for (const int v : {47, 48, 114, 115, 155, 195, 235})
        EXPECT_EQ(NearestIndexed(static_cast<std::uint32_t>(v << 16)), termtest::NearestBySearch(static_cast<std::uint32_t>(v << 16))) << v;
}

TEST(Cells, ColoursFromColorterm)
{
    EXPECT_EQ(ColoursFor("truecolor"), Colours::True);
    EXPECT_EQ(ColoursFor("24bit"), Colours::True);
    EXPECT_EQ(ColoursFor(nullptr), Colours::Indexed);
    EXPECT_EQ(ColoursFor(""), Colours::Indexed);
    EXPECT_EQ(ColoursFor("yes"), Colours::Indexed);
}

TEST(Cells, GraphicsAreaIsTheLargest4By3InHalfCellsCentred)
{
    struct Case {
        int columns, rows;
        host::Area area;  // x, y in cells; width in cells, height in half cells
    };
    const Case cases[] = {
        {160, 60, {0, 0, 160, 120}},
        {320, 120, {0, 0, 320, 240}},
        {400, 150, {40, 15, 320, 240}},  // no larger than one cell per source column
        {100, 37, {1, 0, 98, 74}},       // height-bound
        {100, 80, {0, 21, 100, 74}},     // width-bound: 75 half cells rounded to whole cells
        {3, 1, {0, 0, 2, 2}},
        {1, 1, {0, 0, 0, 0}},
        {0, 24, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const host::Area a = GraphicsArea(c.columns, c.rows);
        EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{c.area.x, c.area.y, c.area.width, c.area.height}))
            << c.columns << "x" << c.rows;
    }
}

// A terminal that gives its size in pixels gets 4:3 by its own cells' shape: in
// pixels, width over height is 4:3 within a cell and a half cell.
TEST(Cells, GraphicsAreaFollowsTheCellsPixelShape)
{
    struct Case {
        const char* what;
        int columns, rows, pixelWidth, pixelHeight;
        host::Area area;
    };
    const Case cases[] = {
        // xterm's 9x15 font: wider cells than 1:2, so fewer columns than rows say.
        {"9x15 cells", 120, 45, 1080, 675, {10, 0, 100, 90}},
        {"1:2 cells, as without pixels", 160, 60, 1280, 960, {0, 0, 160, 120}},
        // Narrow cells: height-bound in rows, the width then from the pixels.
        {"6x16 cells", 160, 60, 960, 960, {0, 7, 160, 90}},
        {"no more than a cell per source column", 400, 150, 3600, 2250, {40, 3, 320, 288}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host::Area a = GraphicsArea(c.columns, c.rows, c.pixelWidth, c.pixelHeight);
        EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{c.area.x, c.area.y, c.area.width, c.area.height}));
        const double cellWidth = static_cast<double>(c.pixelWidth) / c.columns;
        const double halfHeight = static_cast<double>(c.pixelHeight) / (2 * c.rows);
        EXPECT_NEAR(a.width * cellWidth / (a.height * halfHeight), 4.0 / 3.0, (cellWidth + halfHeight) / (a.height * halfHeight));
    }
}

// A frame of noise with a few flat areas, so both one-colour and half-block cells occur.
pc::FrameImage Noise(unsigned seed)
{
    pc::FrameImage image;
    image.width = 320;
    image.height = 200;
    image.pixels.resize(320 * 200);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = (i / 320) % 50 < 20 ? 0x204060u : random() & 0xFFFFFF;
    return image;
}

TEST(Cells, GraphicsCellsAreTheAreaAveragesOfTheFrame)
{
    GraphicsCells cells;
    const pc::FrameImage noise = Noise(7);
    // The next frame changes a band of rows only, as the balls do.
    const pc::FrameImage band = [&] {
        pc::FrameImage b = noise;
        for (std::size_t i = 100 * 320; i < 113 * 320; ++i) b.pixels[i] ^= 0x00FF00;
        return b;
    }();
    struct Case {
        int columns, rows;
        Colours colours;
    };
    // The grids' sizes and colours change from case to case, as on a resize.
    for (const Case& c : {Case{160, 60, Colours::True}, Case{97, 31, Colours::True}, Case{320, 130, Colours::True},
                          Case{320, 130, Colours::Indexed}, Case{57, 40, Colours::Indexed}}) {
        for (const pc::FrameImage* image : {&noise, &band}) {
            SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + (image == &band ? ", band" : ""));
            Grid grid;
            grid.Reset(c.columns, c.rows);
            cells.Draw(*image, c.colours, &grid);
            const hosttest::Picture picture{image->width, image->height, image->pixels};
            const auto expected = termtest::ExpectedGraphics(picture, c.columns, c.rows, c.colours == Colours::Indexed);
            int wrong = 0;
            for (int row = 0; row < c.rows; ++row)
                for (int col = 0; col < c.columns; ++col) {
                    const Cell& cell = grid.At(col, row);
                    const termtest::Halves got = cell.glyph == kSolid ? termtest::Halves{cell.bg, cell.bg}
                                                                      : termtest::Halves{cell.fg, cell.bg};
                    const auto& want = expected[static_cast<std::size_t>(row * c.columns + col)];
                    EXPECT_TRUE(cell.glyph == kSolid || cell.glyph == kUpperHalf);
                    EXPECT_EQ(cell.glyph == kSolid, cell.fg == cell.bg);
                    if (!(got == want) && ++wrong <= 3)
                        ADD_FAILURE() << "cell " << col << "," << row << ": " << std::hex << got.top << "/" << got.bottom
                                      << " instead of " << want.top << "/" << want.bottom;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// An 80x25 text frame drawn here: every cell's glyph in its attribute's colours, the
// foreground of colour 7 changing per scanline as a raster fade does; the frame's text
// as the scan-out gives it, and its image for the reference.
struct TextFixture {
    pc::TextFrame text;
    std::array<std::uint32_t, 16> dac{};
    pc::FrameImage image;

    static std::uint32_t Scanline(int y) { return static_cast<std::uint32_t>((y % 200) << 16 | (y / 2) << 8 | 40); }

    explicit TextFixture(int cursor = -1)
    {
        for (std::size_t i = 0; i < text.cells.size(); ++i) {
            const std::uint8_t ch = i % 7 == 0 ? ' ' : static_cast<std::uint8_t>('A' + i % 26);
            const std::uint8_t attr = i % 80 < 40 ? 0x07 : 0x1E;  // grey on black, yellow on blue
            text.cells[i] = static_cast<std::uint16_t>(ch | attr << 8);
        }
        for (int k = 0; k < 16; ++k) dac[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(k * 0x101010);
        text.blink = true;
        text.cursorCell = cursor;
        for (int y = 0; y < 400; ++y)
            for (int k = 0; k < 16; ++k)
                text.lineColours[static_cast<std::size_t>(y)][static_cast<std::size_t>(k)] =
                    k == 7 ? Scanline(y) : dac[static_cast<std::size_t>(k)];
        image.width = 720;
        image.height = 400;
        image.text = true;
        image.pixels.resize(720 * 400);
        for (int y = 0; y < 400; ++y)
            for (int col = 0; col < 80; ++col) {
                const int at = y / 16 * 80 + col;
                const std::uint16_t cell = text.cells[static_cast<std::size_t>(at)];
                const int attr = cell >> 8;
                const auto colour = [&](int k) { return text.Colours(y)[static_cast<std::size_t>(k)]; };
                const unsigned dots = at == cursor && y % 16 >= 14 ? 0xFFu : pc::kFont[cell & 0xFF][y % 16];
                for (int x = 0; x < 9; ++x)
                    image.pixels[static_cast<std::size_t>(y * 720 + col * 9 + x)] =
                        x < 8 && (dots >> (7 - x)) & 1 ? colour(attr & 15) : colour((attr >> 4) & 7);
            }
    }
};

TEST(Cells, TextRowsTakeTheirScanlinesAverageColour)
{
    const int cursor = 3 * 80;  // on a glyph at the start of a row, where colours are read first
    TextFixture fixture(cursor);
    hosttest::Picture picture{720, 400, fixture.image.pixels};
    std::vector<std::uint8_t> text;
    for (const std::uint16_t cell : fixture.text.cells) text.push_back(static_cast<std::uint8_t>(cell));
    std::vector<std::uint32_t> fg, bg;
    std::string error;
    // The reference reads one foreground per row: the left half's grey.
    for (int row = 0; row < 25; ++row)
        for (int col = 40; col < 80; ++col) text[static_cast<std::size_t>(row * 80 + col)] = ' ';
    ASSERT_TRUE(termtest::ExpectedRowColours(picture, text, &fg, &bg, &error)) << error;

    TextCells cells;
    for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{100, 30}, std::pair{60, 20}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        Grid grid;
        grid.Reset(columns, rows);
        const bool cut = cells.Draw(fixture.text, Colours::True, &grid);
        EXPECT_EQ(cut, columns < 80 || rows < 25);
        const int left = columns > 80 ? (columns - 80) / 2 : 0;
        const int top = rows > 25 ? (rows - 25) / 2 : 0;
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < columns; ++col) {
                const Cell& cell = grid.At(col, row);
                const int tr = row - top;
                const int tc = col - left;
                if (tr < 0 || tr >= 25 || tc < 0 || tc >= 80) {
                    ASSERT_EQ(cell, (Cell{U' ', kAnyColour, 0})) << col << "," << row;
                    continue;
                }
                const std::uint16_t source = fixture.text.cells[static_cast<std::size_t>(tr * 80 + tc)];
                const std::uint8_t ch = static_cast<std::uint8_t>(source);
                if (ch == ' ') {
                    EXPECT_EQ(cell.glyph, U' ');
                    EXPECT_EQ(cell.fg, kAnyColour);
                } else {
                    EXPECT_EQ(cell.glyph, static_cast<char32_t>(ch));
                    // Yellow on blue keep the DAC's colours; the fading grey is averaged.
                    EXPECT_EQ(cell.fg, tc < 40 ? fg[static_cast<std::size_t>(tr)] : 0xE0E0E0u) << tc << "," << tr;
                }
                EXPECT_EQ(cell.bg, tc < 40 ? 0u : 0x101010u);
            }
    }
}

TEST(Cells, ColoursARowDoesNotShowAverageAllItsScanlines)
{
    TextFixture fixture;
    // Row 0 all blinking: its grey foreground never shows.
    for (int col = 0; col < 80; ++col) fixture.text.cells[static_cast<std::size_t>(col)] = 0x8741;
    TextCells cells;
    Grid grid;
    grid.Reset(80, 25);
    cells.Draw(fixture.text, Colours::Indexed, &grid);
    std::uint32_t r = 0, g = 0;
    for (int y = 0; y < 16; ++y) {
        r += TextFixture::Scanline(y) >> 16 & 0xFF;
        g += TextFixture::Scanline(y) >> 8 & 0xFF;
    }
    EXPECT_EQ(grid.At(1, 0).fg, kIndexed | NearestIndexed((r + 8) / 16 << 16 | (g + 8) / 16 << 8 | 40));
    EXPECT_EQ(grid.At(41, 1).bg, kIndexed | NearestIndexed(0x101010));
}

}  // namespace
