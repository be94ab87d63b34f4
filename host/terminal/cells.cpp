// Frames as cells. Scaling is exact area averaging in integers: an output pixel's
// colour is the sum of the source pixels under it, each weighted by the area it
// covers, divided once at the end, so no rounding builds up between the passes.
#include "host/terminal/cells.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pc/cp437.h"
#include "pc/font.h"

namespace host::terminal {

namespace {

constexpr std::uint32_t kBlack = 0;
// The scanlines one row of text covers; where that is more than a glyph's height, the rest show
// background.
constexpr int kRowScanlines = pc::kTextScanlines / pc::kTextRows;
constexpr unsigned kAllDots = 0xFF;  // a glyph line the foreground fills
constexpr std::uint8_t kAttrBlink = 0x80;
// The 256-colour palette's 6x6x6 cube takes indices 16 to 231, with these uneven steps per
// channel; the 24 greys follow from 232.
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};
constexpr int kCubeFirst = 16;
constexpr int kGreyFirst = 232;
constexpr int kGreyCount = 24;

// The channels come back signed, so that Distance can subtract them in either order.
int Red(std::uint32_t rgb) { return static_cast<int>((rgb >> 16) & 0xFF); }
int Green(std::uint32_t rgb) { return static_cast<int>((rgb >> 8) & 0xFF); }
int Blue(std::uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }

// Each component must already be within 0 to 255: nothing is masked, and a larger one would spill
// into the channel above.
std::uint32_t Rgb(int r, int g, int b)
{
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

// The cube level nearest to v; the lower one on a tie, as a search from index 16 up finds.
int NearestLevel(int v)
{
    // The strict comparison below keeps the earlier level: 115 is 20 away from both 95 and 135,
    // and stays at level 1.
    int best = 0;
    for (int i = 1; i < static_cast<int>(kCubeLevels.size()); ++i)
        if (std::abs(kCubeLevels[static_cast<std::size_t>(i)] - v) < std::abs(kCubeLevels[static_cast<std::size_t>(best)] - v))
            best = i;
    return best;
}

// Runs from 8 at k = 0 to 238 at k = 23; pure black and white are left to the cube.
int GreyLevel(int k) { return 8 + 10 * k; }

// Squared distance: enough for comparing, and exact. At most 3 * 255 * 255 = 195075, so it fits an
// int.
int Distance(std::uint32_t a, std::uint32_t b)
{
    const int dr = Red(a) - Red(b);
    const int dg = Green(a) - Green(b);
    const int db = Blue(a) - Blue(b);
    return dr * dr + dg * dg + db * db;
}

// The form in which cells store colours. In indexed mode different RGB values can become equal
// here, so later comparisons of cell colours are made on what the terminal will get.
std::uint32_t TerminalColour(std::uint32_t rgb, Colours colours)
{
    return colours == Colours::True ? (rgb & 0xFFFFFF) : (kIndexed | NearestIndexed(rgb));
}

// Overlaps of `count` output pixels with `sourceCount` source pixels on one axis, in
// units of 1/count of a source pixel: each output pixel's weights sum to sourceCount.
template <typename Tap>
std::vector<std::vector<Tap>> Taps(int count, int sourceCount)
{
    // With 2 outputs over 3 sources, a source pixel is 2 units wide and an output 3: output 0
    // takes source 0 with weight 2 and source 1 with weight 1, output 1 takes source 1 with 1 and
    // source 2 with 2. When enlarging, several outputs share one source pixel. A count of 0 gives
    // no lists and never reaches the division.
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const long long from = static_cast<long long>(i) * sourceCount;
        const long long to = from + sourceCount;
        for (int j = static_cast<int>(from / count); j < sourceCount && static_cast<long long>(j) * count < to; ++j) {
            const long long overlap = std::min(to, static_cast<long long>(j + 1) * count) -
                                      std::max(from, static_cast<long long>(j) * count);
            if (overlap > 0) taps[static_cast<std::size_t>(i)].push_back({j, static_cast<std::uint32_t>(overlap)});
        }
    }
    return taps;
}

}  // namespace

