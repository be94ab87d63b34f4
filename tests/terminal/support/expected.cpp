/*
 * Works out what a tmux pane should show for a frame, and reads what it does show, so that tests
 * can compare the two. ParsePane turns a capture into cells of glyph and colours. For graphics,
 * HalvesOf reduces such a cell to its upper and lower colour, the form ExpectedGraphics computes
 * from the frame's pixels. For the text screen, ExpectedRowColours gives one foreground and one
 * background per row, to be held against the parsed cells directly. Colours on both sides are
 * either 24-bit RGB or a palette index marked with kIndexed.
 */
#include "support/expected.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "pc/cp437.h"
#include "pc/font.h"

namespace termtest {

namespace {

// Sits above the 24 bits of an RGB value, so palette index 16 can't be taken for the colour
// 0x000010.
constexpr std::uint32_t kIndexed = 0x01000000;

// Valid for 16 to 255 only. From 232 on it is the grey ramp, 8 to 238 in steps of 10; below that a
// 6x6x6 cube with red as the highest digit. Index 196 gives i = 180, digits 5, 0, 0, so 0xFF0000.
std::uint32_t PaletteRgb(int index)
{
    if (index >= 232) {
        const std::uint32_t v = static_cast<std::uint32_t>(8 + 10 * (index - 232));
        return v << 16 | v << 8 | v;
    }
    const int levels[] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return static_cast<std::uint32_t>(levels[i / 36]) << 16 | static_cast<std::uint32_t>(levels[i / 6 % 6]) << 8 |
           static_cast<std::uint32_t>(levels[i % 6]);
}

// The mean of each channel, with n / 2 added so that halves round up: 1 and 2 give (3 + 1) / 2 =
// 2. No colours give black.
std::uint32_t Average(const std::vector<std::uint32_t>& colours)
{
    if (colours.empty()) return 0;
    std::uint64_t sum[3] = {};
    for (const std::uint32_t c : colours)
        for (int k = 0; k < 3; ++k) sum[k] += (c >> (16 - 8 * k)) & 0xFF;
    const std::uint64_t n = colours.size();
    std::uint32_t out = 0;
    for (int k = 0; k < 3; ++k) out |= static_cast<std::uint32_t>((sum[k] + n / 2) / n) << (16 - 8 * k);
    return out;
}

}  // namespace

// Tries every entry by squared RGB distance. The comparison is strict, so the lowest index wins a
// tie: 0x0D0D0D is equally far from 232 and 233 and gives 232. The first 16 entries are left out,
// as terminals let their users change them.
int NearestBySearch(std::uint32_t rgb)
{
    int best = 16;
    long bestDistance = -1;
    for (int i = 16; i < 256; ++i) {
        const std::uint32_t p = PaletteRgb(i);
        long d = 0;
        for (int k = 0; k < 3; ++k) {
            const long delta = static_cast<long>((rgb >> (8 * k)) & 0xFF) - static_cast<long>((p >> (8 * k)) & 0xFF);
            d += delta * delta;
        }
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

std::vector<Halves> ExpectedGraphics(const hosttest::Picture& frame, int columns, int rows, bool indexed)
{
    // The largest 4:3 area in half cells (about square), at most one cell per source
    // column and 240 half cells, an even number of them, centred.
    int width = 0;
    int height = 0;
    // True when the pane is wider than 4:3 and its height sets the limit. 160x60 compares 480 with
    // 480 and fills the width: 160 by 120 half cells. 100x37 compares 300 with 296 and gives 98 by
    // 74, with a left margin of 1.
    if (columns * 3 > 2 * rows * 4) {
        height = 2 * rows;
        width = height * 4 / 3;
    } else {
        width = columns;
        height = width * 3 / 4;
    }
    if (width > 320 || height > 240) {
        width = 320;
        height = 240;
    }
    // Two half cells share a cell, so an odd last one is given up.
    height -= height % 2;
    if (width == 0 || height == 0) width = height = 0;
    const int left = (columns - width) / 2;
    const int top = (rows - height / 2) / 2;
    auto colour = [&](std::uint32_t rgb) { return indexed ? kIndexed | static_cast<std::uint32_t>(NearestBySearch(rgb)) : rgb; };

    // Output pixel (x, y) covers [x*W', (x+1)*W') of a source axis scaled by its own
    // count: in those units each source pixel is `width` (or `height`) long.
    auto pixel = [&](int x, int y) {
        // Weighs each source pixel by the area it shares with the output pixel, in integers
        // throughout. For a source 320 wide shown at width 160, output 0 covers 0 to 320 and
        // source pixels 0 and 1 weigh 160 each.
        std::uint64_t sum[3] = {};
        for (int sy = 0; sy < frame.height; ++sy) {
            const long long oy = std::min<long long>((y + 1LL) * frame.height, (sy + 1LL) * height) -
                                 std::max<long long>(1LL * y * frame.height, 1LL * sy * height);
            if (oy <= 0) continue;
            for (int sx = 0; sx < frame.width; ++sx) {
                const long long ox = std::min<long long>((x + 1LL) * frame.width, (sx + 1LL) * width) -
                                     std::max<long long>(1LL * x * frame.width, 1LL * sx * width);
                if (ox <= 0) continue;
                const std::uint32_t p = frame.pixels[static_cast<std::size_t>(sy * frame.width + sx)];
                for (int k = 0; k < 3; ++k) sum[k] += static_cast<std::uint64_t>(ox * oy) * ((p >> (16 - 8 * k)) & 0xFF);
            }
        }
        // The weights of one output pixel add up to this, whatever the output size.
        const std::uint64_t area = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
        std::uint32_t rgb = 0;
        for (int k = 0; k < 3; ++k) rgb |= static_cast<std::uint32_t>((sum[k] + area / 2) / area) << (16 - 8 * k);
        // The palette index is chosen after averaging; indices themselves can't be averaged.
        return colour(rgb);
    };

    // The margins are black in the pane's own colour form: with a palette that is index 16, not 0.
    std::vector<Halves> cells(static_cast<std::size_t>(columns * rows), Halves{colour(0), colour(0)});
    for (int cy = 0; cy < height / 2; ++cy)
        for (int cx = 0; cx < width; ++cx)
            cells[static_cast<std::size_t>((top + cy) * columns + left + cx)] = {pixel(cx, 2 * cy), pixel(cx, 2 * cy + 1)};
    return cells;
}

// Compares by colour and not by glyph, so a plain cell counts the same as a space or as a full
// block. Another glyph returns false and leaves `halves` untouched.
bool HalvesOf(const Shown& cell, Halves* halves)
{
    switch (cell.glyph) {
    case U' ': *halves = {cell.bg, cell.bg}; return true;
    case U'\u2580': *halves = {cell.fg, cell.bg}; return true;
    case U'\u2584': *halves = {cell.bg, cell.fg}; return true;
    case U'\u2588': *halves = {cell.fg, cell.fg}; return true;
    default: return false;
    }
}

std::vector<std::vector<Shown>> ParsePane(const std::string& capture)
{
    std::vector<std::vector<Shown>> lines;
    std::istringstream in(capture);
    // Kept outside the line loop: a colour set on one line holds on the next until it is changed.
    Shown pen;
    for (std::string line; std::getline(in, line);) {
        std::vector<Shown> cells;
        for (std::size_t at = 0; at < line.size();) {
            if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
                // Finds the letter that ends the sequence. Only `m` changes the pen, the others
                // are skipped; one without an end drops the rest of its line.
                const std::size_t end = line.find_first_of("ABCDEFGHJKSTfmhl", at + 2);
                if (end == std::string::npos) break;
                if (line[end] == 'm') {
                    std::vector<int> p;
                    std::istringstream params(line.substr(at + 2, end - at - 2));
                    for (std::string v; std::getline(params, v, ';');) p.push_back(v.empty() ? 0 : std::stoi(v));
                    // `ESC [ m` without parameters means reset, the same as 0.
                    if (p.empty()) p.push_back(0);
                    for (std::size_t i = 0; i < p.size(); ++i) {
                        const int v = p[i];
                        // Codes that set no colour also land on the background here, which is
                        // harmless: only the colour branches write through `layer`. There 34
                        // becomes index 4 and 94 index 12.
                        std::uint32_t* layer = (v == 38 || (v >= 30 && v <= 37) || (v >= 90 && v <= 97)) ? &pen.fg : &pen.bg;
                        if (v == 0) {
                            pen.fg = pen.bg = kDefault;
                        } else if ((v == 38 || v == 48) && i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
                            *layer = static_cast<std::uint32_t>(p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4]);
                            // Steps over the colour's own numbers, or a blue of 49 would be read
                            // as the code for the default background.
                            i += 4;
                        } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
                            *layer = kIndexed | static_cast<std::uint32_t>(p[i + 2]);
                            i += 2;
                        } else if (v == 39) {
                            pen.fg = kDefault;
                        } else if (v == 49) {
                            pen.bg = kDefault;
                        } else if ((v >= 30 && v <= 37) || (v >= 40 && v <= 47)) {
                            *layer = kIndexed | static_cast<std::uint32_t>(v % 10);
                        } else if ((v >= 90 && v <= 97) || (v >= 100 && v <= 107)) {
                            *layer = kIndexed | static_cast<std::uint32_t>(8 + v % 10);
                        }
                    }
                }
                at = end + 1;
                continue;
            }
            char32_t c = 0;
            if (!cp437::NextUtf8(line, &at, &c)) {
                // Step past the bad byte, or the loop would stay on it; it still takes up one
                // cell.
                ++at;
                c = U'?';
            }
            Shown cell = pen;
            cell.glyph = c;
            cells.push_back(cell);
        }
        lines.push_back(cells);
    }
    return lines;
}

