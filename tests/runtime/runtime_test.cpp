// The run time: command words, the exit chain, run-time error 203, the heap, files
// kept inside the program's directory, and the keyboard through the BIOS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "native/runtime.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;

// Runs small programs as lambdas under rt::Run on an emulated machine and checks the returned code
// and what the programs left behind. Results go into captured variables that are judged after Run
// returns, because Halt or a run-time error ends the body early. Exit procedures are plain
// functions, so they share the global log and saved pointers, and a test that uses them must clear
// the log first. ScreenRow reads a text row from video memory, two bytes per cell, and cuts
// trailing blanks; a blank row gives an empty string.
std::string ScreenRow(const pc::Machine& m, int row)
{
    std::string text;
    for (int col = 0; col < 80; ++col) text.push_back(static_cast<char>(m.vga.ReadText(static_cast<std::uint32_t>((row * 80 + col) * 2))));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(Runtime, CommandWordsSplitAtControlCharactersAndBlanks)
{
    pc::Machine m;
    rt::Config config;
    // The separators are a tab, codes 1 and 31 and runs of blanks, also at both ends, and they
    // must yield no empty words. Letter case is kept.
    config.commandTail = std::string(" /d\t/m\x01x  /D") + '\x1f';
    std::vector<std::string> words;
    rt::Run(m, config, [&] {
        for (int i = 1; i <= rt::ParamCount(); ++i) words.push_back(rt::ParamStr(i));
        // GCC 12 at -O3 reports an overlap inside libstdc++'s inlined "text" + std::string
        // that cannot happen, a known false positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        // Asking for one word past the last gives an empty string, seen as the closing "[]".
        words.push_back("[" + rt::ParamStr(rt::ParamCount() + 1) + "]");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    });
    EXPECT_EQ(words, (std::vector<std::string>{"/d", "/m", "x", "/D", "[]"}));
}

std::vector<std::string> exitLog;
rt::ExitProc savedFirst = nullptr;
rt::ExitProc savedSecond = nullptr;
void FirstExit()
{
    // The procedure puts back its predecessor before it returns, since the run time goes on with
    // what exitProc then holds. Without this the chain would not reach the earlier procedures.
    rt::exitProc = savedFirst;
    exitLog.push_back("first " + std::to_string(rt::ExitCode()));
}
void SecondExit()
{
    rt::exitProc = savedSecond;
    exitLog.push_back("second " + std::to_string(rt::ExitCode()));
}

TEST(Runtime, ExitProceduresRunLastFirstAndSeeTheCode)
{
    pc::Machine m;
    exitLog.clear();
    const int code = rt::Run(m, rt::Config{}, [] {
        savedFirst = rt::exitProc;
        rt::exitProc = FirstExit;
        // At this point exitProc is FirstExit, so SecondExit later hands over to it.
        savedSecond = rt::exitProc;
        rt::exitProc = SecondExit;
        // The code is above 255 on purpose: cut to one byte it would be 130.
        rt::Halt(386);
    });
    EXPECT_EQ(code, 386);
    EXPECT_EQ(exitLog, (std::vector<std::string>{"second 386", "first 386"}));
}

TEST(Runtime, ExhaustedHeapIsRunTimeError203AfterTheExitProcedures)
{
    pc::Machine m;
    exitLog.clear();
    rt::Config config;
    config.heapBytes = 4096;
    bool returned = false;
    const int code = rt::Run(m, config, [&] {
        savedFirst = rt::exitProc;
        rt::exitProc = FirstExit;
        rt::GetMem(4000, "First");
        // After the first block at most 96 of the 4096 bytes are left. The error ends the program
        // inside this call, and its text argument appears in the message on the screen.
        rt::GetMem(200, "Second");
        returned = true;
    });
    EXPECT_EQ(code, 203);
    EXPECT_FALSE(returned);
    EXPECT_EQ(exitLog, (std::vector<std::string>{"first 203"}));
    EXPECT_EQ(ScreenRow(m, 0), "Runtime error 203 at Second.");
}

TEST(Runtime, InjectedAllocationFailure)
{
    pc::Machine m;
    rt::Config config;
    // Allocations count from 1, so the first succeeds and the second fails although the heap has
    // room.
    config.failAllocation = 2;
    int reached = 0;
    EXPECT_EQ(rt::Run(m, config, [&] {
        rt::GetMem(16, "One");
        reached = 1;
        rt::GetMem(16, "Two");
        reached = 2;
    }), 203);
    EXPECT_EQ(reached, 1);
}

TEST(Runtime, FreedBlocksAreReusedAndBadReleasesRefused)
{
    pc::Machine m;
    rt::Config config;
    config.heapBytes = 1024;
    const int code = rt::Run(m, config, [] {
        void* a = rt::GetMem(500, "A");
        void* b = rt::GetMem(500, "B");
        EXPECT_LT(rt::MemAvail(), 100u);
        rt::FreeMem(a, 500);
        // With two blocks of 500 taken from 1024 bytes, the space freed from A is the only place
        // where 496 bytes fit.
        void* c = rt::GetMem(496, "C");
        EXPECT_EQ(a, c);
        rt::FreeMem(b, 500);
        rt::FreeMem(b, 500);  // twice: invalid pointer operation
    });
    EXPECT_EQ(code, 204);
}

class RuntimeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps the directories of test processes that run side by side apart.
        dir = fs::temp_directory_path() / ("quenz-rt-" + std::to_string(getpid()));
        fs::create_directories(dir / "sub");
        std::ofstream(dir / "data.bin") << "0123456789";
        std::ofstream(dir / "sub" / "inner.bin") << "x";
        std::ofstream(dir.parent_path() / "quenz-outside.bin") << "secret";
        // The link's name is plain and lies inside the directory, so only a check of the file
        // itself can refuse it.
        fs::create_symlink(dir.parent_path() / "quenz-outside.bin", dir / "link.bin");
        mkfifo((dir / "fifo").c_str(), 0600);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        // remove_all deletes the link but not its target, so the outside file needs its own
        // removal.
        fs::remove(dir.parent_path() / "quenz-outside.bin");
    }
    // Gives the result of Reset from a fresh program run, or -1 if the run ended before that call.
    int Open(const std::string& name)
    {
        pc::Machine m;
        rt::Config config;
        config.directory = dir.string();
        int result = -1;
        rt::Run(m, config, [&] {
            rt::File f;
            rt::Assign(f, name);
            result = rt::Reset(f);
            rt::Close(f);
        });
        return result;
    }
    fs::path dir;
};

