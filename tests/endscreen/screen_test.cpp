// The stored credits screen: what ShowEndScreen leaves in text memory and the DAC, the
// fixed rows of the frame and texts cell by cell, the layout file it is made from, and
// the shape of the crunched stream.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "endscreen/endscreen.h"
#include "native/runtime.h"
#include "pc/cp437.h"
#include "pc/machine.h"
#include "seam/hw.h"
#include "tests/support/portlog.h"

namespace {

// Draws the credits screen once on an emulated machine and checks the result from several sides.
// DrawEndScreen copies text memory, colour 7 and the port trace into a Screen, and Drawn hands
// that one constant copy to the tests, so their order does not matter. Rows with fixed content are
// compared whole with lines put together by RowBuilder; the others are checked only for frame,
// position and kind of character. The last test does not draw at all but walks the bytes of the
// crunched stream.
constexpr int Columns = 80;
constexpr int Rows = 25;
// Rows 0 to 22 are drawn; rows 23 and 24 must keep what they held before.
constexpr int WrittenRows = 23;
// Differs from the attribute 07h expected in the drawn cells, so a cell that was skipped shows up.
constexpr std::uint8_t Sentinel = 0xEE;

// Code page 437 bytes of the frame.
constexpr std::uint8_t Dot = 0xFA;
constexpr std::uint8_t TopLeftDoubleBar = 0xD5;     // ╒
constexpr std::uint8_t TopRightDoubleBar = 0xB8;    // ╕
constexpr std::uint8_t BottomLeftDoubleBar = 0xD4;  // ╘
constexpr std::uint8_t BottomRightDoubleBar = 0xBE; // ╛
constexpr std::uint8_t DoubleBar = 0xCD;            // ═
constexpr std::uint8_t DoubleBarUp = 0xCF;          // ╧
constexpr std::uint8_t DoubleBarDown = 0xD1;        // ╤
constexpr std::uint8_t DownRight = 0xDA;            // ┌
constexpr std::uint8_t DownLeft = 0xBF;             // ┐
constexpr std::uint8_t UpRight = 0xC0;              // └
constexpr std::uint8_t UpLeft = 0xD9;               // ┘
constexpr std::uint8_t Bar = 0xC4;                  // ─
constexpr std::uint8_t Side = 0xB3;                 // │
constexpr std::uint8_t TeeRight = 0xC3;             // ├
constexpr std::uint8_t TeeLeft = 0xB4;              // ┤

using Line = std::array<std::uint8_t, Columns>;

// A row under construction: spaces, then pieces put at their columns.
struct RowBuilder {
    Line cells;
    RowBuilder() { cells.fill(' '); }
    // Later pieces overwrite earlier ones. at() throws for a column outside 0 to 79, so a slip in
    // an expected row fails the test instead of writing past the line.
    RowBuilder& Put(int column, std::uint8_t c, int count = 1)
    {
        for (int i = 0; i < count; ++i) cells.at(static_cast<std::size_t>(column + i)) = c;
        return *this;
    }
    // Puts one byte in each cell, so the text has to be plain ASCII; a UTF-8 sequence would spread
    // over several cells.
    RowBuilder& Text(int column, const std::string& text)
    {
        for (std::size_t i = 0; i < text.size(); ++i) Put(column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]));
        return *this;
    }
    RowBuilder& Sides() { return Put(0, Side).Put(79, Side); }
};

// Holds copies of everything the tests look at, because the machine is gone once DrawEndScreen
// returns.
struct Screen {
    std::array<Line, Rows> characters{};
    std::array<Line, Rows> attributes{};
    std::array<std::uint8_t, 3> colour7{};
    std::vector<testlog::PortWrite> trace;
    bool restUntouched = true;  // text memory past row 22 kept its sentinel
};