// Negative sizes become an empty grid, and every cell returns to its default. The pixel size is
// left as it was, for GraphicsArea to use.
void Grid::Reset(int newColumns, int newRows)
{
    columns = std::max(newColumns, 0);
    rows = std::max(newRows, 0);
    cells.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), Cell{});
}

// A null pointer, as getenv gives for an unset variable, means the indexed palette. The match is
// exact, case included.
Colours ColoursFor(const char* colorterm)
{
    if (!colorterm) return Colours::Indexed;
    return std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0 ? Colours::True
                                                                                          : Colours::Indexed;
}

// The result is 16 or higher, since the first 16 colours depend on the user's theme. Grey 0x808080
// has cube candidate 102 (135 per channel, distance 3 * 49 = 147) and grey candidate 244 (128,
// distance 0), so 244 wins.
std::uint8_t NearestIndexed(std::uint32_t rgb)
{
    // The cube's nearest point is the nearest level per channel; the nearest grey is
    // the level nearest to the channels' mean. Distances are compared exactly.
    const int r = NearestLevel(Red(rgb));
    const int g = NearestLevel(Green(rgb));
    const int b = NearestLevel(Blue(rgb));
    const int cube = kCubeFirst + 36 * r + 6 * g + b;
    const int sum = Red(rgb) + Green(rgb) + Blue(rgb);
    int grey = 0;
    // Three times the level is compared with the channel sum, which avoids rounding the mean.
    for (int k = 1; k < kGreyCount; ++k)
        if (std::abs(3 * GreyLevel(k) - sum) < std::abs(3 * GreyLevel(grey) - sum)) grey = k;
    const int greyIndex = kGreyFirst + grey;
    // On equal distances the cube colour is kept.
    const bool greyNearer = Distance(rgb, IndexedRgb(static_cast<std::uint8_t>(greyIndex))) <
                            Distance(rgb, IndexedRgb(static_cast<std::uint8_t>(cube)));
    return static_cast<std::uint8_t>(greyNearer ? greyIndex : cube);
}

std::uint32_t IndexedRgb(std::uint8_t index)
{
    if (index >= kGreyFirst) {
        const int v = GreyLevel(index - kGreyFirst);
        return Rgb(v, v, v);
    }
    if (index >= kCubeFirst) {
        // Undoes the base-6 numbering of NearestIndexed: index 102 gives 86, whose digits are 2,
        // 2, 2, hence 135 in each channel.
        const int i = index - kCubeFirst;
        return Rgb(kCubeLevels[static_cast<std::size_t>(i / 36)], kCubeLevels[static_cast<std::size_t>(i / 6 % 6)],
                   kCubeLevels[static_cast<std::size_t>(i % 6)]);
    }
    return kBlack;  // the theme's colours are the user's; never produced here
}

// The area mixes units: x, y and width are in cells, height is in half cells, two to a cell. An
// empty area means there is no room for a picture.
Area GraphicsArea(int columns, int rows, int pixelWidth, int pixelHeight)
{
    if (columns <= 0 || rows <= 0) return {};
    Area a;
    if (pixelWidth > 0 && pixelHeight > 0) {
        // The largest 4:3 area in pixels, in whole cells and half cells.
        const Area p = FourByThreeArea(pixelWidth, pixelHeight);
        // Converts pixels to cells, rounding down. If 640x480 fits a window of 800x480 pixels with
        // 80 columns and 24 rows, the result is 64 columns and 48 half rows. The products are
        // taken in long long so they cannot overflow an int.
        a.width = static_cast<int>(static_cast<long long>(p.width) * columns / pixelWidth);
        a.height = static_cast<int>(static_cast<long long>(p.height) * 2 * rows / pixelHeight);
        // At most a cell per source column; as many half cells down as 4:3 then asks.
        if (a.width > kMaxGraphicsColumns) {
            // The height must be scaled before the width is replaced, as it divides by the old
            // width.
            a.height = static_cast<int>(static_cast<long long>(a.height) * kMaxGraphicsColumns / a.width);
            a.width = kMaxGraphicsColumns;
        }
    } else {
        // Without a pixel size, a cell is taken to be twice as tall as it is wide, which makes a
        // half cell square.
        a = FourByThreeArea(columns, 2 * rows);
        if (a.width > kMaxGraphicsColumns || a.height > kMaxGraphicsHalfRows) {
            a.width = kMaxGraphicsColumns;
            a.height = kMaxGraphicsHalfRows;
        }
    }
    // Drawing pairs two half rows per cell, so an odd one is dropped. A height of 1 becomes 0,
    // which is why the empty test comes after this.
    a.height &= ~1;
    if (a.width == 0 || a.height == 0) return {};
    // Centred in whole cells; an odd cell left over goes to the right or below.
    a.x = (columns - a.width) / 2;
    a.y = (rows - a.height / 2) / 2;
    return a;
}

