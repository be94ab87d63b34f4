// Terminal input bytes as BIOS keys.
#include <gtest/gtest.h>

#include "host/keys.h"
#include "host/terminal/keys.h"

namespace {

using host::terminal::KeyDecoder;

// Looks each name up with host::KeyByName and keeps the order given, so a list reads as the keys
// expected from the bytes. Each name must be one that lookup knows, since its result is
// dereferenced at once.
std::vector<std::uint16_t> Named(std::initializer_list<const char*> names)
{
    std::vector<std::uint16_t> keys;
    for (const char* n : names) keys.push_back(*host::KeyByName(n));
    return keys;
}

TEST(TerminalKeys, SequencesAsTerminalsSendThem)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::uint16_t> keys;
    };
    // A modifier parameter is dropped: `1;5A` is plain up. CR and LF each give an enter, so "\r\n"
    // gives two. In the long unknown sequence `x` is the final byte that ends it, and only the `b`
    // after it is a key. The Esc literal is cut before "a" because a hex escape takes every hex
    // digit that follows, and `\x1ba` would be a single character.
    const Case cases[] = {
        {"letters and digits", "aZ09", {*host::LetterKey('a', false), *host::LetterKey('z', true), *host::DigitKey('0'), *host::DigitKey('9')}},
        {"space, enter, tab, backspace", " \r\n\t\x7f\b", Named({"space", "enter", "enter", "tab", "backspace", "backspace"})},
        {"arrows, normal and application mode", "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD", Named({"up", "down", "right", "left", "up", "left"})},
        {"arrows with modifiers", "\x1b[1;5A\x1b[1;2D", Named({"up", "left"})},
        {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", Named({"f1", "f2", "f3", "f4"})},
        {"xterm F1 with shift", "\x1b[1;2P", Named({"f1"})},
        {"VT220 F1-F12", "\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", Named({"f1", "f5", "f6", "f10", "f11", "f12"})},
        {"Linux console F1-F5", "\x1b[[A\x1b[[E", Named({"f1", "f5"})},
        {"keypad enter", "\x1bOM", Named({"enter"})},
        {"Esc before a key", "\x1b\x1b" "a", {*host::KeyByName("esc"), *host::KeyByName("esc"), *host::LetterKey('a', false)}},
        {"keys without a BIOS name", "\x1b[2~\x1b[H\x1b[200~!@\x03\xc3\xa4", {}},
        {"a long unknown sequence", "\x1b[" + std::string(40, '1') + "xb", Named({"b"})},
    };
    for (const Case& c : cases) {
        KeyDecoder decoder;
        std::vector<std::uint16_t> keys;
        decoder.Feed(c.bytes, &keys);
        // A lone Esc still held after the bytes would come out here as an extra key and fail the
        // comparison.
        decoder.Expire(&keys);
        EXPECT_EQ(keys, c.keys) << c.what;
    }
}

TEST(TerminalKeys, CutSequencesWaitForTheirRest)
{
    // Every split of a sequence gives the same key once the rest comes.
    const std::string bytes = "\x1b[17~\x1bOP\x1b[[B\x1b[1;5C";
    // Both ends are included, so at split 0 and at the full length one of the feeds is empty and
    // must change nothing. Split 1 leaves a bare Esc at the end of the first feed, which must not
    // become the esc key, as more bytes follow before any Expire.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        KeyDecoder decoder;
        std::vector<std::uint16_t> keys;
        decoder.Feed(bytes.substr(0, split), &keys);
        decoder.Feed(bytes.substr(split), &keys);
        // Expire is not called in this loop: the keys have to come out of Feed alone, with nothing
        // left waiting.
        EXPECT_FALSE(decoder.Holding());
        EXPECT_EQ(keys, Named({"f6", "f1", "f2", "right"})) << "split at " << split;
    }
    // A lone Esc is Esc only once nothing followed.
    KeyDecoder decoder;
    std::vector<std::uint16_t> keys;
    decoder.Feed("\x1b", &keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.Holding());
    decoder.Expire(&keys);
    EXPECT_EQ(keys, Named({"esc"}));
    // A cut sequence that never ends is dropped, however long it is.
    keys.clear();
    // Unlike the lone Esc, a started sequence gives nothing on Expire: neither esc nor the digit
    // 1.
    decoder.Feed("\x1b[1", &keys);
    decoder.Expire(&keys);
    EXPECT_TRUE(keys.empty());
    decoder.Feed("\x1b[" + std::string(40, '1'), &keys);
    EXPECT_TRUE(decoder.Holding());
    decoder.Feed("b", &keys);  // its final byte, as in one piece
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(decoder.Holding());
    // The same bytes as before, but Expire now comes before the `b`. The sequence is over by then,
    // so `b` is a key of its own and not the final byte.
    decoder.Feed("\x1b[" + std::string(40, '1'), &keys);
    decoder.Expire(&keys);
    decoder.Feed("b", &keys);
    EXPECT_EQ(keys, Named({"b"}));
}

