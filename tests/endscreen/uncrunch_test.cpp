// The crunched-stream decoder: each code on a machine's text memory, the line-start
// rule for new lines, truncated streams, and the end of text memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "endscreen/endscreen.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "seam/hw.h"

namespace {

constexpr std::uint8_t Sentinel = 0xEE;  // what text memory holds before decoding
constexpr std::uint32_t Row = 160;

struct Cells {
    std::uint32_t offset;  // byte offset of the first cell
    std::uint32_t count;
    std::uint8_t character;
    std::uint8_t attribute;
};

struct Decoded {
    std::vector<std::uint8_t> text;  // all of text memory afterwards
    std::uint64_t textWrites = 0;    // byte writes the decoder made, in or out of range
};

// Decodes `length` bytes of `stream` (a buffer of exactly the stream's size, so that a
// read past it is caught) at `destination`, on a machine whose text memory holds the
// sentinel everywhere.
Decoded Decode(const std::vector<std::uint8_t>& stream, std::uint16_t destination, std::uint16_t length)
{
    pc::Machine machine;
    for (std::uint32_t i = 0; i < pc::kTextMemorySize; ++i) machine.vga.WriteText(i, Sentinel);
    std::vector<std::uint8_t> source(stream);
    Decoded result;
    rt::Config config;
    rt::Run(machine, config, [&] {
        // With interrupts off, the clock moves only by the decoder's own accesses.
        hw::Cli();
        const pc::Time before = machine.Now();
        Uncrunch(source.data(), destination, length);
        result.textWrites = (machine.Now() - before) / machine.Cost().memoryAccess;
        hw::Sti();
    });
    for (std::uint32_t i = 0; i < pc::kTextMemorySize; ++i) result.text.push_back(machine.vga.ReadText(i));
    return result;
}

Decoded Decode(const std::vector<std::uint8_t>& stream, std::uint16_t destination = 0)
{
    return Decode(stream, destination, static_cast<std::uint16_t>(stream.size()));
}

// Checks all of text memory against `cells` written over the sentinel, in order, and
// that the decoder made exactly the writes those cells need.
void ExpectText(const Decoded& decoded, const std::vector<Cells>& cells)
{
    std::vector<std::uint8_t> expected(pc::kTextMemorySize, Sentinel);
    std::uint64_t writes = 0;
    for (const Cells& run : cells) {
        for (std::uint32_t i = 0; i < run.count; ++i) {
            const std::uint32_t at = run.offset + 2 * i;
            ASSERT_LT(at + 1, pc::kTextMemorySize) << "bad expectation";
            expected[at] = run.character;
            expected[at + 1] = run.attribute;
            writes += 2;
        }
    }
    for (std::uint32_t i = 0; i < pc::kTextMemorySize; ++i) {
        if (decoded.text[i] != expected[i]) {
            ADD_FAILURE() << "first difference at text offset " << i << " (row " << i / Row << ", column "
                          << (i % Row) / 2 << (i % 2 ? ", attribute" : ", character") << "): got "
                          << int{decoded.text[i]} << ", expected " << int{expected[i]};
            break;
        }
    }
    EXPECT_EQ(decoded.textWrites, writes);
}

struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::vector<Cells> cells;
    int length = -1;  // -1: the whole stream
    std::uint16_t destination = 0;
};

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"length 0 writes nothing", {'A', 'B'}, {}, 0},
        {"plain characters start with attribute 0", {'A', 'B'}, {{0, 1, 'A', 0x00}, {2, 1, 'B', 0x00}}},
        {"a foreground code replaces the low nibble", {7, 'A', 12, 'B'}, {{0, 1, 'A', 0x07}, {2, 1, 'B', 0x0C}}},
        {"25 with n = 0 writes one space", {7, 25, 0, 'A'}, {{0, 1, ' ', 0x07}, {2, 1, 'A', 0x07}}},
        {"25 with n = 255 writes 256 spaces", {7, 25, 255}, {{0, 256, ' ', 0x07}}},
        {"26 with n = 255 writes 256 cells", {7, 26, 255, 'x', 'A'}, {{0, 256, 'x', 0x07}, {512, 1, 'A', 0x07}}},
        {"26 writes characters below 32 too", {7, 26, 2, 7}, {{0, 3, 7, 0x07}}},
        {"24 24 moves two rows down from the line start", {7, 'A', 24, 24, 'B'},
         {{0, 1, 'A', 0x07}, {2 * Row, 1, 'B', 0x07}}},
        {"a new line is taken from a mid-row destination", {'A', 'B', 24, 'C'},
         {{100, 1, 'A', 0}, {102, 1, 'B', 0}, {100 + Row, 1, 'C', 0}}, -1, 100},
        {"27 toggles blink", {27, 'A'}, {{0, 1, 'A', 0x80}}},
        {"27 27 leaves the attribute as it was", {7, 27, 27, 'A'}, {{0, 1, 'A', 0x07}}},
        {"background codes keep blink and foreground", {27, 14, 21, 'A', 16, 'B', 23, 'C'},
         {{0, 1, 'A', 0xDE}, {2, 1, 'B', 0x8E}, {4, 1, 'C', 0xFE}}},
        {"foreground codes keep blink and background", {27, 18, 3, 'A', 0, 'B'},
         {{0, 1, 'A', 0xA3}, {2, 1, 'B', 0xA0}}},
        {"28-31 change nothing", {7, 28, 29, 30, 31, 'A'}, {{0, 1, 'A', 0x07}}},
        {"28-31 use one byte of the length each", {28, 29, 30, 31, 'A'}, {}, 4},
        {"a run past column 79 continues on the next row, and 24 goes from the line start",
         {7, 26, 169, 'x', 24, 'B'}, {{0, 170, 'x', 0x07}, {Row, 1, 'B', 0x07}}},
        {"characters 32-255 are written as they are", {32, 127, 128, 255},
         {{0, 1, 32, 0}, {2, 1, 127, 0}, {4, 1, 128, 0}, {6, 1, 255, 0}}},
        // Streams that end inside operands stop without the partial run.
        {"25 without its count", {'A', 25}, {{0, 1, 'A', 0}}},
        {"26 without its count", {'A', 26}, {{0, 1, 'A', 0}}},
        {"26 without its character", {'A', 26, 5}, {{0, 1, 'A', 0}}},
        {"the length cuts a run's operands off", {'A', 26, 5, 'x', 'B'}, {{0, 1, 'A', 0}}, 3},
        {"the length cuts a space run's count off", {'A', 25, 3, 'B'}, {{0, 1, 'A', 0}}, 2},
        // The end of text memory: the cells that fit, nothing past it, no wrap.
        {"a run that would pass the end of text memory is cut there", {7, 26, 9, 'x'},
         {{pc::kTextMemorySize - 4, 2, 'x', 0x07}}, -1, static_cast<std::uint16_t>(pc::kTextMemorySize - 4)},
        {"a cell that would straddle the end is dropped", {'x', 'y'}, {}, -1,
         static_cast<std::uint16_t>(pc::kTextMemorySize - 1)},
        {"a destination past text memory writes nothing", {7, 'A', 24, 'B'}, {}, -1, 0xFFF0},
    };
    return cases;
}

