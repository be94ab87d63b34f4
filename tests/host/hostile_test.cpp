// The commands under hostile conditions, as child processes: standard descriptors
// closed, memory and file size limits, every signal that ends a process, output that
// cannot be written, no data. Whatever happens, a failure is one line and a non-zero
// status, and a capture is whole or absent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/pngread.h"
#include "support/process.h"
#include "tests/support/files.h"
#include "tests/support/sanitized.h"
#include "util/endsignals.h"

namespace {

namespace fs = std::filesystem;

// The files in `dir`, sorted, as one string.
std::string Files(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
    return joined;
}

// Every line of a failure is one of quenz's own, and there is at least one.
void ExpectOwnLines(const std::string& err, const char* prefix = "quenz: ")
{
    EXPECT_FALSE(err.empty());
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
}

// A closed descriptor would be the next file opened: a capture's temporary file
// as standard error got the end-of-run lines written into it.
TEST(Hostile, ClosedStandardDescriptorsAreNeverACapture)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    for (const int fd : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
        testfiles::ScratchDir dir;
        const fs::path captures = dir.Folder() / "captures";
        fs::create_directory(captures);
        hosttest::Launch how;
        how.closed = {fd};
        hosttest::QuenzProcess quenz({"--headless", "--key", "10", "--shot", "99999:" + (captures / "late.png").string(),
                                      "--record", (captures / "out.png").string()},
                                     dir, how);
        ASSERT_TRUE(quenz.Started());
        const auto status = quenz.ExitStatus();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 2) << "the late shot was not taken";
        hosttest::Apng apng;
        std::string error;
        ASSERT_TRUE(hosttest::ReadApng((captures / "out.png").string(), &apng, &error)) << error;
        EXPECT_EQ(apng.declaredFrames, apng.frames.size());
        EXPECT_EQ(Files(captures), "out.png");
    }
    // quenz-pack's listing on a closed standard output goes nowhere, and is no failure.
    testfiles::ScratchDir dir;
    hosttest::Launch pack;
    pack.program = hosttest::kQuenzPack;
    pack.closed = {1};
    hosttest::QuenzProcess list({"--list", hosttest::kQuenzData + "/quenz.dat"}, dir, pack);
    EXPECT_EQ(list.ExitStatus(), 0);
    EXPECT_EQ(list.Err(), "");
}

// --help, --version and the text screen at the end to a full disk.
TEST(Hostile, AFailedWriteToStandardOutputIsStatus2)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    const std::vector<std::string> cases[] = {{"--help"}, {"--version"}, {"--headless", "--key", "10"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        testfiles::ScratchDir dir;
        hosttest::Launch how;
        how.out = "/dev/full";
        hosttest::QuenzProcess quenz(args, dir, how);
        EXPECT_EQ(quenz.ExitStatus(), 2);
        EXPECT_EQ(quenz.Err(), "quenz: cannot write to standard output: No space left on device\n");
    }
}

// Below what a recording needs, in each place it may run out (its threads, its ring,
// the scaler's buffers): one line and status 2, never an abort, and the file there
// before as it was; with enough, the whole recording.
TEST(Hostile, MemoryLimitsFailTheRecordingCleanly)
{
#ifdef QUENZ_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any limit here";
#endif
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    for (const rlim_t mb : {40, 48, 55, 58, 61, 64, 512}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        testfiles::ScratchDir dir;
        const fs::path captures = dir.Folder() / "captures";
        fs::create_directory(captures);
        const std::string before = "the recording before";
        std::ofstream(captures / "out.png") << before;
        hosttest::Launch how;
        how.memoryLimit = mb << 20;
        hosttest::QuenzProcess quenz({"--headless", "--key", "400", "--record", (captures / "out.png").string()}, dir, how);
        ASSERT_TRUE(quenz.Started());
        const auto status = quenz.Wait();
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        if (WEXITSTATUS(*status) == 0) {
            hosttest::Apng apng;
            std::string error;
            ASSERT_TRUE(hosttest::ReadApng((captures / "out.png").string(), &apng, &error)) << error;
            EXPECT_EQ(apng.frames.size(), 799u);
            EXPECT_EQ(Files(captures), "out.png");
        } else {
            EXPECT_EQ(WEXITSTATUS(*status), 2);
            const std::string err = quenz.Err();
            ExpectOwnLines(err);
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_EQ(Files(captures), "out.png");
            std::ifstream in(captures / "out.png");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
        }
        if (mb == 512) {
            EXPECT_EQ(WEXITSTATUS(*status), 0) << "enough memory";
        }
    }
}

