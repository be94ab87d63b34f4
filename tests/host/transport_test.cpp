// The viewer's controls as a state machine, the slow-motion pacer, and the command line
// that repeats a run: each against the cases that make it go wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/keys.h"
#include "host/options.h"
#include "host/shellwords.h"
#include "host/transport.h"
#include "pc/bios.h"
#include "tests/support/files.h"

namespace {

using host::Control;
using host::Next;

TEST(Transport, ControlsAtAFrameBoundary)
{
    struct Case {
        const char* what;
        bool pausedBefore;
        Control control;
        std::uint64_t shown;
        std::uint64_t goTo;
        Next::Kind kind;
        std::uint64_t frame;
        bool pausedAfter;
    };
    const Case cases[] = {
        {"pause", false, Control::PauseResume, 100, 0, Next::Wait, 0, true},
        {"resume", true, Control::PauseResume, 100, 0, Next::Step, 0, false},
        {"a frame forward is a seek to the next frame", false, Control::FrameForward, 100, 0, Next::Seek, 101, true},
        {"a frame back", true, Control::FrameBack, 800, 0, Next::Seek, 799, true},
        {"no frame before frame 0", true, Control::FrameBack, 0, 0, Next::Seek, 0, true},
        {"a second forward", false, Control::SecondForward, 100, 0, Next::Seek, 170, true},
        {"a second back", false, Control::SecondBack, 100, 0, Next::Seek, 30, true},
        {"a second back from frame 50", false, Control::SecondBack, 50, 0, Next::Seek, 0, true},
        {"go to", false, Control::GoTo, 100, 10000, Next::Seek, 10000, true},
        {"no further than the last frame --start takes", true, Control::SecondForward, host::kMaxFrame - 10, 0,
         Next::Seek, host::kMaxFrame, true},
        {"a go-to past it stops there", true, Control::GoTo, 5, ~std::uint64_t{0}, Next::Seek, host::kMaxFrame, true},
        {"slow motion keeps playing", false, Control::Rate4, 100, 0, Next::Step, 0, false},
    };
    for (const Case& c : cases) {
        host::Transport t(c.pausedBefore);
        t.Apply(c.control, c.shown, c.goTo);
        const Next next = t.NextAction();
        EXPECT_EQ(next.kind, c.kind) << c.what;
        if (next.kind == Next::Seek) {
            EXPECT_EQ(next.frame, c.frame) << c.what;
        }
        EXPECT_EQ(t.Paused(), c.pausedAfter) << c.what;
        // The step or seek happens once; then the transport waits or plays.
        EXPECT_EQ(t.NextAction().kind, c.pausedAfter ? Next::Wait : Next::Step) << c.what;
    }
}

TEST(Transport, ControlsAtOneBoundaryAddUp)
{
    // Held keys and quick presses can bring several controls to one boundary: each
    // moves on from where the one before went.
    struct Case {
        const char* what;
        std::vector<Control> controls;
        std::uint64_t frame;
    };
    const Case cases[] = {
        {"six frames forward", std::vector<Control>(6, Control::FrameForward), 506},
        {"three frames back", std::vector<Control>(3, Control::FrameBack), 497},
        {"forward and back again", {Control::FrameForward, Control::FrameBack}, 500},
        {"a second and a frame", {Control::SecondForward, Control::FrameForward}, 571},
        {"back past frame 0", {Control::SecondBack, Control::SecondBack, Control::SecondBack,
                               Control::SecondBack, Control::SecondBack, Control::SecondBack,
                               Control::SecondBack, Control::SecondBack, Control::FrameBack}, 0},
    };
    for (const Case& c : cases) {
        host::Transport t;
        for (const Control control : c.controls) t.Apply(control, 500);
        const Next next = t.NextAction();
        EXPECT_EQ(next.kind, Next::Seek) << c.what;
        EXPECT_EQ(next.frame, c.frame) << c.what;
        EXPECT_EQ(t.NextAction().kind, Next::Wait) << c.what;
    }
    EXPECT_TRUE(host::ControlRepeats(Control::FrameForward));
    EXPECT_FALSE(host::ControlRepeats(Control::PauseResume));
}

TEST(Transport, RatesAndRestarts)
{
    host::Transport t;
    EXPECT_EQ(t.RateDivisor(), 1u);
    EXPECT_FALSE(t.TakeRestart());
    t.Apply(Control::Rate8, 0);
    EXPECT_EQ(t.RateDivisor(), 8u);
    EXPECT_TRUE(t.TakeRestart());
    EXPECT_FALSE(t.TakeRestart());
    t.Apply(Control::Rate8, 0);
    EXPECT_FALSE(t.TakeRestart());  // the same rate again changes nothing
    t.Apply(Control::Rate2, 0);
    EXPECT_EQ(t.RateDivisor(), 2u);
    t.Apply(Control::PauseResume, 0);
    EXPECT_TRUE(t.TakeRestart());
}

TEST(ViewClock, SlowMotionStretchesTimeAndSeeksKeepItGoingOn)
{
    const pc::Time ms = pc::kPicosPerSecond / 1000;
    host::ViewClock view;
    EXPECT_EQ(view.Advance(14 * ms, 1), 14 * ms);
    EXPECT_EQ(view.Advance(28 * ms, 4), 14 * ms + 4 * 14 * ms);  // a quarter of the rate
    // A seek back to power-on: the machine's clock jumps, the view's does not.
    view.Jump(0);
    EXPECT_EQ(view.Now(), 70 * ms);
    EXPECT_EQ(view.Advance(14 * ms, 1), 84 * ms);
    // The same machine time again (a paused front end asking) adds nothing.
    EXPECT_EQ(view.Advance(14 * ms, 8), 84 * ms);
}

TEST(RepeatCommandLine, EveryKeyOfTheTimelineAndTheOptionsThatDecideFrames)
{
    host::Options o;
    o.cpu = pc::CpuModel::I80386;
    o.heapKb = 300;
    o.programWords = {"/d", "/m"};
    const std::vector<host::KeyAt> log = {
        {412, pc::kKeySpace}, {420, *host::KeyByName("Q")}, {500, *host::KeyByName("f11")}, {900, pc::kKeyEsc},
        {430, 0x0F00}};  // Shift+Tab has no name
    std::size_t dropped = 0;
    // The keys after the frame are written too: the run plays them again from there.
    EXPECT_EQ(host::RepeatCommandLine(o, log, 800, &dropped),
              "quenz --cpu 80386 --heap 300 --key 412:space --key 420:Q --key 500:f11 --key 900:esc --start 800 "
              "--paused -- /d /m");
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(host::RepeatCommandLine(host::Options{}, {{412, pc::kKeySpace}}, 412),
              "quenz --key 412:space --start 412 --paused");
}

// The line pasted into a shell gives the program back its words, byte for byte, and so
// does the page, which reads its ?args= as a shell would; a word that needs no quotes
// gets none.
TEST(RepeatCommandLine, ProgramWordsComeBackFromAShellAsTheyWere)
{
    struct Case {
        std::vector<std::string> words;
        const char* written;  // what follows " -- "
    };
    const Case cases[] = {
        {{"/d", "/m"}, "/d /m"},
        {{"/d;touch pwned", "$(id)", "a  b"}, "'/d;touch pwned' '$(id)' 'a  b'"},
        {{"it's", "\"q\"", "`id`", "$HOME"}, R"('it'\''s' '"q"' '`id`' '$HOME')"},
        {{"two\nlines", "tab\there", "back\\slash"}, "'two\nlines' 'tab\there' 'back\\slash'"},
        {{"gr\xc3\xbc\xc3\x9f", "*", "~", "#x", "a|b&c>d<e"}, "'gr\xc3\xbc\xc3\x9f' '*' '~' '#x' 'a|b&c>d<e'"},
        {{"--", "-x", "key=v,1:2@%+"}, "-- -x key=v,1:2@%+"},
        {{"''", ""}, R"(''\'''\''' '')"},
    };
    const testfiles::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::vector<std::string> args = {"--key", "3:a", "--"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        host::Options o;
        std::string error;
        ASSERT_TRUE(host::ParseOptions(args, &o, &error)) << error;
        const std::string line = host::RepeatCommandLine(o, {}, 3);
        EXPECT_EQ(line, std::string("quenz --start 3 --paused -- ") + c.written);

        // The words after "quenz", as sh sees them, each ended by a NUL.
        const std::string script = "set -- " + line.substr(line.find(' ') + 1) + "\nprintf '%s\\0' \"$@\"\n";
        testfiles::WriteFileBytes(dir.File("line.sh"), testfiles::Bytes(script.begin(), script.end()));
        std::string out;
        ASSERT_EQ(testfiles::Shell("sh " + testfiles::Quote(dir.File("line.sh")), &out), 0);
        std::vector<std::string> expected = {"--start", "3", "--paused", "--"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        std::string joined;
        for (const std::string& w : expected) joined += w + '\0';
        EXPECT_EQ(out, joined);

        std::vector<std::string> read;
        ASSERT_TRUE(host::ShellWords(line, &read, &error)) << error;
        expected.insert(expected.begin(), "quenz");
        EXPECT_EQ(read, expected);
    }
}

// What the page's ?args= takes beside the link's own quoting: double quotes and
// backslashes as a shell reads them, nothing expanded, an open quote refused.
TEST(ShellWords, QuotesAsAShellReadsThem)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"  --key\t100  /d\n", {"--key", "100", "/d"}},
        {R"("a  b" c\ d e"f"'g')", {"a  b", "c d", "efg"}},
        {R"("\$x \q\\" $(id) '')", {R"($x \q\)", "$(id)", ""}},
        {"a\\\nb", {"ab"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> words;
        std::string error;
        ASSERT_TRUE(host::ShellWords(c.text, &words, &error)) << error;
        EXPECT_EQ(words, c.words);
    }
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(host::ShellWords("a 'b", &words, &error));
    EXPECT_EQ(error, "a single quote is not closed");
    EXPECT_FALSE(host::ShellWords(R"("b\")", &words, &error));
    EXPECT_EQ(error, "a double quote is not closed");
}

TEST(Keys, NameOfEveryNamedKeyGoesBack)
{
    for (const char* name : {"space", "enter", "esc", "a", "Z", "0", "9", "f1", "f10", "f11", "f12", "up", "down",
                             "left", "right", "backspace", "tab"}) {
        const auto key = host::KeyByName(name);
        ASSERT_TRUE(key) << name;
        const auto back = host::KeyName(*key);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(host::KeyByName(*back), key) << name;
    }
    EXPECT_FALSE(host::KeyName(0x0F00));
    EXPECT_FALSE(host::KeyName(0x0000));
}

TEST(GoToPrompt, AFrameNumberAndNothingElse)
{
    host::GoToPrompt prompt;
    std::optional<std::uint64_t> go;
    EXPECT_FALSE(prompt.Take(*host::KeyByName("5"), &go));  // closed: the key is the program's
    prompt.Open();
    for (const char* k : {"1", "2", "a", "3", "backspace", "0"}) EXPECT_TRUE(prompt.Take(*host::KeyByName(k), &go)) << k;
    EXPECT_EQ(prompt.Typed(), "120");
    EXPECT_FALSE(go);
    EXPECT_TRUE(prompt.Take(pc::kKeyEnter, &go));
    EXPECT_EQ(go, 120u);
    EXPECT_FALSE(prompt.IsOpen());

    // A key that is not a digit is refused with a word, and the number stays.
    struct Case {
        std::vector<const char*> keys;
        std::string typed;
        std::string line;
    };
    const Case cases[] = {
        {{"1", "2", "space"}, "12", "go to frame: 12_ (digits only)"},
        {{"1", "minus"}, "1", "go to frame: 1_ (digits only)"},
        {{"1", "e", "3"}, "13", "go to frame: 13_"},
        {{"0", "0", "0", "5"}, "5", "go to frame: 5_"},  // leading zeros are fine
        {{"9", "9", "9", "9", "9", "9", "9", "9", "9"}, "999999999", "go to frame: 999999999_"},
        {{"9", "9", "9", "9", "9", "9", "9", "9", "9", "9"}, "999999999", "go to frame: 999999999_ (at most 999999999)"},
        {{"1", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, "100000000", "go to frame: 100000000_ (at most 999999999)"},
    };
    for (const Case& c : cases) {
        prompt.Open();
        for (const char* k : c.keys) {
            const auto key = std::string(k) == "minus" ? std::optional<std::uint16_t>(0x0C2D) : host::KeyByName(k);
            ASSERT_TRUE(key) << k;
            EXPECT_TRUE(prompt.Take(*key, &go));
        }
        EXPECT_EQ(prompt.Typed(), c.typed);
        EXPECT_EQ(prompt.Line(), c.line);
        go.reset();
        prompt.Take(pc::kKeyEnter, &go);
        EXPECT_EQ(go, std::stoull(c.typed));
    }

    go.reset();
    prompt.Open();
    prompt.Take(*host::KeyByName("7"), &go);
    prompt.Take(pc::kKeyEsc, &go);
    EXPECT_FALSE(go);
    EXPECT_FALSE(prompt.IsOpen());
    prompt.Open();
    prompt.Take(pc::kKeyEnter, &go);  // nothing typed: nowhere to go
    EXPECT_FALSE(go);
}

TEST(Transport, SlowerCyclesTheRate)
{
    host::Transport t;
    std::vector<unsigned> rates;
    for (int i = 0; i < 5; ++i) {
        t.Apply(Control::Slower, 0);
        rates.push_back(t.RateDivisor());
    }
    EXPECT_EQ(rates, (std::vector<unsigned>{2, 4, 8, 1, 2}));
    EXPECT_EQ(host::ControlForLetter('P'), Control::PauseResume);
    EXPECT_FALSE(host::ControlForLetter('c'));  // Ctrl+C stays the interrupt
}

}  // namespace
