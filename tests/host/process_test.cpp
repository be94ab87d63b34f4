// The quenz command itself as the shell starts it: signals in each phase of the real
// presentation, headless and in a window, and a run without a display. The window
// runs use SDL's offscreen driver, which quenz takes only when it is named.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pngread.h"
#include "support/process.h"
#include "tests/support/files.h"

namespace {

using namespace std::chrono_literals;

TEST(Process, SignalsInEveryPhaseEndTheRunWithTheRecordingWholeOrAbsent)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    const std::map<std::string, std::string> offscreen = {{"SDL_VIDEODRIVER", "offscreen"}};
    struct Case {
        const char* phase;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int sig;
        std::uintmax_t bytes;  // the signal goes once the recording holds this much ...
        std::chrono::milliseconds after;  // ... and this much later
        bool recorded;  // frames were shown by then, so the recording must be there
    };
    const Case cases[] = {
        {"headless presentation", {"--headless"}, {}, SIGINT, 200'000, 0ms, true},
        {"headless presentation", {"--headless"}, {}, SIGTERM, 200'000, 0ms, true},
        {"headless end screen", {"--headless", "--key", "0"}, {}, SIGINT, 0, 150ms, false},
        {"window start-up", {}, offscreen, SIGTERM, 0, 0ms, false},
        {"window start-up", {}, offscreen, SIGINT, 0, 0ms, false},
        // 8 KB: frames have gone through the file's buffer.
        {"window presentation", {}, offscreen, SIGTERM, 8192, 300ms, true},
        {"window end screen", {"--key", "0"}, offscreen, SIGINT, 8192, 400ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + ", signal " + std::to_string(c.sig));
        testfiles::ScratchDir dir;
        const auto captures = dir.Folder() / "captures";
        std::filesystem::create_directory(captures);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--record", (captures / "r.png").string()});
        hosttest::Launch how;
        how.env = c.env;
        hosttest::QuenzProcess quenz(args, dir, how);
        ASSERT_TRUE(quenz.Started());
        ASSERT_TRUE(hosttest::AwaitTemporary(captures, "r.png", c.bytes));
        std::this_thread::sleep_for(c.after);
        quenz.Signal(c.sig);
        const auto status = quenz.Wait();
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 128 + c.sig);
        EXPECT_EQ(quenz.Out(), "");  // no text screen after a signal
        std::istringstream lines(quenz.Err());
        for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("quenz: ", 0), 0u) << line;

        const std::string left = [&] {
            std::string names;
            // GCC 12 at -O3 reports an overlap inside libstdc++'s inlined "text" + std::string
            // that cannot happen, a known false positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
            for (const auto& entry : std::filesystem::directory_iterator(captures))
                names += (names.empty() ? "" : " ") + entry.path().filename().string();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
            return names;
        }();
        if (c.recorded || left == "r.png") {
            EXPECT_EQ(left, "r.png");
            hosttest::Apng apng;
            std::string error;
            EXPECT_TRUE(hosttest::ReadApng((captures / "r.png").string(), &apng, &error)) << error;
            EXPECT_EQ(apng.declaredFrames, apng.frames.size());
        } else {
            EXPECT_EQ(left, "");
        }
    }
}

TEST(Process, NoDisplayIsOneLineAndStatus2)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    struct stat st {};
    if (stat("/dev/dri", &st) == 0) GTEST_SKIP() << "a console display may be usable here";
    testfiles::ScratchDir dir;
    hosttest::Launch noDisplay;
    noDisplay.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}, {"XDG_RUNTIME_DIR", ""}};
    hosttest::QuenzProcess quenz({"--frames", "10"}, dir, noDisplay);
    ASSERT_TRUE(quenz.Started());
    const auto status = quenz.Wait();
    ASSERT_TRUE(status.has_value()) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    const std::string err = quenz.Err();
    EXPECT_EQ(err.rfind("quenz: no display available (try --headless)", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(quenz.Out(), "");
}

TEST(Process, TerminalWithoutATerminalIsOneLineAndStatus2)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    testfiles::ScratchDir dir;
    hosttest::QuenzProcess quenz({"--terminal", "--frames", "10"}, dir);  // standard output is a file
    ASSERT_TRUE(quenz.Started());
    const auto status = quenz.Wait();
    ASSERT_TRUE(status.has_value()) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(quenz.Err(), "quenz: --terminal: standard output is not a terminal\n");
    EXPECT_EQ(quenz.Out(), "");
}

// The window is a module of its own: a copy of the command without it runs headless
// as ever, and a window is one line naming the module, and status 2.
TEST(Process, WithoutTheWindowsModuleAWindowIsOneLineAndStatus2)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    if (std::filesystem::exists(QUENZ_WINDOW_MODULE_INSTALLED))
        GTEST_SKIP() << "an installed module is there to be found: " << QUENZ_WINDOW_MODULE_INSTALLED;
    testfiles::ScratchDir dir;
    std::filesystem::copy_file(hosttest::kQuenz, dir / "quenz");
    hosttest::Launch alone;
    alone.program = dir / "quenz";
    alone.env = {{"SDL_VIDEODRIVER", "offscreen"}};
    {
        testfiles::ScratchDir out;
        hosttest::QuenzProcess quenz({"--dir", hosttest::kQuenzData, "--headless", "--frames", "10"}, out, alone);
        ASSERT_TRUE(quenz.Started());
        EXPECT_EQ(quenz.ExitStatus(), 124);
        EXPECT_EQ(quenz.Err(), "quenz: stopped after 10 frames\n");
    }
    testfiles::ScratchDir out;
    hosttest::QuenzProcess quenz({"--dir", hosttest::kQuenzData, "--frames", "10"}, out, alone);
    ASSERT_TRUE(quenz.Started());
    EXPECT_EQ(quenz.ExitStatus(), 2);
    const std::string err = quenz.Err();
    EXPECT_EQ(err.rfind("quenz: the window cannot be opened: ", 0), 0u) << err;
    EXPECT_NE(err.find("quenz-window.so"), std::string::npos) << err;
    const std::string advice = " (reinstall quenz, or run with --headless or --terminal)\n";
    EXPECT_TRUE(err.size() > advice.size() && err.compare(err.size() - advice.size(), advice.size(), advice) == 0)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(quenz.Out(), "");
}

}  // namespace
