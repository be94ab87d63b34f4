// The encoder's bytes played on a small terminal model: the model must end up showing
// the wanted cells, and the bytes must be the few the sequences need.
#include <gtest/gtest.h>

#include <random>

#include "host/terminal/encoder.h"
#include "pc/cp437.h"
#include "support/expected.h"

namespace {

using namespace host::terminal;
using termtest::Shown;

// Plays cursor moves (CUP, CUF), SGR colours and UTF-8 characters, autowrap off.
class Model {
public:
    Model(int columns, int rows) : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

    // Cursor and colours carry over from one call to the next, as on a real terminal, so bytes
    // that rely on an earlier frame's state are judged against that state. A failed ASSERT leaves
    // only this function: the remaining bytes stay unplayed and the test goes on to its own
    // checks.
    void Play(const std::string& bytes)
    {
        for (std::size_t at = 0; at < bytes.size();) {
            // CAN outside a sequence draws nothing and moves nothing.
            if (bytes[at] == '\x18') {
                ++at;
                continue;
            }
            if (bytes[at] == '\x1b') {
                ASSERT_LT(at + 1, bytes.size());
                ASSERT_EQ(bytes[at + 1], '[');
                std::size_t end = at + 2;
                std::vector<int> p;
                // -1 stands for a parameter left out: "3;5" gives {3, 5}, while no digits at all
                // give {-1}.
                int v = -1;
                for (; end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'); ++end) {
                    if (bytes[end] == ';') {
                        p.push_back(v);
                        v = -1;
                    } else {
                        v = (v < 0 ? 0 : v * 10) + (bytes[end] - '0');
                    }
                }
                // The last parameter has no semicolon after it. Pushing it here also means `p` has
                // at least one entry, which the reads of p[0] below rely on.
                p.push_back(v);
                ASSERT_LT(end, bytes.size());
                const char final = bytes[end];
                if (final == 'H') {
                    // CUP counts from 1, and a missing or zero parameter means 1: "\x1b[3;5H" goes
                    // to row 2, column 4 here, and "\x1b[H" to 0, 0.
                    row_ = (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1;
                    column_ = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
                } else if (final == 'C') {
                    // CUF stops at the last column; without a count it moves by one.
                    column_ = std::min(columns_ - 1, column_ + (p[0] > 0 ? p[0] : 1));
                } else {
                    ASSERT_EQ(final, 'm');
                    // One sequence may set both layers: in 38;2;255;0;0;48;2;0;0;255 the first
                    // colour takes five parameters, so the loop finds 48 at index 5. Any other
                    // attribute, a reset included, fails the test.
                    for (std::size_t i = 0; i < p.size(); ++i) {
                        ASSERT_TRUE(p[i] == 38 || p[i] == 48) << p[i];
                        std::uint32_t& layer = p[i] == 38 ? fg_ : bg_;
                        ASSERT_LT(i + 1, p.size());
                        if (p[i + 1] == 5) {
                            layer = kIndexed | static_cast<std::uint32_t>(p[i + 2]);
                            i += 2;
                        } else {
                            ASSERT_EQ(p[i + 1], 2);
                            layer = static_cast<std::uint32_t>(p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4]);
                            i += 4;
                        }
                    }
                }
                at = end + 1;
                continue;
            }
            char32_t c = 0;
            // NextUtf8 has to advance `at` past the character, as nothing else on this path does.
            ASSERT_TRUE(cp437::NextUtf8(bytes, &at, &c));
            ASSERT_TRUE(row_ >= 0 && row_ < rows_ && column_ >= 0 && column_ < columns_);
            cells_[static_cast<std::size_t>(row_ * columns_ + column_)] = Shown{c, fg_, bg_};
            // After a character in the last column the cursor stays there, so the encoder must
            // send a move before it writes the next row.
            if (column_ + 1 < columns_) ++column_;
        }
    }

