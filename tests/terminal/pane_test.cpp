// quenz --terminal in tmux: the cells a pane shows against the ones worked out from a
// headless shot of the same frame, and the terminal as it is left on every way out.
//
// Which frame a pane shows is made certain two ways. A run ended by --frames N draws
// frame N-1 whole before it leaves, and with tmux's alternate screen off that picture
// stays in the pane. During the text screen's fade (ended by a signal, so no text dump
// is printed over it) quenz is stopped once its shot of a frame exists, and the pane
// must then show exactly one of the frames around it.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "pc/cp437.h"
#include "support/expected.h"
#include "support/pane.h"

namespace {

using namespace std::chrono_literals;
using termtest::Pane;
using termtest::PaneOptions;

#define SKIP_WITHOUT_TMUX()                                \
    do {                                                   \
        std::string why;                                   \
        if (!termtest::PaneRunnable(&why)) GTEST_SKIP() << why; \
    } while (0)

hosttest::Picture Shot(const testfiles::ScratchDir& dir, const std::string& name)
{
    hosttest::Picture picture;
    EXPECT_TRUE(hosttest::ReadPng(dir / name, &picture)) << name;
    return picture;
}

// The first few cells where the pane differs from `expected`, or "".
std::string GraphicsDifferences(const std::string& capture, const std::vector<termtest::Halves>& expected, int columns,
                                int rows)
{
    const auto lines = termtest::ParsePane(capture);
    std::string out;
    int wrong = 0;
    if (static_cast<int>(lines.size()) < rows) return "the pane has " + std::to_string(lines.size()) + " lines";
    for (int row = 0; row < rows; ++row) {
        const auto& line = lines[static_cast<std::size_t>(row)];
        for (int col = 0; col < columns; ++col) {
            termtest::Halves got{~0u, ~0u};
            const bool known = col < static_cast<int>(line.size()) && termtest::HalvesOf(line[static_cast<std::size_t>(col)], &got);
            const auto& want = expected[static_cast<std::size_t>(row * columns + col)];
            if (known && got == want) continue;
            if (++wrong <= 4) {
                char text[120];
                std::snprintf(text, sizeof text, "cell %d,%d: %06x/%06x, expected %06x/%06x; ", col, row, got.top,
                              got.bottom, want.top, want.bottom);
                out += text;
            }
        }
    }
    return wrong == 0 ? "" : out + std::to_string(wrong) + " cells differ";
}

TEST(Pane, GraphicsFramesMatchTheShotAtTwoSizesAndAfterAResize)
{
    SKIP_WITHOUT_TMUX();
    constexpr int kFrames = 120;
    testfiles::ScratchDir shots;
    std::string out;
    ASSERT_EQ(termtest::Headless({"--frames", std::to_string(kFrames), "--shot", std::to_string(kFrames - 1) + ":" + (shots / "last.png")}, &out), 124);
    const hosttest::Picture last = Shot(shots, "last.png");

    struct Case {
        const char* what;
        PaneOptions pane;
        int resizeColumns, resizeRows;  // 0: no resize
    };
    const Case cases[] = {
        {"160x60, 24-bit", {160, 60, true, false}, 0, 0},
        {"120x40 resized to 100x37, 256 colours", {120, 40, false, false}, 100, 37},
    };
    // Both at once: each takes the presentation's real time.
    std::vector<std::unique_ptr<Pane>> panes;
    for (const Case& c : cases) panes.push_back(std::make_unique<Pane>(std::vector<std::string>{"--frames", std::to_string(kFrames)}, c.pane));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].resizeColumns) continue;
        ASSERT_TRUE(panes[i]->AwaitDrawing());
        panes[i]->Resize(cases[i].resizeColumns, cases[i].resizeRows);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Pane& pane = *panes[i];
        SCOPED_TRACE(c.what);
        const auto status = pane.Status();
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 124);
        EXPECT_EQ(pane.Err(), "quenz: stopped after " + std::to_string(kFrames) + " frames\n");
        EXPECT_EQ(pane.SttyAfter(), pane.SttyBefore());
        const int columns = c.resizeColumns ? c.resizeColumns : c.pane.columns;
        const int rows = c.resizeColumns ? c.resizeRows : c.pane.rows;
        const auto expected = termtest::ExpectedGraphics(last, columns, rows, !c.pane.trueColour);
        EXPECT_EQ(GraphicsDifferences(pane.Capture(), expected, columns, rows), "");
    }
}