TEST(Uncrunch, CodesTable)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::uint16_t length =
            c.length < 0 ? static_cast<std::uint16_t>(c.stream.size()) : static_cast<std::uint16_t>(c.length);
        ExpectText(Decode(c.stream, c.destination, length), c.cells);
    }
}

// Runs and new lines that carry the position beyond 64 KB must not come back round to
// the top of the screen, as a 16-bit position would.
TEST(Uncrunch, PositionDoesNotWrapRoundTheSegment)
{
    {
        SCOPED_TRACE("runs from near the end of text memory");
        std::vector<std::uint8_t> stream = {7};
        for (int i = 0; i < 140; ++i) stream.insert(stream.end(), {26, 255, 'x'});  // 35,840 cells
        ExpectText(Decode(stream, static_cast<std::uint16_t>(pc::kTextMemorySize - 8)),
                   {{pc::kTextMemorySize - 8, 4, 'x', 0x07}});
    }
    {
        SCOPED_TRACE("new lines beyond 64 KB");
        std::vector<std::uint8_t> stream(410, 24);  // 410 rows: 65,600 bytes down
        stream.push_back('A');
        ExpectText(Decode(stream), {});
    }
    {
        SCOPED_TRACE("a new line brings a run that ran off the end back inside");
        const auto destination = static_cast<std::uint16_t>(pc::kTextMemorySize - 3 * Row);
        ExpectText(Decode({7, 26, 255, 'x', 24, 'A'}, destination),
                   {{destination, 3 * 80, 'x', 0x07}, {destination + Row, 1, 'A', 0x07}});
    }
}

// A long stream of every code, to see that the length bounds the reads exactly.
TEST(Uncrunch, ReadsNoFurtherThanTheLength)
{
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 600; ++i) stream.push_back(static_cast<std::uint8_t>((i * 37 + 11) % 256));
    for (std::uint16_t length = 0; length <= stream.size(); length = static_cast<std::uint16_t>(length + 61)) {
        std::vector<std::uint8_t> prefix(stream.begin(), stream.begin() + length);
        const Decoded whole = Decode(stream, 0, length);
        const Decoded cut = Decode(prefix);
        EXPECT_EQ(whole.text, cut.text) << "length " << length;
    }
}

}  // namespace