// Text is not scaled: a smaller terminal shows the top left part of the screen, a larger one
// centres it. With 20 columns to spare the text starts at column 10.
Area TextArea(int columns, int rows)
{
    Area a;
    a.width = std::clamp(columns, 0, kTextColumns);
    a.height = std::clamp(rows, 0, kTextRows);
    a.x = columns > kTextColumns ? (columns - kTextColumns) / 2 : 0;
    a.y = rows > kTextRows ? (rows - kTextRows) / 2 : 0;
    return a;
}

// Rebuilds the weights and buffers only when the grid, its pixel size or the source size changes,
// so they carry over between frames.
void GraphicsCells::Prepare(const Grid& grid, int sourceWidth, int sourceHeight)
{
    if (grid.columns == columns_ && grid.rows == rows_ && grid.pixelWidth == pixelWidth_ &&
        grid.pixelHeight == pixelHeight_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_)
        return;
    columns_ = grid.columns;
    rows_ = grid.rows;
    pixelWidth_ = grid.pixelWidth;
    pixelHeight_ = grid.pixelHeight;
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    area_ = GraphicsArea(grid.columns, grid.rows, grid.pixelWidth, grid.pixelHeight);
    across_ = Taps<Tap>(area_.width, sourceWidth);
    down_ = Taps<Tap>(area_.height, sourceHeight);
    const std::size_t width = static_cast<std::size_t>(area_.width);
    // Three channel sums for every output column of every source row, kept undivided for the pass
    // down.
    rowSums_.assign(static_cast<std::size_t>(sourceHeight) * width * 3, 0);
    halves_.assign(static_cast<std::size_t>(area_.height) * width, 0);
    // The buffers were just cleared, so rows that match the previous frame may not be skipped
    // until all have been computed once.
    valid_ = false;
}