    // Whether cell (column, row) looks as `want` does.
    bool Shows(int column, int row, const Cell& want) const
    {
        const Shown& got = cells_[static_cast<std::size_t>(row * columns_ + column)];
        termtest::Halves halves;
        // Block cells are compared by the colours of their two halves, since different characters
        // can look alike: a red cell may arrive as a space on red or as a full block in red, and
        // red over blue as an upper half block or, with the colours swapped, a lower one.
        if (want.glyph == kSolid || want.glyph == kUpperHalf) {
            const termtest::Halves wanted = want.glyph == kSolid ? termtest::Halves{want.bg, want.bg}
                                                                 : termtest::Halves{want.fg, want.bg};
            return termtest::HalvesOf(got, &halves) && halves == wanted;
        }
        // A space shows no foreground, so a cell that wants kAnyColour accepts whichever one was
        // set.
        return got.glyph == want.glyph && got.bg == want.bg && (want.fg == kAnyColour || got.fg == want.fg);
    }

private:
    int columns_, rows_;
    std::vector<Shown> cells_;
    int row_ = 0, column_ = 0;
    std::uint32_t fg_ = termtest::kDefault, bg_ = termtest::kDefault;
};

// Makes a solid, half-block, blank or text cell with equal chance. Solid cells get equal colours
// and half blocks different ones.
Cell RandomCell(std::mt19937& random)
{
    // Few colours, so that cells often share them and the cheap paths are taken.
    const std::uint32_t palette[] = {0x000000, 0xFF0000, 0x102030, kIndexed | 16, kIndexed | 231};
    // The 5 must stay equal to the number of palette entries.
    auto colour = [&] { return palette[random() % 5]; };
    switch (random() % 4) {
    case 0: {
        const std::uint32_t c = colour();
        return Cell{kSolid, c, c};
    }
    case 1: {
        const std::uint32_t top = colour();
        std::uint32_t bottom = colour();
        // Flipping the lowest bit is enough to tell the halves apart: 0x000000 gets 0x000001 below
        // it, and index 16 gets 17.
        if (bottom == top) bottom = top ^ 0x000001;
        return Cell{kUpperHalf, top, bottom};
    }
    case 2: return Cell{U' ', kAnyColour, colour()};
    default: return Cell{static_cast<char32_t>(random() % 2 ? U'A' + random() % 26 : U'\u2550'), colour(), colour()};
    }
}

// Model, `shown` and `state` live through all 200 frames of a size, so a wrong idea of the cursor
// or colours left by one frame shows up in a later one. The fixed seed makes a failure repeatable.
TEST(Encoder, PlayedBytesShowTheWantedCells)
{
    std::mt19937 random(13);
    for (const auto& [columns, rows] : {std::pair{13, 7}, std::pair{1, 1}, std::pair{40, 3}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        Model model(columns, rows);
        Grid shown;  // empty: the first frame is written whole
        TerminalState state;
        for (int frame = 0; frame < 200; ++frame) {
            Grid wanted = shown.cells.empty() ? Grid{} : shown;
            if (wanted.cells.empty()) {
                wanted.Reset(columns, rows);
                for (Cell& c : wanted.cells) c = RandomCell(random);
            }
            // Each tenth frame changes up to as many cells as the grid has, 0 to 91 for 13x7; the
            // others change 0 to 3, which leaves gaps to cross.
            const int changes = static_cast<int>(random() % (frame % 10 == 0 ? wanted.cells.size() + 1 : 4));
            for (int k = 0; k < changes; ++k) wanted.cells[random() % wanted.cells.size()] = RandomCell(random);
            std::string bytes;
            EncodeChanges(shown, wanted, &state, &bytes);
            model.Play(bytes);
            // The first frame is exempt, since it is written whole even without extra changes.
            if (changes == 0 && !shown.cells.empty()) {
                EXPECT_EQ(bytes, "") << "nothing changed";
            }
            // Unchanged cells are checked too, so a write that strays or a gap crossed wrongly is
            // caught.
            for (int row = 0; row < rows; ++row)
                for (int col = 0; col < columns; ++col)
                    ASSERT_TRUE(model.Shows(col, row, wanted.At(col, row))) << "frame " << frame << ", cell " << col << "," << row;
            shown = wanted;
        }
    }
}

// Compares exact bytes. A black 20x5 screen is encoded first, and the state it leaves is the
// starting point of the cases below.
TEST(Encoder, BytesAreTheFewTheChangesNeed)
{
    const Cell black{kSolid, 0, 0};
    const Cell red{kSolid, 0xFF0000, 0xFF0000};
    Grid shown;
    shown.Reset(20, 5);
    for (Cell& c : shown.cells) c = black;
    TerminalState state;
    std::string bytes;
    EncodeChanges(Grid{}, shown, &state, &bytes);
    // One colour, then only spaces, and a move to the start of each row.
    const std::string row(20, ' ');
    // No foreground is ever sent, as spaces do not show one. The row moves leave out the column,
    // which then means the first.
    EXPECT_EQ(bytes, "\x1b[H\x1b[48;2;0;0;0m" + row + "\x1b[2H" + row + "\x1b[3H" + row + "\x1b[4H" + row + "\x1b[5H" + row);

    struct Case {
        const char* what;
        std::vector<std::pair<int, Cell>> cells;  // (column on row 2, cell)
        std::string bytes;
    };
    // Moves count from 1, so column 4 on row 2 is "3;5". In the long gap the cursor stands on
    // column 2 after writing column 1, hence 13 steps to column 15.
    const Case cases[] = {
        {"one cell", {{4, red}}, "\x1b[3;5H\x1b[48;2;255;0;0m "},
        {"on the first column", {{0, red}}, "\x1b[3H\x1b[48;2;255;0;0m "},
        // The unchanged black cell between needs another colour: moved over.
        {"a gap of another colour", {{4, red}, {6, red}}, "\x1b[3;5H\x1b[48;2;255;0;0m \x1b[C "},
        {"a long gap", {{1, red}, {15, red}}, "\x1b[3;2H\x1b[48;2;255;0;0m \x1b[13C "},
        // The top colour is the background already: a lower half block in the bottom's colour.
        {"half block", {{4, red}, {5, Cell{kUpperHalf, 0xFF0000, 0x0000FF}}}, "\x1b[3;5H\x1b[48;2;255;0;0m \x1b[38;2;0;0;255m\u2584"},
        // Red is the foreground now: a full block writes a red cell without a colour change.
        {"full block", {{4, Cell{kUpperHalf, 0xFF0000, 0x0000FF}}, {5, red}}, "\x1b[3;5H\x1b[38;2;255;0;0;48;2;0;0;255m\u2580\u2588"},
        {"indexed", {{4, Cell{kSolid, kIndexed | 196, kIndexed | 196}}}, "\x1b[3;5H\x1b[48;5;196m "},
        {"text", {{4, Cell{U'\u2550', 0xAAAAAA, 0}}}, "\x1b[3;5H\x1b[38;2;170;170;170m\u2550"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Grid wanted = shown;
        for (const auto& [column, cell] : c.cells) wanted.At(column, 2) = cell;
        // Encoding updates the state, so each case works on its own copy and does not depend on
        // the order of the table.
        TerminalState s = state;
        std::string out;
        EncodeChanges(shown, wanted, &s, &out);
        EXPECT_EQ(out, c.bytes);
    }

    // A terminal that draws blocks from its font (xterm) gets one-colour cells as
    // spaces: its full block leaves the cell's edges in the old background.
    EXPECT_TRUE(host::terminal::TerminalKindFor(nullptr).fullBlocks);
    EXPECT_TRUE(host::terminal::TerminalKindFor("").fullBlocks);
    const host::terminal::TerminalKind xterm = host::terminal::TerminalKindFor("XTerm(379)");
    EXPECT_FALSE(xterm.fullBlocks);
    {
        // The same cells as in the "full block" case, but the red one now costs a background
        // change and a space.
        Grid wanted = shown;
        wanted.At(4, 2) = Cell{kUpperHalf, 0xFF0000, 0x0000FF};
        wanted.At(5, 2) = red;
        TerminalState s = state;
        std::string out;
        EncodeChanges(shown, wanted, &s, &out, xterm);
        EXPECT_EQ(out, "\x1b[3;5H\x1b[38;2;255;0;0;48;2;0;0;255m\u2580\x1b[48;2;255;0;0m ");
    }

    // Unchanged cells between, in the colours the terminal has: written again, being shorter.
    Grid redRow = shown;
    // Columns 4 and 6 stay black, as they are in `shown`, so encoding this row writes only red
    // cells and leaves red as the background.
    for (int col = 0; col < 20; ++col) redRow.At(col, 2) = red;
    redRow.At(4, 2) = black;
    redRow.At(6, 2) = black;
    Grid back = redRow;
    back.At(4, 2) = red;
    back.At(6, 2) = red;
    TerminalState s = state;
    std::string out;
    EncodeChanges(shown, redRow, &s, &out);
    // The first encoding is needed only for the state it leaves; its bytes are dropped.
    out.clear();
    EncodeChanges(redRow, back, &s, &out);
    // Column 5 is red already, and rewriting it takes one space where "\x1b[C" would take three
    // bytes. With the background still red, no colour is sent either.
    EXPECT_EQ(out, "\x1b[3;5H   ");
}

}  // namespace