// The text screen's characters as the headless text dump printed them.
std::vector<std::uint8_t> DumpedText(const std::string& dump)
{
    std::vector<std::uint8_t> text(80 * 25, ' ');
    std::size_t row = 0;
    std::size_t col = 0;
    for (std::size_t at = 0; at < dump.size() && row < 25;) {
        if (dump[at] == '\n') {
            ++row;
            col = 0;
            ++at;
            continue;
        }
        char32_t c = 0;
        std::uint8_t byte = '?';
        if (!cp437::NextUtf8(dump, &at, &c)) ++at;
        else cp437::FromUnicode(c, &byte);
        if (col < 80) text[row * 80 + col++] = byte;
    }
    return text;
}

// How the pane differs from a text frame at (left, top), or "".
std::string TextDifferences(const std::vector<std::vector<termtest::Shown>>& lines, const std::vector<std::uint8_t>& text,
                            const hosttest::Picture& frame, int left, int top)
{
    std::vector<std::uint32_t> fg, bg;
    std::string error;
    if (!termtest::ExpectedRowColours(frame, text, &fg, &bg, &error)) return error;
    for (int row = 0; row < 25; ++row) {
        if (static_cast<std::size_t>(top + row) >= lines.size()) return "too few lines";
        const auto& line = lines[static_cast<std::size_t>(top + row)];
        for (int col = 0; col < 80; ++col) {
            if (static_cast<std::size_t>(left + col) >= line.size()) return "line " + std::to_string(row) + " too short";
            const termtest::Shown& cell = line[static_cast<std::size_t>(left + col)];
            const std::uint8_t ch = text[static_cast<std::size_t>(row * 80 + col)];
            const bool blank = ch == 0 || ch == ' ' || ch == 0xFF;
            const char32_t glyph = blank ? U' ' : cp437::ToUnicode[ch];
            const auto where = "cell " + std::to_string(col) + "," + std::to_string(row) + ": ";
            if (cell.glyph != glyph) return where + "another character";
            if (cell.bg != bg[static_cast<std::size_t>(row)]) return where + "another background";
            if (!blank && cell.fg != fg[static_cast<std::size_t>(row)]) return where + "another foreground";
        }
    }
    return "";
}

