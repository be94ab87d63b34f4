// The text screen printed at exit: code page 437 as UTF-8, which rows, trimming, and
// the colour sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>

#include "host/textdump.h"

namespace {

TEST(Cp437, ToUtf8)
{
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0xB3, "\u2502"}, {0xC4, "\u2500"}, {0xDB, "\u2588"}, {0xFA, "\u00B7"}, {0xCD, "\u2550"},
        {0xC9, "\u2554"}, {0xB0, "\u2591"}, {0xDF, "\u2580"}, {0x82, "\u00E9"}, {0xE1, "\u00DF"},
        {0x01, "\u263A"}, {0x7F, "\u2302"}, {0x41, "A"},      {0x20, " "},      {0x00, " "},
        {0xFF, "\u00A0"},
    };
    for (const auto& [ch, utf8] : cases) EXPECT_EQ(host::Cp437ToUtf8(ch), utf8) << int(ch);
}

TEST(Cp437, EveryCharacterIsOneCodePoint)
{
    for (int ch = 0; ch < 256; ++ch) {
        const std::string s = host::Cp437ToUtf8(static_cast<std::uint8_t>(ch));
        ASSERT_FALSE(s.empty());
        const auto lead = static_cast<unsigned char>(s[0]);
        // The lead byte gives the UTF-8 length: 0xB3 becomes U+2502, whose bytes E2 94 82 start at
        // or above 0xE0, so three are expected.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : 2;
        EXPECT_EQ(s.size(), length) << ch;
        EXPECT_NE(lead, 0u) << ch;
        if (ch >= 0x20 && ch < 0x7F) {
            EXPECT_EQ(s, std::string(1, static_cast<char>(ch)));
        }
    }
}

// Holds a blank screen and a palette for each test. Tests change cells, cursor and colours freely,
// since Print copies the palette to every scanline just before printing.
class TextDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A cell has the attribute in its high byte and the character in its low byte: 0x07 on
        // 0x20 is a space in colour 7 on colour 0.
        std::fill(screen.cells.begin(), screen.cells.end(), std::uint16_t{0x0720});
        // Each entry is a distinct grey, so colour 7 is 0x777777 unless a test overrides it.
        for (int i = 0; i < 16; ++i) colours[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i) * 0x111111u;
    }
    void Put(int row, int col, const std::string& text, std::uint8_t attr = 0x07)
    {
        for (std::size_t i = 0; i < text.size(); ++i)
            screen.cells[static_cast<std::size_t>(row * host::kTextColumns + col) + i] =
                static_cast<std::uint16_t>(static_cast<std::uint8_t>(text[i]) | attr << 8);
    }
    std::string Print(bool colour = false)
    {
        std::ostringstream out;
        std::fill(screen.lineColours.begin(), screen.lineColours.end(), colours);
        host::PrintTextScreen(screen, colour, out);
        return out.str();
    }
    pc::TextFrame screen;
    std::array<std::uint32_t, 16> colours{};  // every scanline's
};

TEST_F(TextDump, BlankScreenWithCursorAtTopPrintsNothing)
{
    EXPECT_EQ(Print(), "");
}

TEST_F(TextDump, RowsDownToTheLastNonBlankOneTrimmed)
{
    Put(0, 2, "top  ");
    Put(3, 0, "x");
    Put(3, 78, "\xB3");
    // NUL and 0xFF count as blank, so row 5 does not extend the output and row 3 is the last one
    // printed.
    Put(5, 10, std::string("\0\0\xFF", 3));  // shows nothing
    // Leading blanks stay and trailing ones go. In row 3 the 77 spaces fill columns 1 to 77,
    // between the x and the bar in column 78.
    EXPECT_EQ(Print(), "  top\n\n\nx" + std::string(77, ' ') + "\u2502\n");
}

TEST_F(TextDump, NulInsideARowIsASpace)
{
    Put(1, 0, std::string("a\0b", 3));
    EXPECT_EQ(Print(), "\na b\n");
}

TEST_F(TextDump, PrintsDownToTheRowAboveTheCursor)
{
    // The credits: rows 0-22, cursor on row 23, so the prompt comes on row 24.
    for (int row = 0; row <= 22; ++row) Put(row, 0, "\xC4\xC4");
    screen.cursorRow = 23;
    std::string expected;
    for (int row = 0; row <= 22; ++row) expected += "\u2500\u2500\n";
    EXPECT_EQ(Print(), expected);

    // Text below the cursor still prints.
    Put(24, 0, "end");
    // Row 23 is blank and gives the lone newline before row 24.
    expected += "\nend\n";
    EXPECT_EQ(Print(), expected);
}

TEST_F(TextDump, CursorBelowTheTextAddsEmptyRows)
{
    Put(0, 0, "Error: 386+ CPU required");
    // A cursor on row 3 prints rows 0 to 2, hence three newlines.
    screen.cursorRow = 3;
    EXPECT_EQ(Print(), "Error: 386+ CPU required\n\n\n");
    screen.cursorRow = 200;  // past the screen: all 25 rows
    EXPECT_EQ(Print(), "Error: 386+ CPU required\n" + std::string(24, '\n'));
}

TEST_F(TextDump, ColourSequencesFromTheAttribute)
{
    colours[0x1] = 0x0000AA;
    colours[0xE] = 0xFFFF55;
    Put(0, 0, "ab", 0x1E);
    // Attribute 0x11 keeps background 1 from the cells before it, so only a new foreground
    // sequence is expected for the c.
    Put(0, 2, "c", 0x11);
    Put(2, 0, "d", 0x0E);
    const std::string yellowOnBlue = "\x1b[38;2;255;255;85m\x1b[48;2;0;0;170m";
    // The reset ends each coloured row, so row 2 sets both colours again, while the blank row 1
    // gets no sequence.
    EXPECT_EQ(Print(true), yellowOnBlue + "ab\x1b[38;2;0;0;170mc\x1b[0m\n\n" +
                               "\x1b[38;2;255;255;85m\x1b[48;2;0;0;0md\x1b[0m\n");
}

TEST_F(TextDump, BlinkLimitsTheBackground)
{
    colours[0x9] = 0x5555FF;
    colours[0x1] = 0x0000AA;
    // The high nibble of 0x97 is 9. With blink on, its top bit means blinking and leaves
    // background 1, 0x0000AA; with blink off all four bits select colour 9, 0x5555FF.
    Put(0, 0, "x", 0x97);
    screen.blink = true;
    EXPECT_NE(Print(true).find("\x1b[48;2;0;0;170m"), std::string::npos);
    screen.blink = false;
    EXPECT_NE(Print(true).find("\x1b[48;2;85;85;255m"), std::string::npos);
}

TEST_F(TextDump, PlainOutputHasNoEscapes)
{
    Put(0, 0, "plain", 0x4F);
    EXPECT_EQ(Print(false), "plain\n");
}

}  // namespace
