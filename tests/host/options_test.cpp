// Host command lines: what good ones set, and the one line a bad one gets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/keys.h"
#include "host/options.h"
#include "pc/bios.h"

namespace {

using Args = std::vector<std::string>;

// Checks how host command lines are parsed and how the option table, the manual page, the README,
// the key names and the usage text agree. Cases sit in tables: a good argument list goes through
// Parse and then to a lambda that looks at the result, while a bad one must make
// host::ParseOptions return false with a fitting message. The documentation test reads files under
// QUENZ_SOURCE_DIR and reduces their text to lists that are compared with the table in order. A
// fresh host::Options is used for each parse, so no case depends on one before it.
host::Options Parse(const Args& args)
{
    host::Options o;
    std::string error;
    EXPECT_TRUE(host::ParseOptions(args, &o, &error)) << error;
    return o;
}

TEST(Options, Defaults)
{
    // The argument list holds no program name; an empty list stands for the bare command.
    const host::Options o = Parse({});
    EXPECT_FALSE(o.headless);
    EXPECT_FALSE(o.terminal);
    // frames and heapKb are optionals, so an option that was not given stays distinct from one
    // given with any number.
    EXPECT_FALSE(o.frames.has_value());
    EXPECT_EQ(o.cpu, pc::CpuModel::I80486);
    EXPECT_FALSE(o.heapKb.has_value());
    EXPECT_EQ(o.scale, 3);
    EXPECT_TRUE(o.dir.empty());
    EXPECT_TRUE(o.commandTail.empty());
}

// The std::function lets lambdas of different types share one vector. A check may compare an
// optional directly with a number: an empty one equals no number, so the comparison fails instead
// of reading a missing value.
struct GoodCase {
    Args args;
    std::function<void(const host::Options&)> check;
};

TEST(Options, GoodCommandLines)
{
    // Words that are not options are gathered into commandTail in their order, joined by one
    // space, wherever they stand among the options: /d --headless /m leaves "/d /m".
    const std::vector<GoodCase> cases = {
        {{"--headless", "--frames", "700"}, [](const host::Options& o) {
             EXPECT_TRUE(o.headless);
             EXPECT_EQ(o.frames, 700u);
         }},
        {{"/d", "--headless", "/m"}, [](const host::Options& o) { EXPECT_EQ(o.commandTail, "/d /m"); }},
        {{"--", "--headless", "x", "/d"}, [](const host::Options& o) {
             EXPECT_FALSE(o.headless);
             // The first -- is dropped and ends option reading, so the --headless after it is an
             // ordinary word of the tail.
             EXPECT_EQ(o.commandTail, "--headless x /d");
         }},
        {{"-x", "--stats"}, [](const host::Options& o) {
             // One dash does not make an option; the word goes to the tail, and --stats after it
             // is still read as an option.
             EXPECT_EQ(o.commandTail, "-x");
             EXPECT_TRUE(o.stats);
         }},
        {{"--key", "5"}, [](const host::Options& o) {
             // ASSERT_EQ leaves only this lambda when it fails, which is enough to keep keys[0]
             // from being read in an empty vector.
             ASSERT_EQ(o.keys.size(), 1u);
             EXPECT_EQ(o.keys[0].frame, 5u);
             // A frame without a key name means the space key.
             EXPECT_EQ(o.keys[0].key, pc::kKeySpace);
         }},
        {{"--key", "0:esc", "--key", "0:enter", "--key", "9:q"}, [](const host::Options& o) {
             // Two keys may share a frame, and they keep the order of the command line. Two shots
             // of one frame are refused, as the bad cases show.
             ASSERT_EQ(o.keys.size(), 3u);
             EXPECT_EQ(o.keys[0].key, pc::kKeyEsc);
             EXPECT_EQ(o.keys[1].key, pc::kKeyEnter);
             EXPECT_EQ(o.keys[2].frame, 9u);
             // The high byte is the scan code and the low byte the ASCII code: 0x10 for the Q key,
             // 0x71 for a lower-case q.
             EXPECT_EQ(o.keys[2].key, 0x1071);
         }},
        {{"--shot", "10:a.png", "--shot", "20:dir/b:c.png"}, [](const host::Options& o) {
             ASSERT_EQ(o.shots.size(), 2u);
             EXPECT_EQ(o.shots[0].frame, 10u);
             EXPECT_EQ(o.shots[0].file, "a.png");
             // Only the first colon separates: 20:dir/b:c.png gives frame 20 and the file
             // dir/b:c.png, so a file name may itself hold colons.
             EXPECT_EQ(o.shots[1].file, "dir/b:c.png");
         }},
        {{"--frames", "10", "--shot", "9:a.png", "--key", "9"}, [](const host::Options& o) {
             // Frames count from 0, so --frames 10 shows 0 to 9 and frame 9 is the last that a
             // shot or key may name. Frame 10 is refused among the bad cases.
             EXPECT_EQ(o.shots.size(), 1u);
             EXPECT_EQ(o.keys.size(), 1u);
         }},
        {{"--record", "run.png"}, [](const host::Options& o) { EXPECT_EQ(o.record, "run.png"); }},
        {{"--cpu", "80286"}, [](const host::Options& o) { EXPECT_EQ(o.cpu, pc::CpuModel::I80286); }},
        {{"--cpu", "8086"}, [](const host::Options& o) { EXPECT_EQ(o.cpu, pc::CpuModel::I8086); }},
        {{"--heap", "1"}, [](const host::Options& o) { EXPECT_EQ(o.heapKb, 1u); }},
        {{"--heap", "640"}, [](const host::Options& o) { EXPECT_EQ(o.heapKb, 640u); }},
        {{"--dir", "/tmp"}, [](const host::Options& o) { EXPECT_EQ(o.dir, "/tmp"); }},
        {{"--record", "./--x.png", "--headless", "--headless"}, [](const host::Options& o) {
             // The leading ./ lets a file name with two dashes pass as a value. The repeated
             // --headless is accepted too: a flag may be given twice, unlike the options that take
             // one value.
             EXPECT_EQ(o.record, "./--x.png");
             EXPECT_TRUE(o.headless);
         }},
        {{"--scale", "1", "--fullscreen"}, [](const host::Options& o) {
             EXPECT_EQ(o.scale, 1);
             EXPECT_TRUE(o.fullscreen);
         }},
        {{"--scale", "8"}, [](const host::Options& o) { EXPECT_EQ(o.scale, 8); }},
        {{"--terminal", "--terminal", "--frames", "5", "--shot", "1:a.png"}, [](const host::Options& o) {
             EXPECT_TRUE(o.terminal);
             EXPECT_EQ(o.shots.size(), 1u);
         }},
        {{"--help"}, [](const host::Options& o) { EXPECT_TRUE(o.help); }},
        {{"--version"}, [](const host::Options& o) { EXPECT_TRUE(o.version); }},
        {{"--frames", "999999999"}, [](const host::Options& o) { EXPECT_EQ(o.frames, 999999999u); }},
        // Leading zeros are fine, however many; the bound is the number's.
        {{"--start", "00000000000000000000005"}, [](const host::Options& o) { EXPECT_EQ(o.start, 5u); }},
        {{"--start", "000000000000999999999"}, [](const host::Options& o) { EXPECT_EQ(o.start, 999999999u); }},
        {{"--key", "0000000000000000000000412:esc"}, [](const host::Options& o) { EXPECT_EQ(o.keys.at(0).frame, 412u); }},
    };
    for (const GoodCase& c : cases) {
        // Adds the argument list to any failure reported in this round, including one raised
        // inside Parse, which could not otherwise be told apart from the other cases.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Parse reports a failure without stopping, so the check still runs on whatever options
        // were set. The temporary it returns lives until the check is done.
        c.check(Parse(c.args));
    }
}

struct BadCase {
    Args args;
    const char* says;  // a part of the message
};

TEST(Options, BadCommandLinesGetOneLine)
{
    // Several numbers lie just beyond an integer's range: 18446744073709551617 is 2^64 + 1 and
    // 4294967297 is 2^32 + 1. Each would wrap round to 1, and --heap 1 is a good value, so a
    // parser that let them overflow would accept them silently. The case --key 12 --frames 10
    // needs the frame limit to be applied whatever the order of the options, since the key is read
    // before the limit is known.
    const std::vector<BadCase> cases = {
        {{"--key", "x"}, "not a frame number"},
        {{"--key", "-1"}, "not a frame number"},
        {{"--key", ":space"}, "not a frame number"},
        {{"--key", "5:"}, "unknown key name"},
        {{"--key", "5:spacebar"}, "unknown key name"},
        {{"--key", "5:f13"}, "unknown key name"},
        {{"--key", "5:f0"}, "unknown key name"},
        {{"--key", "5:!"}, "unknown key name"},
        {{"--shot", "5"}, "FRAME:FILE"},
        {{"--shot", "5:"}, "FRAME:FILE"},
        {{"--shot", "x:a.png"}, "not a frame number"},
        {{"--shot", "1:a.png", "--shot", "1:b.png"}, "two shots of frame 1"},
        {{"--frames", "-1"}, "--frames"},
        {{"--frames", "0"}, "--frames"},
        {{"--frames", "ten"}, "--frames"},
        {{"--frames", "1e3"}, "--frames"},
        {{"--frames", " 5"}, "--frames"},
        {{"--frames", "99999999999999999999999999"}, "--frames"},
        {{"--frames", "18446744073709551617"}, "--frames"},
        {{"--key", "18446744073709551617"}, "too large"},
        {{"--frames", "10", "--key", "10"}, "never shown"},
        {{"--frames", "10", "--shot", "12:a.png"}, "never shown"},
        {{"--key", "12", "--frames", "10"}, "never shown"},
        {{"--heap", "0"}, "--heap"},
        {{"--heap", "641"}, "--heap"},
        {{"--heap", "4294967297"}, "--heap"},
        {{"--cpu", "68000"}, "unknown processor"},
        {{"--cpu", ""}, "unknown processor"},
        {{"--scale", "0"}, "--scale"},
        {{"--scale", "9"}, "--scale"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--frames=10"}, "unknown option"},
        {{"--frames"}, "--frames needs a value"},
        {{"--headless", "--key"}, "--key needs a value"},
        {{"--shot"}, "needs a value"},
        {{"--record"}, "needs a value"},
        {{"--record", ""}, "--record"},
        {{"--record", "a.png", "--record", "b.png"}, "twice"},
        {{"--dir"}, "needs a value"},
        {{"--dir", ""}, "--dir"},
        {{"--cpu"}, "needs a value"},
        {{"--heap"}, "needs a value"},
        {{"--scale"}, "needs a value"},
        {{"--shot", "1000000000:a.png"}, "too large"},
        {{"--start", "1000000000"}, "--start: frame number too large: 1000000000 (at most 999999999)"},
        {{"--start", "000000000001000000000"}, "too large"},
        {{"--key", "5:space", "--key", "5:esc", "--shot", "5:a.png", "--shot", "5:b.png"}, "two shots of frame 5"},
        // A value left out, so that the next option would be taken for it.
        {{"--record", "--frames", "10"}, "not the option --frames"},
        {{"--dir", "--headless"}, "not the option --headless"},
        {{"--frames", "--headless"}, "--frames"},
        // Options of one value, given twice.
        {{"--frames", "10", "--frames", "20"}, "--frames given twice"},
        {{"--cpu", "80386", "--cpu", "80486"}, "--cpu given twice"},
        {{"--heap", "64", "--heap", "64"}, "--heap given twice"},
        {{"--scale", "2", "--scale", "3"}, "--scale given twice"},
        {{"--dir", "/tmp", "--dir", "/"}, "--dir given twice"},
        // A terminal front end is neither headless nor a window; --scale 3 is the
        // default, but saying it still asks for a window.
        {{"--terminal", "--headless"}, "--terminal and --headless contradict each other"},
        {{"--headless", "--terminal"}, "--terminal and --headless contradict each other"},
        {{"--terminal", "--scale", "3"}, "--terminal and --scale contradict each other"},
        {{"--fullscreen", "--terminal"}, "--terminal and --fullscreen contradict each other"},
        {{"--paused", "--headless"}, "--paused and --headless contradict each other (nothing would go on)"},
        {{"--start", "100", "--frames", "100"}, "--start: frame 100 is never shown with --frames 100"},
        {{"--inspect", "--headless"}, "--inspect and --headless contradict each other (the inspector is a window)"},
        {{"--terminal", "--inspect"}, "--inspect and --terminal contradict each other (the inspector is a window)"},
        // Control characters in a quoted word keep the line one line.
        {{"--die\n\x1b[2J"}, "unknown option --die\\x0A\\x1B[2J (see --help)"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        host::Options o;
        std::string error;
        EXPECT_FALSE(host::ParseOptions(c.args, &o, &error));
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind("quenz: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Holds for the end of the message as well: the text carries no line end of its own.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A front end that takes only some options (the web page) refuses the others by name,
// before their values are read, and still calls an unknown option unknown.
TEST(Options, SubsetOfAFrontEnd)
{
    // The names are the options this front end takes; the phrase completes the refusal, as in "is
    // not available in the page".
    const host::OptionSubset page = {{"--frames", "--key"}, "in the page"};
    struct Case {
        std::vector<std::string> args;
        const char* says;  // nullptr: accepted
    };
    // Refusal by name comes before the other checks: --shot 5 is not told about FRAME:FILE, a bare
    // --record not that it needs a value, and a doubled --scale not that it was given twice. The
    // --shot after -- is a word of the tail, so the first case passes.
    const std::vector<Case> cases = {
        {{"--frames", "10", "--key", "3:esc", "/d", "--", "--shot"}, nullptr},
        {{"--shot", "5:a.png"}, "quenz: --shot is not available in the page (only --frames, --key)"},
        {{"--frames", "10", "--headless"}, "quenz: --headless is not available in the page"},
        {{"--bogus"}, "quenz: unknown option --bogus"},
        {{"--frames", "0"}, "quenz: --frames: expected a number"},
        {{"--shot", "5"}, "quenz: --shot is not available in the page"},
        {{"--record"}, "quenz: --record is not available in the page"},
        {{"--scale", "2", "--scale", "3"}, "quenz: --scale is not available in the page"},
        {{"--key", "5:bogus"}, "quenz: --key: unknown key name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        host::Options o;
        std::string error;
        EXPECT_EQ(host::ParseOptions(c.args, &o, &error, &page), c.says == nullptr) << error;
        // An accepted case has no text to look for, and rfind must not be handed a null pointer.
        if (c.says) {
            EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        }
    }
    // The loop tests only that the first case is accepted; it is parsed again here to see where
    // its words went.
    host::Options o;
    std::string error;
    ASSERT_TRUE(host::ParseOptions({"--frames", "10", "/d", "--", "--shot"}, &o, &error, &page));
    EXPECT_EQ(o.commandTail, "/d --shot");
    EXPECT_TRUE(o.shots.empty());
}

// The page's subset is the table's: it refuses what it cannot do by name.
TEST(Options, PageTakesTheTablesSubset)
{
    const host::OptionSubset page = host::PageOptions();
    // The order counts, since the refusal message lists the names in it. The parentheses round the
    // vector keep the macro from splitting its list at the commas.
    EXPECT_EQ(page.names, (std::vector<std::string>{"--frames", "--key", "--cpu", "--heap", "--stats", "--start", "--paused",
                                                    "--help", "--version"}));
    host::Options o;
    std::string error;
    EXPECT_FALSE(host::ParseOptions({"--shot", "5"}, &o, &error, &page));
    EXPECT_EQ(error, "quenz: --shot is not available in the web page (only --frames, --key, --cpu, --heap, --stats, "
                     "--start, --paused, --help, --version)");
}

// The manual page describes the options of the table, in its order, with the values
// written as --help writes them, and lists the ones the web page takes; so does the
// README.
TEST(Options, ManualPageAndReadmeFollowTheTable)
{
    auto read = [](const char* name) {
        std::ifstream in(std::string(QUENZ_SOURCE_DIR) + "/" + name);
        // A check that does not stop is needed because the lambda returns a string, and
        // ASSERT_TRUE would return nothing. A file that cannot be opened reads as an empty string.
        EXPECT_TRUE(in) << name;
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto unescape = [](std::string text) {
        // The order of the three steps matters. In "\-\-frames " N, dropping the quotes leaves two
        // spaces before N, which the last step reduces to one; the step between turns each \- into
        // a plain dash. The result is --frames N. Every round shortens the text, so the loops end.
        for (const char* drop : {"\\fR", "\\fP", "\\fI", "\\fB", "\""})
            for (std::size_t at; (at = text.find(drop)) != std::string::npos;) text.erase(at, std::strlen(drop));
        for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
        for (std::size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
        return text;
    };
    const std::string page = read("docs/man/quenz.6");
    std::vector<std::string> described;  // "--frames N", from each .TP entry in OPTIONS
    // The section starts at the line break before its heading, so the first line read is empty and
    // the second is the heading itself, which the loop must not take for the end of the section.
    std::istringstream lines(page.substr(page.find("\n.SH OPTIONS\n")));
    std::string previous;
    // previous is updated in the loop header so that the continue below cannot skip it.
    for (std::string line; std::getline(lines, line); previous = line) {
        if (line.rfind(".SH ", 0) == 0 && line != ".SH OPTIONS") break;
        if (previous != ".TP") continue;
        // Drops the macro in front of the entry, up to the first space. In a line without a space,
        // npos + 1 wraps to 0 and the whole line is kept.
        described.push_back(unescape(line.substr(line.find(' ') + 1)));
    }
    std::vector<std::string> table;
    std::vector<std::string> inPage;
    for (const host::OptionSpec& row : host::OptionTable()) {
        // A row whose value is null is a flag and appears by its name alone, with no trailing
        // space, to match the manual's entry exactly.
        table.push_back(std::string(row.name) + (row.value ? std::string(" ") + row.value : ""));
        if (row.inPage) inPage.emplace_back(row.name);
    }
    // Comparing whole vectors catches a missing entry, an extra one, a different order and a
    // differently written value.
    EXPECT_EQ(described, table);

    // The options named between two phrases, in order.
    auto named = [&](const std::string& text, const std::string& from, const std::string& to) {
        const std::size_t begin = text.find(from);
        const std::size_t end = text.find(to, begin);
        // One check covers both phrases: if the first is missing, begin is npos, and a search from
        // there finds nothing either.
        EXPECT_NE(end, std::string::npos) << from;
        const std::string part = unescape(text.substr(begin, end - begin));
        std::vector<std::string> names;
        for (std::size_t at = 0; (at = part.find("--", at)) != std::string::npos;) {
            // Steps over the two dashes, then takes lower-case letters and hyphens, so a comma or
            // space ends the name. In "--frames, --key" the first name stops at 8 and the search
            // goes on to find the next at 10. A name written twice is listed twice and would spoil
            // the comparison.
            std::size_t stop = at + 2;
            while (stop < part.size() && (std::islower(static_cast<unsigned char>(part[stop])) || part[stop] == '-')) ++stop;
            names.push_back(part.substr(at, stop - at));
            at = stop;
        }
        return names;
    };
    // The phrases are anchors in the prose: rewording them in the manual page or the README means
    // changing them here, and an option named between them counts as one the web page takes.
    EXPECT_EQ(named(page, "?args=", "the page refuses the others"), inPage);
    EXPECT_EQ(named(read("README.md"), "characters). Program words and", "work as on the command line"), inPage);
}

TEST(Keys, Names)
{
    // Words such as esc and Enter are matched in either case, but a single letter keeps its own: a
    // is 0x1E61 and A is 0x1E41, the same scan code with another character. The function keys have
    // a low byte of 0, and f11 does not follow on from f10: 0x4400, then 0x8500.
    const std::vector<std::pair<std::string, std::uint16_t>> cases = {
        {"space", 0x3920}, {"enter", 0x1C0D}, {"esc", 0x011B}, {"ESC", 0x011B}, {"Enter", 0x1C0D},
        {"a", 0x1E61},     {"q", 0x1071},     {"z", 0x2C7A},   {"m", 0x326D},   {"A", 0x1E41},
        {"1", 0x0231},     {"9", 0x0A39},     {"0", 0x0B30},   {"f1", 0x3B00},  {"f10", 0x4400},
        {"F5", 0x3F00},    {"f11", 0x8500},   {"f12", 0x8600}, {"up", 0x48E0},  {"down", 0x50E0},
        {"left", 0x4BE0},  {"right", 0x4DE0}, {"backspace", 0x0E08}, {"tab", 0x0F09},
    };
    for (const auto& [name, word] : cases) {
        SCOPED_TRACE(name);
        const auto key = host::KeyByName(name);
        // Must stop the test on a missing key, because the next line dereferences the optional.
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(*key, word);
    }
    // A key name must match exactly: f01 is no spelling of f1, though frame numbers may have
    // leading zeros.
    for (const char* bad : {"", "f13", "f01", "aa", "shift", "-", "fx"})
        EXPECT_FALSE(host::KeyByName(bad).has_value()) << bad;
}

TEST(Options, UsageNamesEveryOptionWithinATerminalsWidth)
{
    const std::string usage = host::UsageText();
    for (const char* option : {"--headless", "--terminal", "--frames", "--key", "--shot", "--record", "--cpu", "--heap", "--dir",
                               "--stats", "--scale", "--fullscreen", "--help", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    std::istringstream lines(usage);
    // getline removes the line break, so the limit of 80 applies to the visible text; size counts
    // bytes.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(usage.find("backspace tab\n"), std::string::npos);  // the last key name
}

}  // namespace