Screen DrawEndScreen()
{
    pc::Machine machine;
    // Has to come before the drawing: whatever still holds the sentinel afterwards was not
    // written.
    for (std::uint32_t i = 0; i < pc::kTextMemorySize; ++i) machine.vga.WriteText(i, Sentinel);
    testlog::PortLog ports(machine);
    ports.On(true);
    rt::Config config;
    rt::Run(machine, config, [] { ShowEndScreen(); });
    Screen screen;
    for (int r = 0; r < Rows; ++r) {
        for (int c = 0; c < Columns; ++c) {
            // A cell is two bytes, the character and then its attribute. Row 1, column 2 is at (80
            // + 2) * 2 = 164, with its attribute at 165.
            const std::uint32_t at = static_cast<std::uint32_t>((r * Columns + c) * 2);
            screen.characters[r][c] = machine.vga.ReadText(at);
            screen.attributes[r][c] = machine.vga.ReadText(at + 1);
        }
    }
    // Starts at 23 * 80 * 2 = 3680, the first byte of row 23, and goes on to the end of text
    // memory.
    for (std::uint32_t i = WrittenRows * Columns * 2; i < pc::kTextMemorySize; ++i)
        if (machine.vga.ReadText(i) != Sentinel) screen.restUntouched = false;
    const std::uint8_t* dac = machine.vga.Dac(7);
    screen.colour7 = {dac[0], dac[1], dac[2]};
    screen.trace = ports.Writes();
    return screen;
}

// The screen is drawn at the first call and shared from then on, so the machine runs once however
// many tests ask for it.
const Screen& Drawn()
{
    static const Screen screen = DrawEndScreen();
    return screen;
}

// Gives UTF-8, which makes failure messages readable and lets a row be compared with a line of the
// layout file.
std::string Show(const Line& line)
{
    std::string out;
    for (std::uint8_t c : line) out += cp437::ToUtf8(c);
    return out;
}

// The rows whose every cell is fixed.
std::vector<std::pair<int, Line>> FixedRows()
{
    // Cells that no piece covers stay spaces, and the test compares those too.
    std::vector<std::pair<int, Line>> rows;
    // The pieces fill the row exactly: 19 + 1 + 39 + 1 + 20 = 80.
    rows.emplace_back(0, RowBuilder()
                             .Put(0, Dot, 19)
                             .Put(19, TopLeftDoubleBar)
                             .Put(20, DoubleBar, 39)
                             .Put(59, TopRightDoubleBar)
                             .Put(60, Dot, 20)
                             .cells);
    // The joints at columns 19 and 59 sit right under the corners of row 0, so the upper box
    // stands on this line.
    rows.emplace_back(1, RowBuilder()
                             .Put(0, Dot, 2)
                             .Put(2, TopLeftDoubleBar)
                             .Put(3, DoubleBar, 16)
                             .Put(19, DoubleBarUp)
                             .Put(20, DoubleBar, 39)
                             .Put(59, DoubleBarUp)
                             .Put(60, DoubleBar, 17)
                             .Put(77, TopRightDoubleBar)
                             .Put(78, Dot, 2)
                             .cells);
    // Steps the frame out from columns 2 and 77, where the corners of row 1 are, to the sides at 0
    // and 79.
    rows.emplace_back(2, RowBuilder()
                             .Put(0, DownRight)
                             .Put(1, Bar)
                             .Put(2, UpLeft)
                             .Put(77, UpRight)
                             .Put(78, Bar)
                             .Put(79, DownLeft)
                             .cells);
    rows.emplace_back(3, RowBuilder().Sides().Text(1, " This presentation was made by:").cells);
    rows.emplace_back(4, RowBuilder().Sides().cells);
    rows.emplace_back(11, RowBuilder().Sides().Text(30, "Hope you liked it").cells);
    rows.emplace_back(12, RowBuilder().Put(0, TeeRight).Put(1, Bar, 78).Put(79, TeeLeft).cells);
    rows.emplace_back(13,
                      RowBuilder().Sides().Text(1, "Snail Mail Address:").Text(27, "Email Address:").cells);
    // Row 2 upside down, with 48 characters of text from column 16, which leaves 16 columns on
    // either side.
    rows.emplace_back(19, RowBuilder()
                              .Put(0, UpRight)
                              .Put(1, Bar)
                              .Put(2, DownLeft)
                              .Text(16, "Any artists out there who can draw stuff for me?")
                              .Put(77, DownRight)
                              .Put(78, Bar)
                              .Put(79, UpLeft)
                              .cells);
    // Rows 20 and 21 mirror rows 1 and 0, with the joints now pointing down to the lower box.
    rows.emplace_back(20, RowBuilder()
                              .Put(0, Dot, 2)
                              .Put(2, BottomLeftDoubleBar)
                              .Put(3, DoubleBar, 16)
                              .Put(19, DoubleBarDown)
                              .Put(20, DoubleBar, 39)
                              .Put(59, DoubleBarDown)
                              .Put(60, DoubleBar, 17)
                              .Put(77, BottomRightDoubleBar)
                              .Put(78, Dot, 2)
                              .cells);
    rows.emplace_back(21, RowBuilder()
                              .Put(0, Dot, 19)
                              .Put(19, BottomLeftDoubleBar)
                              .Put(20, DoubleBar, 39)
                              .Put(59, BottomRightDoubleBar)
                              .Put(60, Dot, 20)
                              .cells);
    rows.emplace_back(22, RowBuilder().Put(0, Dot, 80).cells);
    return rows;
}