// The bytes cut anywhere, once or twice, give the keys they give in one piece:
// sequences longer than the decoder holds back included.
TEST(TerminalKeys, EverySplitGivesTheSameKeys)
{
    // Beside plain keys this holds eight parameters before `A` (up), a 15 behind thirty zeros
    // (still f5), a space before the final `B` (still down) and twenty empty parameters before
    // `~`, which give no key.
    const std::string bytes = "a\x1b[1;2;3;4;5;6;7;8A\x1b[" + std::string(30, '0') + "15~\x1bOQ\x1b[[C\x1b[1;5 B" +
                              "\x1b[" + std::string(20, ';') + "~z";
    // The uncut result is checked against a list written by hand first, so the splits below are
    // held to the right keys and not merely to each other.
    KeyDecoder whole;
    std::vector<std::uint16_t> expected;
    whole.Feed(bytes, &expected);
    EXPECT_EQ(expected, (std::vector<std::uint16_t>{*host::LetterKey('a', false), *host::KeyByName("up"),
                                                    *host::KeyByName("f5"), *host::KeyByName("f2"),
                                                    *host::KeyByName("f3"), *host::KeyByName("down"),
                                                    *host::LetterKey('z', false)}));
    // With i == j the middle piece is empty, which covers the single cuts too. The 92 bytes give
    // 93 * 94 / 2 = 4371 pairs.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        for (std::size_t j = i; j <= bytes.size(); ++j) {
            KeyDecoder decoder;
            std::vector<std::uint16_t> keys;
            decoder.Feed(bytes.substr(0, i), &keys);
            decoder.Feed(bytes.substr(i, j - i), &keys);
            decoder.Feed(bytes.substr(j), &keys);
            // ASSERT stops at the first bad pair, where EXPECT could report thousands.
            ASSERT_EQ(keys, expected) << "split at " << i << " and " << j;
        }
    }
}

// Ctrl with a control's letter is the viewer's: it never reaches the program, and the
// keys around it do, in order.
TEST(TerminalKeys, ControlsAreTheHostsNotKeys)
{
    host::terminal::KeyDecoder decoder;
    std::vector<std::uint16_t> keys;
    // Ctrl with a letter sends the letter's low five bits: P is 0x10, F 0x06, W 0x17. The literal
    // is cut before "b" so that `\x10b` is not read as one escape.
    decoder.Feed(std::string("a\x10" "b\x06\x02\x0e\x12\x07\x0f\x17", 10), &keys);
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{*host::KeyByName("a"), *host::KeyByName("b")}));
    using host::Control;
    // The controls come in the order typed, and taking them empties the list, as the second call
    // shows.
    EXPECT_EQ(decoder.TakeControls(),
              (std::vector<Control>{Control::PauseResume, Control::FrameForward, Control::FrameBack, Control::SecondForward,
                                    Control::SecondBack, Control::GoTo, Control::Slower, Control::WriteCommandLine}));
    EXPECT_TRUE(decoder.TakeControls().empty());
    // Ctrl+H, Ctrl+I and Ctrl+M stay Backspace, Tab and Enter.
    keys.clear();
    decoder.Feed("\x08\x09\x0d", &keys);
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{*host::KeyByName("backspace"), *host::KeyByName("tab"), *host::KeyByName("enter")}));
    EXPECT_TRUE(decoder.TakeControls().empty());
}

}  // namespace

// The answer to the question on synchronised updates comes among the keys: read, never
// a key, however it is split.
TEST(TerminalKeys, TheSynchronisedUpdateAnswerIsReadAndIsNoKey)
{
    struct Case {
        const char* what;
        std::string answer;
        // What SyncUpdates must say once the whole answer has been fed.
        bool sync;
    };
    // An answer has the form `ESC [ ? mode ; state $ y`. Only mode 2026 with state 1, 2 or 3
    // counts as support; without the `?` the number belongs to another set of modes.
    const Case cases[] = {
        {"reset: offered", "\x1b[?2026;2$y", true},
        {"set: offered", "\x1b[?2026;1$y", true},
        {"always set", "\x1b[?2026;3$y", true},
        {"not recognised", "\x1b[?2026;0$y", false},
        {"always reset", "\x1b[?2026;4$y", false},
        {"another mode", "\x1b[?2004;2$y", false},
        {"an ANSI mode's answer", "\x1b[2026;2$y", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The letters on both sides show that the answer swallows no neighbour and leaks none of
        // its own bytes as keys, such as the digits of 2026.
        const std::string bytes = "a" + c.answer + "b";
        for (std::size_t i = 0; i <= bytes.size(); ++i) {
            KeyDecoder decoder;
            std::vector<std::uint16_t> keys;
            decoder.Feed(bytes.substr(0, i), &keys);
            decoder.Feed(bytes.substr(i), &keys);
            EXPECT_EQ(keys, (std::vector<std::uint16_t>{*host::LetterKey('a', false), *host::LetterKey('b', false)})) << i;
            EXPECT_EQ(decoder.SyncUpdates(), c.sync) << i;
        }
    }
}
