// The quenz command itself as the shell starts it: signals in each phase of the real
// presentation, headless and in a window, and a run without a display. The window
// runs use SDL's offscreen driver, which quenz takes only when it is named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pngread.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kQuenz = std::string(QUENZ_BINARY_DIR) + "/host/quenz";
const std::string kData = QUENZ_BINARY_DIR;

// The environment with `changes` applied: an empty value removes the variable.
std::vector<std::string> Environment(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty()) env.push_back(name + "=" + value);
    return env;
}

class Process {
public:
    // Starts quenz with `args`, standard output and error into files in `dir`.
    Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const hosttest::TempDir& dir)
        : out_(dir / "stdout"), err_(dir / "stderr")
    {
        std::vector<std::string> argv = {kQuenz, "--dir", kData};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> envs = Environment(env);
        std::vector<char*> envp;
        for (std::string& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // As a shell starts a foreground command: signals at their defaults, none blocked.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        started_ = posix_spawn(&pid_, kQuenz.c_str(), &files, &attr, argp.data(), envp.data()) == 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
    }
    ~Process()
    {
        if (started_ && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return started_; }
    void Signal(int sig) const { kill(pid_, sig); }

    // The wait status, or none when the process has not ended within `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit = 20s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            else std::this_thread::sleep_for(2ms);
        }
        return status_;
    }
    std::string Out() const { return Read(out_); }
    std::string Err() const { return Read(err_); }

private:
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    bool started_ = false;
    std::optional<int> status_;
};

// Waits until a temporary file of `name` in `dir` holds at least `bytes`.
bool AwaitTemporary(const std::filesystem::path& dir, const std::string& name, std::uintmax_t bytes)
{
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::error_code ec;
            const std::string file = entry.path().filename().string();
            if (file.rfind("." + name + ".", 0) == 0 && entry.file_size(ec) >= bytes && !ec) return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

bool Runnable()
{
    return access(kQuenz.c_str(), X_OK) == 0 && access((kData + "/quenz.dat").c_str(), R_OK) == 0;
}

TEST(Process, SignalsInEveryPhaseEndTheRunWithTheRecordingWholeOrAbsent)
{
    if (!Runnable()) GTEST_SKIP() << "no " << kQuenz << " with its data";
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
        hosttest::TempDir dir;
        const auto captures = dir.Path() / "captures";
        std::filesystem::create_directory(captures);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--record", (captures / "r.png").string()});
        Process quenz(args, c.env, dir);
        ASSERT_TRUE(quenz.Started());
        ASSERT_TRUE(AwaitTemporary(captures, "r.png", c.bytes));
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
    if (!Runnable()) GTEST_SKIP() << "no " << kQuenz << " with its data";
    struct stat st {};
    if (stat("/dev/dri", &st) == 0) GTEST_SKIP() << "a console display may be usable here";
    hosttest::TempDir dir;
    Process quenz({"--frames", "10"},
                  {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}, {"XDG_RUNTIME_DIR", ""}}, dir);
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
    if (!Runnable()) GTEST_SKIP() << "no " << kQuenz << " with its data";
    hosttest::TempDir dir;
    Process quenz({"--terminal", "--frames", "10"}, {}, dir);  // standard output is a file
    ASSERT_TRUE(quenz.Started());
    const auto status = quenz.Wait();
    ASSERT_TRUE(status.has_value()) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(quenz.Err(), "quenz: --terminal: standard output is not a terminal\n");
    EXPECT_EQ(quenz.Out(), "");
}

}  // namespace