TEST(EndScreen, FixedRowsAreExactlyAsDesigned)
{
    for (const auto& [row, expected] : FixedRows()) {
        EXPECT_EQ(Drawn().characters[row], expected)
            << "row " << row << "\n got: " << Show(Drawn().characters[row]) << "\nwant: " << Show(expected);
    }
}

TEST(EndScreen, SidesFrameTheTextRows)
{
    for (int row = 3; row <= 18; ++row) {
        // Row 12 is the dividing line; its ends are tees, not plain sides, and FixedRows covers
        // them.
        if (row == 12) continue;
        EXPECT_EQ(Drawn().characters[row][0], Side) << "row " << row;
        EXPECT_EQ(Drawn().characters[row][79], Side) << "row " << row;
    }
}

// Returns columns `from` up to but not including `to`, as raw code page 437 bytes. Columns 27 to
// 34 are thus the seven cells of "On IRC:".
std::string Field(int row, int from, int to)
{
    const Line& line = Drawn().characters[row];
    return std::string(line.begin() + from, line.begin() + to);
}

TEST(EndScreen, ContactDetailsUnderTheirHeadings)
{
    EXPECT_EQ(Field(17, 27, 34), "On IRC:");
    // The details themselves are left open in this test: an @ somewhere in the right-hand column
    // is enough.
    EXPECT_NE(Field(14, 27, 79).find('@'), std::string::npos) << "an email address under \"Email Address:\"";
    // Columns 27 to 78 are 52 cells, so this fails only if the whole field is blank.
    EXPECT_NE(Field(18, 27, 79), std::string(52, ' ')) << "an IRC line under \"On IRC:\"";
    // Looks at column 1 alone, so each address line has to begin right beside the frame.
    for (int row = 14; row <= 16; ++row) EXPECT_NE(Field(row, 1, 2), " ") << "postal address, row " << row;
    // The two columns keep apart.
    for (int row = 14; row <= 18; ++row) EXPECT_EQ(Field(row, 26, 27), " ") << "row " << row;
}

bool LogoCharacter(std::uint8_t c)
{
    // The full block and the double-line box characters.
    constexpr std::uint8_t Block = 0xDB;
    const bool doubleLine = c == 0xBA || c == 0xBB || c == 0xBC || c == 0xC8 || c == 0xC9 || c == 0xCD ||
                            c == 0xB9 || c == 0xCA || c == 0xCB || c == 0xCC || c == 0xCE;
    return c == Block || doubleLine || c == ' ';
}

TEST(EndScreen, LogoStaysInItsColumns)
{
    int blocks = 0;
    for (int row = 5; row <= 10; ++row) {
        const Line& line = Drawn().characters[row];
        // Only these two rows have decoration, four cells on each side of the logo, and none of
        // the eight may be blank.
        const bool decorated = row == 7 || row == 8;
        for (int c = 1; c <= 78; ++c) {
            const std::uint8_t ch = line[c];
            if (c >= 18 && c <= 61) {
                EXPECT_TRUE(LogoCharacter(ch)) << "row " << row << " column " << c;
                blocks += ch == 0xDB;
            } else if (decorated && ((c >= 14 && c <= 17) || (c >= 62 && c <= 65))) {
                EXPECT_NE(ch, ' ') << "decoration at row " << row << " column " << c;
            } else {
                EXPECT_EQ(ch, ' ') << "row " << row << " column " << c;
            }
        }
    }
    // Spaces count as logo characters, so an empty logo would pass the checks above. This asks for
    // more than 100 full blocks among the 6 * 44 = 264 cells.
    EXPECT_GT(blocks, 100);
}