// Sorts the frame's pixels by the font's bits into glyph and background, then averages over the 16
// scanlines, because a terminal cell has only one colour of each. `text` must hold 80 * 25
// characters. On false, `error` says where, and that row and the ones after it stay 0.
bool ExpectedRowColours(const hosttest::Picture& frame, const std::vector<std::uint8_t>& text,
                        std::vector<std::uint32_t>* foreground, std::vector<std::uint32_t>* background,
                        std::string* error)
{
    foreground->assign(25, 0);
    background->assign(25, 0);
    for (int row = 0; row < 25; ++row) {
        std::vector<std::uint32_t> fgs;
        std::vector<std::uint32_t> bgs;
        for (int scan = 0; scan < 16; ++scan) {
            const int y = row * 16 + scan;
            std::vector<std::uint32_t> set;
            std::map<std::uint32_t, int> unset;
            for (int col = 0; col < 80; ++col) {
                const std::uint8_t ch = text[static_cast<std::size_t>(row * 80 + col)];
                for (int x = 0; x < 8; ++x) {
                    // Characters are 9 pixels apart, but the font has bits for 8; the ninth column
                    // is not looked at.
                    const std::uint32_t p = frame.pixels[static_cast<std::size_t>(y * frame.width + col * 9 + x)];
                    if ((pc::kFont[ch][scan] >> (7 - x)) & 1) set.push_back(p);
                    else ++unset[p];
                }
            }
            // A scanline without glyph pixels adds no foreground, so it doesn't darken the
            // average; a row of blanks ends up as 0.
            if (!set.empty()) {
                if (std::count(set.begin(), set.end(), set[0]) != static_cast<long>(set.size())) {
                    *error = "row " + std::to_string(row) + " scanline " + std::to_string(scan) + " has two foregrounds";
                    return false;
                }
                fgs.push_back(set[0]);
            }
            // The background most cells show (the cursor may cover one).
            bgs.push_back(std::max_element(unset.begin(), unset.end(), [](const auto& a, const auto& b) {
                              return a.second < b.second;
                          })->first);
        }
        (*foreground)[static_cast<std::size_t>(row)] = Average(fgs);
        (*background)[static_cast<std::size_t>(row)] = Average(bgs);
    }
    return true;
}

}  // namespace termtest