// Fills the whole grid on each call, but redoes the scaling only for source rows that differ from
// the previous frame. The stages are row sums across, half rows down, then cells. An unusable
// image or a grid without room leaves the grid black.
void GraphicsCells::Draw(const pc::FrameImage& image, Colours colours, Grid* grid)
{
    const Cell black{kSolid, TerminalColour(kBlack, colours), TerminalColour(kBlack, colours)};
    std::fill(grid->cells.begin(), grid->cells.end(), black);
    const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(std::max(image.height, 0));
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size) return;
    Prepare(*grid, image.width, image.height);
    const int width = area_.width;
    if (width == 0) return;
    // The half rows hold finished terminal colours, so a change of colour mode makes all of them
    // stale even if no pixel moved.
    if (colours != previousColours_ || previous_.size() != size) valid_ = false;
    previousColours_ = colours;
    previous_.resize(size);

    // Each changed source row scaled across once; the half rows it reaches then summed
    // down.
    const std::size_t sourceWidth = static_cast<std::size_t>(image.width);
    changed_.assign(static_cast<std::size_t>(image.height), false);
    std::uint32_t* sums = rowSums_.data();
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* in = image.pixels.data() + static_cast<std::size_t>(y) * sourceWidth;
        std::uint32_t* was = previous_.data() + static_cast<std::size_t>(y) * sourceWidth;
        // An unchanged row keeps its sums from an earlier frame; they are still needed when a
        // neighbour under the same half row changes.
        if (valid_ && std::memcmp(in, was, sourceWidth * sizeof *in) == 0) continue;
        std::memcpy(was, in, sourceWidth * sizeof *in);
        changed_[static_cast<std::size_t>(y)] = true;
        std::uint32_t* out = sums + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
        for (int x = 0; x < width; ++x) {
            std::uint32_t r = 0, g = 0, b = 0;
            for (const Tap& t : across_[static_cast<std::size_t>(x)]) {
                const std::uint32_t p = in[t.source];
                r += t.weight * ((p >> 16) & 0xFF);
                g += t.weight * ((p >> 8) & 0xFF);
                b += t.weight * (p & 0xFF);
            }
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
        }
    }
    // The weights across add up to the image width and those down to its height, so this is the
    // full weight of one output pixel. For 320x200 it is 64000, and an even channel value of 200
    // sums to 12800000, which divides back to 200. The sums stay within 32 bits up to about 16.8
    // million source pixels.
    const std::uint32_t total = static_cast<std::uint32_t>(image.width) * static_cast<std::uint32_t>(image.height);
    for (int half = 0; half < area_.height; ++half) {
        const auto& taps = down_[static_cast<std::size_t>(half)];
        // A half row none of whose source rows changed keeps its colours from before.
        if (valid_ && std::none_of(taps.begin(), taps.end(), [&](const Tap& t) { return changed_[static_cast<std::size_t>(t.source)]; }))
            continue;
        std::uint32_t* out = halves_.data() + static_cast<std::size_t>(half) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            std::uint32_t r = 0, g = 0, b = 0;
            for (const Tap& t : taps) {
                const std::uint32_t* s = sums + (static_cast<std::size_t>(t.source) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
                r += t.weight * s[0];
                g += t.weight * s[1];
                b += t.weight * s[2];
            }
            // Adding half the total rounds to nearest instead of down.
            out[x] = TerminalColour(Rgb(static_cast<int>((r + total / 2) / total), static_cast<int>((g + total / 2) / total),
                                        static_cast<int>((b + total / 2) / total)),
                                    colours);
        }
    }
    valid_ = true;
    // Runs over all cell rows, even with no change in the image, because the grid was blacked out
    // at the start.
    for (int cellRow = 0; cellRow < area_.height / 2; ++cellRow) {
        const std::uint32_t* upper = halves_.data() + static_cast<std::size_t>(2 * cellRow) * static_cast<std::size_t>(width);
        const std::uint32_t* lower = upper + width;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t top = upper[x];
            const std::uint32_t bottom = lower[x];
            // The upper half block shows its foreground above and its background below. Where both
            // are equal, a solid cell does the same with one colour.
            grid->At(area_.x + x, area_.y + cellRow) = top == bottom ? Cell{kSolid, top, top} : Cell{kUpperHalf, top, bottom};
        }
    }
}