TEST(EndScreen, EveryWrittenCellIsLightGreyOnBlack)
{
    for (int row = 0; row < WrittenRows; ++row)
        for (int c = 0; c < Columns; ++c)
            ASSERT_EQ(Drawn().attributes[row][c], 0x07) << "row " << row << " column " << c;
    EXPECT_TRUE(Drawn().restUntouched) << "rows 23 and 24 (and the memory after them) were written";
}

TEST(EndScreen, ColourSevenIsBlackBeforeDrawing)
{
    // The cells all have attribute 07h, so with colour 7 black on black the finished screen stays
    // invisible until the colour is raised.
    EXPECT_EQ(Drawn().colour7, (std::array<std::uint8_t, 3>{0, 0, 0}));
    const std::vector<testlog::PortWrite>& trace = Drawn().trace;
    // One index write and three components, with no other write in the trace. The size is asserted
    // because the lines below index into it.
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].port, hw::DacWriteIndex);
    EXPECT_EQ(trace[0].value, 7);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(trace[i].port, hw::DacData);
        EXPECT_EQ(trace[i].value, 0);
    }
}

// A newline at the end of the file adds no empty line, but a carriage return would stay in its
// line and make the comparison fail. If the file cannot be opened the result is empty, which the
// row count catches.
std::vector<std::string> LayoutLines()
{
    std::ifstream in(QUENZ_SOURCE_DIR "/program/endscreen/credits.txt", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    std::vector<std::string> lines;
    std::istringstream split(all.str());
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    return lines;
}

TEST(EndScreen, MatchesTheLayoutFile)
{
    const std::vector<std::string> lines = LayoutLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(WrittenRows));
    for (int row = 0; row < WrittenRows; ++row)
        EXPECT_EQ(Show(Drawn().characters[row]), lines[static_cast<std::size_t>(row)]) << "row " << row;
}

// The stream sets the attribute once at the start and only ever to 7 after that, and
// takes one new line per row.
TEST(EndScreen, StreamShape)
{
    ASSERT_GE(EndScreenLength, 2);
    EXPECT_EQ(EndScreenData[0], 7);
    EXPECT_EQ(EndScreenData[1], 16);
    int newLines = 0;
    int cells = 0;
    // Steps through the codes as a decoder would. Operands are skipped, so a count or character
    // that happens to be 24 is not taken for a new line.
    for (std::uint32_t at = 2; at < EndScreenLength; ++at) {
        const std::uint8_t code = EndScreenData[at];
        if (code == CrunchSpaceRun) {
            ASSERT_LT(at + 1, EndScreenLength);
            // The count byte is one less than the cells it stands for: 25, 79 is a full row of 80.
            cells += EndScreenData[at + 1] + 1;
            // Passes over the count only; the loop's own step passes over the code.
            at += 1;
        } else if (code == CrunchCharRun) {
            // A character run has two operands, the count and the character, and both must lie
            // inside the stream.
            ASSERT_LT(at + 2, EndScreenLength);
            cells += EndScreenData[at + 1] + 1;
            at += 2;
        } else if (code == CrunchNewLine) {
            ++newLines;
        } else if (code >= CrunchFirstLiteral) {
            ++cells;
        } else {
            EXPECT_EQ(code, 7) << "attribute code at byte " << at;
        }
    }
    // New lines stand between rows, so 23 rows have 22 of them.
    EXPECT_EQ(newLines, WrittenRows - 1);
    // Every row is written to its full width, blanks included: 23 * 80 = 1840 cells. A row too
    // short or too long changes the sum.
    EXPECT_EQ(cells, WrittenRows * Columns);
    // Crunched, it is well under one byte per cell.
    EXPECT_LT(EndScreenLength, WrittenRows * Columns / 2);
}

}  // namespace