TEST(Pane, TextScreenDuringTheFadeMatchesAShotRowByRow)
{
    SKIP_WITHOUT_TMUX();
    constexpr int kKey = 5;
    constexpr int kMark = 150;  // the fade's band is on the screen
    constexpr int kFirst = kMark - 4;
    constexpr int kLast = kMark + 40;
    testfiles::ScratchDir shots;
    std::vector<std::string> args = {"--key", std::to_string(kKey)};
    for (int f = kFirst; f <= kLast; ++f) args.insert(args.end(), {"--shot", std::to_string(f) + ":" + (shots / (std::to_string(f) + ".png"))});
    std::string dump;
    ASSERT_EQ(termtest::Headless(args, &dump), 0);
    const std::vector<std::uint8_t> text = DumpedText(dump);
    std::vector<hosttest::Picture> frames;
    for (int f = kFirst; f <= kLast; ++f) frames.push_back(Shot(shots, std::to_string(f) + ".png"));

    // 90x27: the text screen centred at (5, 1), black around it.
    const std::string mark = shots / "mark.png";
    Pane pane({"--key", std::to_string(kKey), "--shot", std::to_string(kMark) + ":" + mark}, {90, 27, true, true});
    const auto pid = pane.Pid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(termtest::AwaitFile(mark));
    int matched = -1;
    std::string differences;
    for (int attempt = 0; attempt < 4 && matched < 0; ++attempt) {
        // Stopped, quenz writes nothing more, and tmux reads what it wrote.
        kill(*pid, SIGSTOP);
        std::this_thread::sleep_for(300ms);
        const auto lines = termtest::ParsePane(pane.Capture());
        kill(*pid, SIGCONT);
        for (std::size_t i = 0; i < frames.size() && matched < 0; ++i)
            if (TextDifferences(lines, text, frames[i], 5, 1).empty()) matched = kFirst + static_cast<int>(i);
        differences += "attempt " + std::to_string(attempt) + ", against frame " + std::to_string(kMark) + ": " +
                       TextDifferences(lines, text, frames[static_cast<std::size_t>(kMark - kFirst)], 5, 1) + "\n";
        if (matched >= 0) {
            for (const auto& [col, row] : {std::pair{0, 0}, std::pair{89, 26}, std::pair{4, 10}, std::pair{85, 10}}) {
                const termtest::Shown& cell = lines[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
                EXPECT_EQ(cell.glyph, U' ');
                EXPECT_EQ(cell.bg, 0u) << "around the text, cell " << col << "," << row;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(matched, kFirst) << differences;
    kill(*pid, SIGTERM);
    const auto status = pane.Status();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 128 + SIGTERM);
    EXPECT_EQ(pane.SttyAfter(), pane.SttyBefore());
    EXPECT_EQ(pane.Err(), "");
}

// Waits until the process is in the stopped state ('T' in /proc/PID/stat).
bool Stopped(pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(Pane, TheTerminalIsLeftAsItWasOnEveryWayOut)
{
    SKIP_WITHOUT_TMUX();
    enum class Way { Keys, Frames, Signal, TwoSignals, CtrlC, Crash };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Way way;
        int signal;
        int status;
        PaneOptions pane;
        std::string err;
    };
    const PaneOptions plain{100, 30, true, true};
    const Case cases[] = {
        // A key ends the frame loop, another the fade (keys as tmux sends them: an
        // escape sequence each); the credits are printed after.
        {"keys, the program's end", {}, Way::Keys, 0, 0, plain, ""},
        {"--frames", {"--frames", "30"}, Way::Frames, 0, 124, plain, "quenz: stopped after 30 frames\n"},
        {"SIGTERM on the text screen, cut", {"--key", "5"}, Way::Signal, SIGTERM, 128 + SIGTERM, {60, 20, false, true},
         "quenz: the terminal (60x20) showed only part of the 80x25 text screen\n"},
        {"SIGHUP", {}, Way::Signal, SIGHUP, 128 + SIGHUP, plain, ""},
        // SIGHUP ends the run as it comes; a SIGTERM while that one is handled ends the
        // process at once (status 143, not 129).
        {"SIGTERM while SIGHUP is handled", {}, Way::TwoSignals, SIGTERM, 128 + SIGTERM, plain, ""},
        {"Ctrl+C", {}, Way::CtrlC, 0, 128 + SIGINT, plain, ""},
        {"a crash signal", {}, Way::Crash, SIGSEGV, 128 + SIGSEGV, plain, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pane pane(c.args, c.pane);
        const auto pid = pane.Pid();
        ASSERT_TRUE(pid.has_value());
        ASSERT_TRUE(pane.AwaitDrawing());
        EXPECT_EQ(pane.Display("#{alternate_on}#{cursor_flag}"), "10") << "alternate screen, no cursor";
        EXPECT_NE(termtest::Output("stty -g -F " + pane.Display("#{pane_tty}")), pane.SttyBefore()) << "raw mode";
        switch (c.way) {
        case Way::Keys:
            pane.Keys("F5");
            ASSERT_TRUE(pane.AwaitText("Hope you liked it"));
            pane.Keys("Up");
            // The fade alone lasts 400 frames, 5.7 s; the key ends it at once.
            EXPECT_TRUE(pane.Status(3s).has_value()) << "the arrow key did not end the fade";
            break;
        case Way::Frames: break;
        case Way::Signal:
            if (c.args.size() > 0) {
                ASSERT_TRUE(pane.AwaitText("Hope you liked it"));
            }
            kill(*pid, c.signal);
            break;
        case Way::TwoSignals:
            // Both wait while the process is stopped; when it goes on, the second
            // comes as soon as the handler of the first returns.
            kill(*pid, SIGSTOP);
            ASSERT_TRUE(Stopped(*pid)) << "SIGSTOP did not stop it";
            kill(*pid, SIGHUP);
            kill(*pid, c.signal);
            kill(*pid, SIGCONT);
            break;
        case Way::CtrlC: pane.Keys("C-c"); break;
        case Way::Crash: kill(*pid, c.signal); break;
        }
        const auto status = pane.Status();
        ASSERT_TRUE(status.has_value()) << "still running";
        // A sanitizer build reports the crash and then aborts (another signal) or exits
        // with 1, as its options say; the terminal must be put back all the same.
        if (c.way == Way::Crash) {
            EXPECT_TRUE(*status > 128 || *status == 1) << *status;
        } else {
            EXPECT_EQ(*status, c.status);
        }
        EXPECT_EQ(pane.SttyAfter(), pane.SttyBefore());
        EXPECT_EQ(pane.Display("#{alternate_on}#{cursor_flag}"), "01") << "normal screen, cursor shown";
        // After a crash or a death by signal the shell names it there.
        if (c.way != Way::Crash && c.way != Way::TwoSignals) {
            EXPECT_EQ(pane.Err(), c.err);
        }
        if (c.way == Way::Keys) {
            EXPECT_NE(pane.Capture(false).find("This presentation was made by:"), std::string::npos);
        }
    }
}

TEST(Pane, CtrlZGivesTheTerminalBackUntilTheJobContinues)
{
    SKIP_WITHOUT_TMUX();
    Pane pane({}, {100, 30, true, true});
    const auto pid = pane.Pid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(pane.AwaitDrawing());
    const std::string tty = pane.Display("#{pane_tty}");
    kill(*pid, SIGTSTP);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (pane.Display("#{alternate_on}") != "0" && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pane.Display("#{alternate_on}#{cursor_flag}"), "01");
    EXPECT_EQ(termtest::Output("stty -g -F " + tty), pane.SttyBefore()) << "line settings while stopped";
    kill(*pid, SIGCONT);
    while (pane.Display("#{alternate_on}") != "1" && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pane.Display("#{alternate_on}#{cursor_flag}"), "10");
    EXPECT_NE(termtest::Output("stty -g -F " + tty), pane.SttyBefore()) << "raw again";
    EXPECT_TRUE(pane.AwaitDrawing());
    kill(*pid, SIGTERM);
    const auto status = pane.Status();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 128 + SIGTERM);
    EXPECT_EQ(pane.SttyAfter(), pane.SttyBefore());
}

// The viewer's state on the last row once a control is used: the go-to prompt as it is
// typed, a refusal, a long seek's progress and its stop; Ctrl+W's line, which the
// screen would draw over, comes after the terminal is given back.
TEST(Pane, TheStatusLineShowsThePromptAsTypedAndCtrlWComesAfter)
{
    SKIP_WITHOUT_TMUX();
    Pane pane({"--start", "300", "--paused"}, {100, 30, true, true, false});
    const auto lastRow = [&pane] {
        std::string capture = pane.Capture(false);
        while (!capture.empty() && capture.back() == '\n') capture.pop_back();
        return capture.substr(capture.rfind('\n') + 1);
    };
    const auto awaitLastRow = [&](const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (lastRow().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(awaitLastRow(" frame 300 \u00b7 paused")) << lastRow();
    pane.Keys("C-g 1 2");
    EXPECT_TRUE(awaitLastRow(" go to frame: 12_")) << lastRow();
    pane.Keys("x");
    EXPECT_TRUE(awaitLastRow(" go to frame: 12_ (digits only)")) << lastRow();
    pane.Keys("Enter");
    EXPECT_TRUE(awaitLastRow(" frame 12 \u00b7 paused")) << lastRow();
    pane.Keys("C-w");
    EXPECT_TRUE(awaitLastRow("written when quenz ends: quenz --start 12 --paused")) << lastRow();
    pane.Keys("C-g 4 0 0 0 0 0 0 Enter");
    EXPECT_TRUE(awaitLastRow(" going to frame 4000000: ")) << lastRow();
    pane.Keys("Escape");
    EXPECT_TRUE(awaitLastRow(" frame 12 \u00b7 paused \u00b7 stopped going to frame 4000000")) << lastRow();
    pane.Keys("C-c");
    const auto status = pane.Status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + SIGINT);
    // The line is in the shell's screen, whole, once the terminal is back.
    EXPECT_NE(pane.Capture(false).find("quenz --start 12 --paused\n"), std::string::npos) << pane.Capture(false);
}

}  // namespace