// A file size limit: SIGXFSZ left at its default ends the run as it would, without
// the temporary file; ignored, the write fails with its reason in the line. A video is
// written on the recording's own threads, which leave signals to the machine's: there
// the write fails as if the signal were ignored.
TEST(Hostile, AFileSizeLimitLeavesNoTemporaryFile)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    struct Case {
        const char* what;
        std::vector<std::string> args;  // the capture is made in captures/
        bool signalDefault;  // SIGXFSZ at its default
        bool kills;
    };
    const Case cases[] = {
        {"a shot, killed", {"--shot", "560:s.png"}, true, true},
        {"a shot, refused", {"--shot", "560:s.png"}, false, false},
        {"a video", {"--record", "r.mkv"}, true, false},
        {"a recording, refused", {"--record", "r.png"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfiles::ScratchDir dir;
        const fs::path captures = dir.Folder() / "captures";
        fs::create_directory(captures);
        hosttest::Launch how;
        how.fileLimit = 1024;
        how.fileLimitKills = c.signalDefault;
        how.cwd = captures.string();
        std::vector<std::string> args = {"--headless", "--key", "400"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        hosttest::QuenzProcess quenz(args, dir, how);
        ASSERT_TRUE(quenz.Started());
        const auto status = quenz.Wait();
        ASSERT_TRUE(status.has_value()) << "still running";
        if (c.kills) {
            ASSERT_TRUE(WIFSIGNALED(*status));
            EXPECT_EQ(WTERMSIG(*status), SIGXFSZ);
        } else {
            ASSERT_TRUE(WIFEXITED(*status));
            EXPECT_EQ(WEXITSTATUS(*status), 2);
            EXPECT_NE(quenz.Err().find("File too large"), std::string::npos) << quenz.Err();
        }
        EXPECT_EQ(Files(captures), "");
    }
}

// Each signal that would end the process ends it as it would, in the middle of a
// recording, and takes the recording's temporary file with it.
TEST(Hostile, EverySignalThatEndsTheRunRemovesTheTemporaryFile)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    for (const int sig : util::SignalsThatEndTheProcess()) {
        // These three finish the captures and exit (the process tests); a sanitizer
        // takes crashes for its own.
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) continue;
#ifdef QUENZ_TEST_SANITIZED
        if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE) continue;
#endif
        SCOPED_TRACE(std::string("signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")");
        testfiles::ScratchDir dir;
        const fs::path captures = dir.Folder() / "captures";
        fs::create_directory(captures);
        hosttest::QuenzProcess quenz({"--headless", "--record", (captures / "r.png").string()}, dir);
        ASSERT_TRUE(quenz.Started());
        ASSERT_TRUE(hosttest::AwaitTemporary(captures, "r.png", 1));
        quenz.Signal(sig);
        const auto status = quenz.Wait();
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFSIGNALED(*status)) << "exited with " << WEXITSTATUS(*status);
        EXPECT_EQ(WTERMSIG(*status), sig);
        EXPECT_EQ(Files(captures), "");
    }
}

// No data where quenz looks by itself: one line naming the folder, and the run as
// the program makes it (status 0).
TEST(Hostile, NoDataIsOneLineNamingTheFolder)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    testfiles::ScratchDir dir;
    const fs::path empty = dir.Folder() / "empty";
    fs::create_directory(empty);
    hosttest::Launch how;
    how.noDir = true;
    how.cwd = empty.string();
    hosttest::QuenzProcess quenz({"--headless", "--key", "10"}, dir, how);
    EXPECT_EQ(quenz.ExitStatus(), 0);
    const std::string err = quenz.Err();
    if (err.empty()) GTEST_SKIP() << "an installed quenz.dat was found";
    EXPECT_EQ(err.rfind("quenz: no readable quenz.dat in ", 0), 0u) << err;
    EXPECT_NE(err.find("quenz-pack"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace

// A video recording under memory limits: FFmpeg's libraries that cannot be loaded are
// named with dlerror's reason, and an encoder that cannot allocate is "out of memory",
// in quenz's own line; the libraries' messages are held back, but for x264's line of a
// failed allocation, which it prints itself.
TEST(Hostile, MemoryLimitsSayWhyAVideoCannotBeRecorded)
{
#ifdef QUENZ_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any limit here";
#endif
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    for (const rlim_t mb : {150, 200, 250}) {
        for (const char* name : {"out.mp4", "out.webm", "out.mkv"}) {
            SCOPED_TRACE(std::to_string(mb) + " MB, " + name);
            testfiles::ScratchDir dir;
            const std::string path = (dir.Folder() / name).string();
            hosttest::Launch how;
            how.memoryLimit = mb << 20;
            hosttest::QuenzProcess quenz({"--headless", "--frames", "30", "--record", path}, dir, how);
            const auto status = quenz.ExitStatus();
            ASSERT_TRUE(status.has_value());
            if (*status == 124) continue;  // enough for this one
            EXPECT_EQ(*status, 2);
            std::istringstream lines(quenz.Err());
            std::vector<std::string> own;
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("x264 [error]: malloc of size ", 0) == 0) continue;
                own.push_back(line);
            }
            ASSERT_EQ(own.size(), 1u) << quenz.Err();
            const std::string& line = own.front();
            const bool loading = line.rfind("quenz: --record: cannot record " + path + ": FFmpeg's lib", 0) == 0 &&
                                 line.find(" cannot be loaded: ") != std::string::npos;
            const bool memory = line == "quenz: --record: cannot write " + path + ": out of memory";
            EXPECT_TRUE(loading || memory) << line;
            EXPECT_FALSE(fs::exists(path));
        }
    }
}