// Records for each scanline which of the 16 colours are visible, bit k for colour k. This depends
// on cells, blink and cursor but not on the colours' values, so a palette fade needs no new plan.
void TextCells::Plan(const pc::TextFrame& text)
{
    plannedCells_ = text.cells;
    plannedBlink_ = text.blink;
    plannedCursor_ = text.cursorCell;
    shows_.fill(0);
    for (int row = 0; row < kTextRows; ++row) {
        for (int col = 0; col < kTextColumns; ++col) {
            const int at = row * kTextColumns + col;
            // The cell under the cursor adds no colours to the plan.
            if (at == text.cursorCell) continue;
            const std::uint16_t cell = text.cells[static_cast<std::size_t>(at)];
            const std::uint8_t ch = static_cast<std::uint8_t>(cell);
            const std::uint8_t attr = static_cast<std::uint8_t>(cell >> 8);
            const int fg = attr & 0x0F;
            // With blinking on, the attribute's top bit is no longer part of the background: 0x9F
            // is a blinking glyph on colour 1, but a steady one on colour 9 with blinking off.
            const int bg = (attr >> 4) & (text.blink ? 0x07 : 0x0F);
            // A blinking glyph shows its background half the time.
            const bool blinking = text.blink && (attr & kAttrBlink) != 0;
            for (int scan = 0; scan < kRowScanlines; ++scan) {
                // Scanlines below the glyph have no dots, so they count as background.
                const unsigned dots = scan < pc::kGlyphHeight ? pc::kFont[ch][scan] : 0u;
                std::uint16_t& shows = shows_[static_cast<std::size_t>(row * kRowScanlines + scan)];
                // A blinking foreground is not counted as shown. A line with some dots set can
                // record both colours; a full line hides the background.
                if (dots != 0 && !blinking) shows = static_cast<std::uint16_t>(shows | 1u << fg);
                if (dots != kAllDots) shows = static_cast<std::uint16_t>(shows | 1u << bg);
            }
        }
    }
}

// A terminal cell has one foreground and one background, while the display may change its colours
// from scanline to scanline. So each text row gets one average per colour, shared by all its
// cells. Returns true when the grid is too small for the full text screen.
bool TextCells::Draw(const pc::TextFrame& text, Colours colours, Grid* grid)
{
    const Cell blank{U' ', kAnyColour, TerminalColour(kBlack, colours)};
    std::fill(grid->cells.begin(), grid->cells.end(), blank);
    if (text.cells != plannedCells_ || text.blink != plannedBlink_ || text.cursorCell != plannedCursor_) Plan(text);

    const Area area = TextArea(grid->columns, grid->rows);
    for (int row = 0; row < area.height; ++row) {
        std::array<std::uint32_t, 16> rowColours;
        for (unsigned k = 0; k < 16; ++k) {
            // Over the scanlines where the colour shows; a colour the row does not show
            // takes all of them.
            std::uint32_t r = 0, g = 0, b = 0, n = 0;
            // The first pass takes the scanlines where the plan has the colour. If there are none,
            // n is still 0 and the second pass takes every scanline, so the division below has a
            // divisor.
            for (int pass = 0; pass < 2 && n == 0; ++pass) {
                for (int scan = 0; scan < kRowScanlines; ++scan) {
                    const int line = row * kRowScanlines + scan;
                    if (pass == 0 && !(shows_[static_cast<std::size_t>(line)] >> k & 1u)) continue;
                    const std::uint32_t p = text.Colours(line)[k];
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                    ++n;
                }
            }
            // Rounded to nearest: red values 10, 20 and 40 sum to 70 over 3 scanlines, and (70 +
            // 1) / 3 gives 23.
            const std::uint32_t rgb =
                Rgb(static_cast<int>((r + n / 2) / n), static_cast<int>((g + n / 2) / n), static_cast<int>((b + n / 2) / n));
            rowColours[k] = TerminalColour(rgb, colours);
        }
        for (int col = 0; col < area.width; ++col) {
            // Indexed by the full text width, not the visible one, so that a narrow grid cuts off
            // the right side without shifting later rows.
            const std::uint16_t cell = text.cells[static_cast<std::size_t>(row * kTextColumns + col)];
            const std::uint8_t ch = static_cast<std::uint8_t>(cell);
            const std::uint8_t attr = static_cast<std::uint8_t>(cell >> 8);
            const std::uint32_t bg = rowColours[static_cast<std::size_t>((attr >> 4) & (text.blink ? 0x07 : 0x0F))];
            // A blank has no visible foreground, so it is marked as taking any colour; two blanks
            // on the same background then compare equal whatever their attributes say.
            grid->At(area.x + col, area.y + row) =
                BlankCharacter(ch) ? Cell{U' ', kAnyColour, bg} : Cell{cp437::ToUnicode[ch], rowColours[attr & 0x0Fu], bg};
        }
    }
    return grid->columns < kTextColumns || grid->rows < kTextRows;
}

}  // namespace host::terminal