TEST_F(RuntimeFiles, OnlyPlainFilesInsideTheDirectoryOpen)
{
    EXPECT_EQ(Open("data.bin"), 0);
    for (const char* name : {"", ".", "..", "sub/inner.bin", "../quenz-outside.bin", "/etc/passwd",
                             "link.bin", "fifo", "sub", "missing.bin"})
        EXPECT_NE(Open(name), 0) << name;
}

TEST_F(RuntimeFiles, SeekAndShortReads)
{
    pc::Machine m;
    rt::Config config;
    config.directory = dir.string();
    rt::Run(m, config, [] {
        rt::File f;
        rt::Assign(f, "data.bin");
        ASSERT_EQ(rt::Reset(f), 0);
        char buffer[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
        // Three of the ten bytes remain after position 7. Seeking beyond the end is allowed too,
        // and a read there returns 0, as it does on a closed file.
        rt::Seek(f, 7);
        EXPECT_EQ(rt::BlockRead(f, buffer, 8), 3u);
        EXPECT_EQ(std::string(buffer, 8), "789-----");  // the rest stays as it was
        rt::Seek(f, 1000);
        EXPECT_EQ(rt::BlockRead(f, buffer, 8), 0u);
        rt::Close(f);
        EXPECT_EQ(rt::BlockRead(f, buffer, 8), 0u);
    });
}

TEST(Runtime, ReadKeyGivesExtendedKeysInTwoReads)
{
    pc::Machine m;
    m.PushKey(pc::kKeyF1);
    m.PushKey(pc::kKeyEsc);
    std::vector<int> keys;
    rt::Run(m, rt::Config{}, [&] {
        EXPECT_TRUE(rt::KeyPressed());
        // F1 has no character, so the first read gives 0 and the second its scan code 0x3B. Esc
        // takes a single read.
        keys.push_back(rt::ReadKey());
        EXPECT_TRUE(rt::KeyPressed());  // the scan code waits in the run time
        keys.push_back(rt::ReadKey());
        keys.push_back(rt::ReadKey());
        EXPECT_FALSE(rt::KeyPressed());
    });
    EXPECT_EQ(keys, (std::vector<int>{0, 0x3B, 0x1B}));
}

}  // namespace

namespace {

// The machine is bound only while the program runs: after a normal end, a halt and a
// switch-off, nothing points at a machine that may be gone.
TEST(Runtime, TheMachineIsBoundOnlyWhileTheProgramRuns)
{
    // The switch-off leaves Run by throwing MachineOff, so the binding must also be undone while
    // the stack unwinds.
    const std::function<void()> ends[] = {[] {}, [] { rt::Halt(3); }, [] { rt::CurrentMachine().SwitchOff(); }};
    for (const auto& end : ends) {
        pc::Machine m;
        const pc::Machine* during = nullptr;
        try {
            rt::Run(m, {}, [&] {
                during = &rt::CurrentMachine();
                end();
            });
        } catch (const pc::MachineOff&) {
        }
        EXPECT_EQ(during, &m);
        EXPECT_EQ(rt::currentMachine, nullptr);
    }
}

}  // namespace