// Data the program would not read is said in one line before the run, as the program
// opens it: a quenz.dat that is a link, in the folder named or the working directory,
// and a title_picture that crosses the 2 GB a 32-bit offset reaches (which quenz-pack
// does not list either).
TEST(Hostile, DataTheProgramCannotReadIsOneLine)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    const std::string help =
        " (make builds it as build/quenz.dat, the package installs it, and quenz-pack packs a picture of your own)\n";
    testfiles::ScratchDir dir;
    const fs::path linked = dir.Folder() / "linked";
    fs::create_directory(linked);
    fs::create_symlink(hosttest::kQuenzData + "/quenz.dat", linked / "quenz.dat");
    {
        hosttest::Launch how;
        how.noDir = true;
        hosttest::QuenzProcess quenz({"--headless", "--frames", "10", "--dir", linked.string()}, dir, how);
        EXPECT_EQ(quenz.ExitStatus(), 2);
        EXPECT_EQ(quenz.Err(), "quenz: --dir: " + (linked / "quenz.dat").string() +
                                   " is a symbolic link, which the program does not follow" + help);
    }
    {
        hosttest::Launch how;
        how.noDir = true;
        how.cwd = linked.string();
        hosttest::QuenzProcess quenz({"--headless", "--frames", "10"}, dir, how);
        EXPECT_EQ(quenz.ExitStatus(), 124);
        EXPECT_EQ(quenz.Err(), "quenz: ./quenz.dat is a symbolic link, which the program does not follow, so the "
                               "title picture stays black" + help + "quenz: stopped after 10 frames\n");
    }
    // The built data with its title_picture moved to start 256 bytes before 2^31, in a
    // sparse file of 2.2 GB.
    const fs::path sparse = dir.Folder() / "sparse";
    fs::create_directory(sparse);
    std::ifstream in(hosttest::kQuenzData + "/quenz.dat", std::ios::binary);
    std::string data(std::istreambuf_iterator<char>(in), {});
    std::size_t record = 30;
    while (record + 30 <= data.size() && data.compare(record, 14, std::string("title_picture\0", 14)) != 0) record += 30;
    ASSERT_LT(record + 30, data.size());
    constexpr std::uint32_t kStart = 0x7FFFFF00;
    for (int i = 0; i < 4; ++i) data[record + 16 + i] = static_cast<char>(kStart >> (8 * i));
    std::ofstream(sparse / "quenz.dat", std::ios::binary) << data;
    fs::resize_file(sparse / "quenz.dat", 2'200'000'000);
    {
        hosttest::Launch how;
        how.noDir = true;
        hosttest::QuenzProcess quenz({"--headless", "--frames", "10", "--dir", sparse.string()}, dir, how);
        EXPECT_EQ(quenz.ExitStatus(), 124);
        EXPECT_EQ(quenz.Err(), "quenz: " + (sparse / "quenz.dat").string() +
                                   ": its title_picture entry is damaged (it ends past the 2 GB that the program's "
                                   "32-bit offsets reach), so the title picture stays black" + help +
                                   "quenz: stopped after 10 frames\n");
    }
    {
        hosttest::Launch how;
        how.program = hosttest::kQuenzPack;
        hosttest::QuenzProcess list({"--list", (sparse / "quenz.dat").string()}, dir, how);
        EXPECT_EQ(list.ExitStatus(), 1);
        EXPECT_EQ(list.Err(), "quenz-pack: " + (sparse / "quenz.dat").string() +
                                  ": not a valid archive: entry \"title_picture\" ends past the 2 GB that the "
                                  "program's 32-bit offsets reach\n");
        EXPECT_EQ(list.Out(), "");
    }
}
