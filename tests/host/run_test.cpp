// Whole runs of the host with small stand-in programs: exit status, --frames, keys at
// their frames, shots and recordings, refused outputs, signals, the text screen at exit
// and when images are rendered.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/captures.h"
#include "host/datacheck.h"
#include "host/session.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "support/pngread.h"
#include "tests/support/files.h"
#include "tests/support/unprivileged.h"

namespace {

// What a run left behind: the value RunQuenz returned and the text sent to each stream. The
// initial -1 is a status no test here expects.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Shared by Quenz and QuenzIn and never reset by them, so a test that checks it sets it to 0
// before its run.
int entered = 0;  // how many times a program started

// Runs the host inside the test process on string streams. It hands over file outputs but no way
// to open a window, so a program runs here only with --headless; NoDisplayNamesHeadless relies on
// that.
Result Quenz(std::vector<std::string> args, const std::function<void()>& entry)
{
    std::ostringstream out;
    std::ostringstream err;
    Result r;
    // The wrapper counts the start before the program's own code runs, so a program that halts or
    // throws is still counted.
    r.status = host::RunQuenz(args, [&] {
        ++entered;
        entry();
    }, out, err, &host::MakeCaptures);
    // Read only after RunQuenz has returned, because the text screen and the closing messages are
    // written as the run ends.
    r.out = out.str();
    r.err = err.str();
    return r;
}

// A window that is not there: it counts the frames shown and, at the end of frame
// `frame`, reports `event` as a closed window or Ctrl+C would.
class FakeScreen final : public host::Screen {
public:
    // `shown` belongs to the test and is written through the pointer. The host owns the screen
    // itself, so the test reads the count from its own variable afterwards.
    FakeScreen(std::uint64_t frame, host::ScreenEvent event, int* shown) : frame_(frame), event_(event), shown_(shown) {}
    void Show(const pc::Frame&) override { ++*shown_; }
    // The count goes up after the comparison, so with frame_ = 5 the first five polls answer None
    // and the sixth, at the end of frame 5, gives the event. It is given once; a frame_ of ~0ull
    // is never reached in a test.
    host::ScreenEvent Poll(std::vector<std::uint16_t>*) override { return polls_++ == frame_ ? event_ : host::ScreenEvent::None; }
    // Returns at once, so a run with this window is not held to real time.
    void Pace(std::uint64_t) override {}

private:
    std::uint64_t frame_;
    host::ScreenEvent event_;
    int* shown_;
    std::uint64_t polls_ = 0;
};

// A run with a front end made by `open`; stderr as a terminal when `errTerminal`.
Result QuenzIn(std::vector<std::string> args, const std::function<void()>& entry, host::ScreenFactory open,
               bool errTerminal = false)
{
    std::ostringstream out;
    std::ostringstream err;
    host::Launch launch;
    // Holds references to `entry`, which is sound because `launch` is used only within this call.
    launch.entry = [&] {
        ++entered;
        entry();
    };
    // Passing nullptr leaves the factory empty, which serves for --headless runs that need QuenzIn
    // only for `errTerminal`.
    launch.openScreen = std::move(open);
    launch.openOutputs = &host::MakeCaptures;
    launch.console.out = &out;
    launch.console.err = &err;
    launch.console.errTerminal = errTerminal;
    Result r;
    r.status = host::RunQuenz(args, launch);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// The machine of the run in progress. The tests call it only from code running as a program's
// entry.
pc::Machine& M()
{
    return rt::CurrentMachine();
}

// The loop has no exit of its own: the run ends from inside Pause, when the frame limit, a signal
// or the window's event switches the machine off. A test using it must arrange one of these or it
// hangs.
[[noreturn]] void Spin()
{
    for (;;) M().Pause();
}

// Mode 13h with every pixel in DAC colour 1 = (r, g, b), then spins.
[[noreturn]] void FillScreen(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // The mode is set first, because setting a mode loads its own palette and clears the picture,
    // which would undo the writes below.
    M().BiosSetMode(0x13);
    // Selects the DAC entry once; the three data writes that follow are taken as red, green and
    // blue in that order. Components are 6 bits wide, 0 to 63, so 63 comes out as 0xFF in a
    // picture.
    M().Out8(pc::kDacWriteIndexPort, 1);
    M().Out8(pc::kDacDataPort, r);
    M().Out8(pc::kDacDataPort, g);
    M().Out8(pc::kDacDataPort, b);
    // A word written to the index port puts the low byte in the index and the high byte in the
    // register it selects: here 0x0F in the map mask, which enables all four planes.
    M().Out16(pc::kSeqIndexPort, 0x0F00 | pc::kSeqMapMask);
    // 16000 units of 4 bytes are 64000 bytes, one for each pixel of 320x200, and each byte of the
    // pattern is colour 1.
    M().FillWindow(0, 0x01010101, 16000, 4);
    Spin();
}

TEST(Run, ExitStatusIsWhatDosKeeps)
{
    // DOS keeps only the low byte of an exit code: 386 is 256 + 130 and gives 130, while 203 fits
    // and stays as it is.
    const std::pair<int, int> cases[] = {{0, 0}, {386, 130}, {203, 203}, {256 + 7, 7}};
    for (const auto& [code, status] : cases) {
        // The init capture copies the value, since C++17 does not let a lambda capture a
        // structured binding by name.
        const Result r = Quenz({"--headless"}, [c = code] { rt::Halt(c); });
        EXPECT_EQ(r.status, status) << code;
        EXPECT_EQ(r.err, "") << code;
    }
    // A program that returns without calling Halt ends with status 0.
    EXPECT_EQ(Quenz({"--headless"}, [] {}).status, 0);
}

TEST(Run, FramesSwitchesOffAsFrameNBegins)
{
    std::uint64_t lastSeen = 0;
    const Result r = Quenz({"--headless", "--frames", "37"}, [&] {
        for (;;) {
            // Stored before each Pause, so it ends as the last frame in which the program got to
            // run. Frames count from 0: 37 frames are numbers 0 to 36, and frame 37 never reaches
            // the program.
            lastSeen = M().CurrentFrame();
            M().Pause();
        }
    });
    EXPECT_EQ(r.status, 124);
    EXPECT_EQ(r.err, "quenz: stopped after 37 frames\n");
    EXPECT_EQ(lastSeen, 36u);
    // The smallest limit, which also takes the singular "frame" in the message.
    const Result one = Quenz({"--headless", "--frames", "1"}, [] {
        for (;;) M().Pause();
    });
    EXPECT_EQ(one.status, 124);
    EXPECT_EQ(one.err, "quenz: stopped after 1 frame\n");
}

TEST(Run, KeysArriveAsTheirFrameBegins)
{
    // Frame 0 is the edge case, since its key has to be there at power-on, before any frame has
    // ended.
    for (const std::uint64_t frame : {0u, 1u, 25u}) {
        std::uint64_t seenAt = 0;
        // The limit of 100 frames keeps a key that never arrives from hanging the test; the run
        // would then end with 124 instead of 27.
        const Result r = Quenz({"--headless", "--frames", "100", "--key", std::to_string(frame) + ":esc"}, [&] {
            while (!rt::KeyPressed()) M().Pause();
            seenAt = M().CurrentFrame();
            // Esc reads as character 27, so the exit status shows which key came.
            rt::Halt(rt::ReadKey());
        });
        EXPECT_EQ(r.status, 27) << frame;
        EXPECT_EQ(seenAt, frame);
    }
}

TEST(Run, KeysOfOneFrameKeepTheirOrder)
{
    std::string typed;
    // Frame 2's key is given between two of frame 3. The host must order keys by frame yet keep b
    // before c within frame 3.
    const Result r = Quenz({"--headless", "--frames", "50", "--key", "3:b", "--key", "2:a", "--key", "3:c", "--key",
                          "4:up", "--key", "5:enter"},
                         [&] {
                             for (;;) {
                                 const char c = rt::ReadKey();
                                 // Enter ends the program before it is added to `typed`, so it
                                 // leaves no trace in the expected text.
                                 if (c == '\r') rt::Halt(0);
                                 // A key without a character is read in two steps, a 0 and then
                                 // its scan code. Up has code 72, the letter H, so it appears as
                                 // "#H".
                                 typed += c == 0 ? '#' : c;
                             }
                         });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(typed, "abc#H");
}

TEST(Run, ShotsOfGraphicsAndTextFrames)
{
    testfiles::ScratchDir dir;
    const Result graphics =
        Quenz({"--headless", "--frames", "10", "--shot", "5:" + (dir / "g.png")}, [] { FillScreen(63, 0, 0); });
    EXPECT_EQ(graphics.status, 124);
    hosttest::Picture g;
    ASSERT_TRUE(hosttest::ReadPng(dir / "g.png", &g));
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 200);
    // Pixels read as 0xRRGGBB. The first and last pixel are checked to show that the fill reaches
    // both ends of the picture.
    EXPECT_EQ(g.pixels.front(), 0xFF0000u);
    EXPECT_EQ(g.pixels.back(), 0xFF0000u);

    // Takes the first and the last of three frames, 0 and 2, so both ends of the run can be
    // captured.
    const Result text = Quenz({"--headless", "--frames", "3", "--shot", "0:" + (dir / "t0.png"), "--shot",
                             "2:" + (dir / "t2.png")},
                            [] { Spin(); });
    EXPECT_EQ(text.status, 124) << text.err;
    for (const char* name : {"t0.png", "t2.png"}) {
        hosttest::Picture t;
        ASSERT_TRUE(hosttest::ReadPng(dir / name, &t)) << name;
        // 80 columns of 9 dots and 25 rows of 16 lines make 720x400.
        EXPECT_EQ(t.width, 720);
        EXPECT_EQ(t.height, 400);
    }
    // Lists the whole folder, so a leftover working file would fail the test too.
    EXPECT_EQ(dir.Listing(), "g.png t0.png t2.png");
}

TEST(Run, AShotNeverReachedIsNotWritten)
{
    testfiles::ScratchDir dir;
    const Result r = Quenz({"--headless", "--shot", "500:" + (dir / "late.png")}, [] {
        while (M().CurrentFrame() < 3) M().Pause();
        rt::Halt(3);
    });
    // The program's own failure status, 3, wins over the host's status for the missing shot; the
    // message is still printed.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("frame 500 was never shown"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Listing(), "");
    // A run that would have ended well fails for the capture it did not write.
    const Result ok = Quenz({"--headless", "--shot", "500:" + (dir / "late.png")}, [] {
        while (M().CurrentFrame() < 3) M().Pause();
    });
    // Here the program returns normally, which alone would give 0, so the 2 comes from the missing
    // shot.
    EXPECT_EQ(ok.status, 2);
    EXPECT_EQ(ok.err, "quenz: frame 500 was never shown; " + (dir / "late.png") + " not written\n");
    EXPECT_EQ(dir.Listing(), "");
}

// The real program runs without its data on a black picture and says nothing, so the
// host says it, once; a folder named with --dir must hold it.
TEST(Run, MissingOrDamagedDataIsOneLine)
{
    // Builds an archive with one entry: a 90-byte header, then the entry's bytes. The name starts
    // at 30, the start offset at 46 and the size at 50, so a name longer than 16 characters would
    // be partly overwritten by the offset.
    const auto archive = [](const std::string& name, std::vector<std::uint8_t> entry) {
        std::vector<std::uint8_t> file(90, 0);
        std::copy(name.begin(), name.end(), file.begin() + 30);
        const std::uint32_t size = static_cast<std::uint32_t>(entry.size());
        // Both numbers are stored low byte first. The start is 90, just past the header; a size of
        // 899, which is 0x383, becomes 83 03 00 00.
        for (int i = 0; i < 4; ++i) {
            file[46 + i] = static_cast<std::uint8_t>(90 >> (8 * i));
            file[50 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        }
        file.insert(file.end(), entry.begin(), entry.end());
        return std::string(file.begin(), file.end());
    };
    // 128 bytes of header, 2 of pixel data, then the palette: a marker byte and 256 colours of 3
    // bytes, 769 in all.
    std::vector<std::uint8_t> tiny(128 + 2 + 769, 0);  // a 1x1 PCX
    // The header bytes set are the PCX signature, run-length encoding, 8 bits per pixel, one plane
    // and 2 bytes per line. The window's corners stay 0, and as they are inclusive that means 1
    // pixel each way.
    tiny[0] = 0x0A;
    tiny[2] = 1;
    tiny[3] = 8;
    tiny[65] = 1;
    tiny[66] = 2;
    // The palette marker stands at 128 + 2, 769 bytes from the end, where a PCX reader looks for
    // it.
    tiny[130] = 0x0C;
    struct Case {
        const char* what;
        std::string data;  // quenz.dat's bytes; "/" makes it a folder, "@" a link to the
                           // built data, "2G" a sparse file with an entry crossing 2^31-1; ""
                           // leaves it out
        int status;
        std::string says;  // after "quenz: "
    };
    // Ends each of the messages expected below, after the part that differs.
    const std::string help = " (" + std::string(host::kDataHelp) + ")";
    // The archive the build made, read whole as bytes; several cases are altered copies of it.
    const std::string built = [] {
        std::ifstream in(std::string(QUENZ_BINARY_DIR) + "/quenz.dat", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    testfiles::ScratchDir dir;
    const std::string dat = dir / "quenz.dat";
    // Two outcomes meet here. With no file the program could use, or no title_picture entry in it,
    // the host refuses with 2; with an entry that is there but damaged, it warns and runs. The
    // upper-case TITLE_PICTURE case also shows that the entry's name is matched without regard to
    // case.
    const Case cases[] = {
        {"no quenz.dat", "", 2, "--dir: no readable quenz.dat in " + dir.Folder().string() + help},
        {"quenz.dat a folder", "/", 2, "--dir: no readable quenz.dat in " + dir.Folder().string() + help},
        {"no title_picture", archive("other", {1, 2, 3}), 2, "--dir: " + dat + " has no title_picture entry" + help},
        {"not a PCX", archive("TITLE_PICTURE", std::vector<std::uint8_t>(1000, 7)), 0,
         dat + ": its title_picture entry is damaged (it is not a PCX picture), so the title picture shows damaged" + help},
        {"a 1x1 PCX", archive("title_picture", tiny), 0,
         dat + ": its title_picture entry is damaged (it is 1x1, not 320x200), so the title picture stays black" + help},
        {"cut short", built.substr(0, 2000), 0,
         dat + ": its title_picture entry is damaged (it lies outside the file), so the title picture stays black" + help},
        {"a link to the built data", "@", 2,
         "--dir: " + dat + " is a symbolic link, which the program does not follow" + help},
        {"an entry crossing 2^31-1", "2G", 0,
         dat + ": its title_picture entry is damaged (it ends past the 2 GB that the program's 32-bit offsets reach), "
               "so the title picture stays black" + help},
        {"a picture 321 pixels wide", [&] {
             std::string file = built;
             // Takes the low two bytes of the first entry's start, so it holds only while that
             // entry is the title picture and starts below 65536. The casts keep bytes of 0x80 and
             // up from turning negative where char is signed.
             const std::size_t start = static_cast<std::uint8_t>(file[46]) | static_cast<std::uint8_t>(file[47]) << 8;
             // Changes only the low byte of the right edge: 319 is 0x13F and 320 is 0x140, so 0x3F
             // becomes 64 and the high byte stays 1.
             file[start + 8] = 64;  // the right edge 320, not 319: pixels and palette as built
             return file;
         }(),
         0, dat + ": its title_picture entry is damaged (it is 321x200, not 320x200), so the title picture shows damaged" + help},
        {"the built data", built, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, be it file, folder or link. Without this, the case
        // after the symbolic link would write through it and overwrite the built archive; removing
        // a link leaves its target alone.
        std::filesystem::remove_all(dat);
        if (c.data == "/") {
            std::filesystem::create_directory(dat);
        } else if (c.data == "@") {
            std::filesystem::create_symlink(std::string(QUENZ_BINARY_DIR) + "/quenz.dat", dat);
        } else if (c.data == "2G") {
            std::string file = archive("title_picture", tiny);
            constexpr std::uint32_t kStart = 0x7FFFFF00;  // the 899 bytes from 256 before 2^31
            // Replaces only the start offset. The size stays 899, so the entry ends at
            // 2,147,484,291, past 2^31 - 1.
            for (int i = 0; i < 4; ++i) file[46 + i] = static_cast<char>(kStart >> (8 * i));
            // The unnamed stream closes at the end of the statement, so the header is on disk
            // before the file is resized.
            std::ofstream(dat, std::ios::binary) << file;
            // Larger than the entry's end, so the entry lies inside the file and only the 2 GB
            // limit can be what the host objects to.
            std::filesystem::resize_file(dat, 2'200'000'000);
        } else if (!c.data.empty()) {
            std::ofstream(dat, std::ios::binary) << c.data;
        }
        entered = 0;
        // Set up by hand because neither runner above turns on checkData.
        host::Launch launch;
        launch.entry = [] { ++entered; };
        launch.checkData = true;
        std::ostringstream out;
        std::ostringstream err;
        launch.console.out = &out;
        launch.console.err = &err;
        EXPECT_EQ(host::RunQuenz({"--headless", "--dir", dir.Folder().string()}, launch), c.status);
        EXPECT_EQ(err.str(), c.says.empty() ? "" : "quenz: " + c.says + "\n");
        // Ties the status to the start: a refusal must come before the program runs, and a warning
        // must not stop it.
        EXPECT_EQ(entered, c.status == 0 ? 1 : 0);
    }
}

TEST(Run, ImagesOnlyAroundAShot)
{
    // One flag per frame, starting false. `watch` only ever sets flags, so a request seen at any
    // of its looks during a frame counts.
    std::vector<bool> requested(60);
    auto watch = [&] {
        for (;;) {
            const std::uint64_t f = M().CurrentFrame();
            // The bounds check comes first, as it guards the index into `requested`.
            if (f < requested.size() && M().vga.ImagesRequested()) requested[f] = true;
            M().Pause();
        }
    };
    Quenz({"--headless", "--frames", "60"}, watch);
    for (std::size_t f = 0; f < requested.size(); ++f) EXPECT_FALSE(requested[f]) << f;

    testfiles::ScratchDir dir;
    // Clears the flags again; `watch` holds the vector by reference and would otherwise add to the
    // first run's result.
    requested.assign(60, false);
    Quenz({"--headless", "--frames", "60", "--shot", "30:" + (dir / "s.png")}, watch);
    // Images are asked for from the frame before the shot, 29, through the shot's own frame, 30,
    // and in no other.
    for (std::size_t f = 0; f < requested.size(); ++f) EXPECT_EQ(requested[f], f == 29 || f == 30) << f;
}

TEST(Run, RecordingHoldsEveryFrameAtTheMachinesPace)
{
    testfiles::ScratchDir dir;
    const std::string path = dir / "run.png";
    const Result r = Quenz({"--headless", "--frames", "141", "--record", path}, [] { FillScreen(0, 63, 0); });
    EXPECT_EQ(r.status, 124) << r.err;
    hosttest::Apng apng;
    std::string error;
    ASSERT_TRUE(hosttest::ReadApng(path, &apng, &error)) << error;
    EXPECT_EQ(apng.width, 640);
    EXPECT_EQ(apng.height, 480);
    EXPECT_EQ(apng.declaredFrames, 141u);
    ASSERT_EQ(apng.frames.size(), 141u);
    // The sum shows that rounding does not pile up. A frame lasts about 142.68 units of 1/10000 s,
    // so delays must mix 142 and 143; giving each frame 143 would make 20163, 45 too many.
    std::uint32_t total = 0;
    for (const auto& f : apng.frames) {
        EXPECT_TRUE(f.delayNum == 142 || f.delayNum == 143) << f.delayNum;
        EXPECT_EQ(f.delayDen, 10000);
        total += f.delayNum;
    }
    // 141 frames of 449 lines of 800 dots at 25.175 MHz: 2.0118 s.
    EXPECT_NEAR(total, 20118, 1);
    // The first frame is the text screen at power-on scaled up, the last all green.
    EXPECT_EQ(apng.frames.back().canvas.pixels.front(), 0x00FF00u);
    EXPECT_EQ(apng.frames.back().canvas.pixels.back(), 0x00FF00u);
    EXPECT_EQ(dir.Listing(), "run.png");
}

TEST(Run, OutputsThatCannotBeWrittenAreRefusedBeforeTheRun)
{
    testfiles::ScratchDir dir;
    std::filesystem::create_directory(dir.Folder() / "folder");
    std::ofstream(dir / "file") << "x";
    // The cases cover a missing parent folder, a parent that is a file, a target that is a folder,
    // a place where no file can be made, one path used twice, also under two spellings, and a good
    // output next to a bad one.
    const std::vector<std::vector<std::string>> cases = {
        {"--shot", "5:" + (dir / "missing/a.png")},
        {"--shot", "5:" + (dir / "file/a.png")},
        {"--record", dir / "file/run.png"},
        {"--shot", "5:" + (dir / "folder")},
        {"--record", dir / "missing/run.png"},
        {"--record", dir / "folder"},
        {"--record", "/proc/run.png"},
        {"--shot", "1:" + (dir / "a.png"), "--record", dir / "a.png"},
        {"--shot", "1:" + (dir / "a.png"), "--shot", "2:" + (dir / "folder/../a.png")},
        {"--shot", "1:" + (dir / "ok.png"), "--shot", "2:" + (dir / "missing/b.png")},
    };
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // Changes the loop's own copy of the arguments, which is why the loop takes them by value.
        args.insert(args.begin(), "--headless");
        entered = 0;
        const Result r = Quenz(args, [] { rt::Halt(0); });
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(entered, 0);
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(r.err.rfind("quenz: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The folder is as it was before the run. In the last case that means the acceptable
        // ok.png is not left behind either.
        EXPECT_EQ(dir.Listing(), "file folder");
    }
}

TEST(Run, OutputsInAClosedFolderAreRefusedBeforeTheRun)
{
    // Root writes anywhere: checked as a user.
    testsupport::AsUnprivileged([] {
        testfiles::ScratchDir dir;
        const auto closed = dir.Folder() / "closed";
        std::filesystem::create_directory(closed);
        // Read and search without write: the folder can be entered and listed, but no file can be
        // made in it.
        std::filesystem::permissions(closed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        for (const std::string option : {"--shot", "--record"}) {
            SCOPED_TRACE(option);
            entered = 0;
            // Only --shot takes a frame number before its path.
            const std::string value = (option == "--shot" ? "5:" : "") + (closed / "a.png").string();
            const Result r = Quenz({"--headless", option, value}, [] { rt::Halt(0); });
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(entered, 0);
            EXPECT_EQ(r.err, "quenz: " + option + ": cannot write " + (closed / "a.png").string() + ": Permission denied\n");
        }
        std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
    });
}

TEST(Run, BadCommandLineRunsNothing)
{
    entered = 0;
    const Result r = Quenz({"--headless", "--frames", "-1"}, [] {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(entered, 0);
    EXPECT_EQ(r.err.rfind("quenz: --frames", 0), 0u);
    EXPECT_EQ(r.out, "");

    const Result dir = Quenz({"--headless", "--dir", "/nonexistent/quenz"}, [] {});
    EXPECT_EQ(dir.status, 2);
    EXPECT_EQ(dir.err, "quenz: --dir: not a directory: /nonexistent/quenz\n");
    EXPECT_EQ(entered, 0);
}

// A front end that writes no files (the page) gives the run no outputs: captures are
// refused before anything runs, not left out in silence.
TEST(Run, WithoutOutputsCapturesAreRefused)
{
    const testfiles::ScratchDir dir;
    for (const char* option : {"--shot", "--record"}) {
        SCOPED_TRACE(option);
        // The / binds tighter than the +, so the path is joined first and "1:" put in front of it.
        const std::string value = std::string(option) == "--shot" ? "1:" + dir / "a.png" : dir / "a.png";
        std::ostringstream out;
        std::ostringstream err;
        bool ran = false;
        // Calls the host without the outputs argument that Quenz always passes, and so needs its
        // own flag instead of `entered`.
        EXPECT_EQ(host::RunQuenz({"--headless", option, value}, [&] { ran = true; }, out, err), 2);
        EXPECT_FALSE(ran);
        EXPECT_EQ(err.str(), std::string("quenz: ") + option + ": no files are written here\n");
        EXPECT_EQ(dir.Listing(), "");
    }
}

TEST(Run, NoDisplayNamesHeadless)
{
    const Result r = Quenz({}, [] {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quenz: no display available (try --headless)\n");
}

TEST(Run, HelpAndVersion)
{
    const Result help = Quenz({"--help"}, [] {});
    // Answered although there is neither a display nor --headless, so these options are dealt with
    // before a screen is needed.
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quenz", 0), 0u);
    const Result version = Quenz({"--version"}, [] {});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quenz 1.0.0\n");
}

TEST(Run, SignalsSwitchOffWithinAFrameAndFinishTheRecording)
{
    // The statuses follow the shell's 128 + signal number: SIGINT is 2, SIGTERM 15 and SIGHUP 1.
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& [sig, status] : cases) {
        testfiles::ScratchDir dir;
        // An earlier file under the same name, which a run cut short by a signal does replace,
        // unlike one that fails.
        std::ofstream(dir / "run.png") << "the recording before";
        std::uint64_t lastSeen = 0;
        const Result r = Quenz({"--headless", "--record", dir / "run.png"}, [&, s = sig] {
            rt::WriteLine("text on the screen");
            while (M().CurrentFrame() < 5) M().Pause();
            // raise returns only after the handler has run, so the program carries on in frame 5
            // until its next Pause, from which it does not come back.
            std::raise(s);
            for (;;) {
                lastSeen = M().CurrentFrame();
                M().Pause();
            }
        });
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(lastSeen, 5u);
        EXPECT_EQ(r.out, "");  // no text screen after a signal
        // Frames 0 to 5 make six: the frame in which the signal came is completed and recorded.
        EXPECT_EQ(r.err, "quenz: run cut short; " + (dir / "run.png") + " holds the 6 frames shown\n");
        hosttest::Apng apng;
        std::string error;
        ASSERT_TRUE(hosttest::ReadApng(dir / "run.png", &apng, &error)) << error;
        EXPECT_EQ(apng.frames.size(), 6u);
        EXPECT_EQ(dir.Listing(), "run.png");
    }
}

// A run that failed (the machine, memory) commits nothing: the file there stays as it was.
TEST(Run, AFaultLeavesTheFileThatWasThere)
{
    struct Case {
        const char* what;
        // Called in frame 5, when several frames have already been recorded, so there is something
        // that must be thrown away.
        std::function<void()> fail;
        const char* line;
    };
    const Case cases[] = {
        {"a fault", [] { throw std::runtime_error("the fault"); }, "quenz: the fault\n"},
        {"out of memory", [] { throw std::bad_alloc(); }, "quenz: out of memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfiles::ScratchDir dir;
        std::ofstream(dir / "run.png") << "the recording before";
        const Result r = Quenz({"--headless", "--record", dir / "run.png"}, [&] {
            while (M().CurrentFrame() < 5) M().Pause();
            c.fail();
        });
        // An exception that leaves the program is caught by the host and becomes status 2 with one
        // line, not a crash of the test.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.line);
        std::ifstream in(dir / "run.png");
        // The old bytes are intact, so the recording must not touch the named file until it is
        // complete.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the recording before");
        EXPECT_EQ(dir.Listing(), "run.png");
    }
}

TEST(Run, ASignalAtStartUpRunsNothingAndLeavesNoFile)
{
    testfiles::ScratchDir dir;
    entered = 0;
    // The signal lands while the window opens, after the recording's file was made.
    int shown = 0;
    const Result r = QuenzIn({"--record", dir / "run.png", "--shot", "3:" + (dir / "s.png")}, [] { Spin(); },
                             [&](const host::Options&, std::string*) -> std::unique_ptr<host::Screen> {
                                 // The host's handlers must be in place by now, or the signal
                                 // would end the test process itself.
                                 std::raise(SIGTERM);
                                 // A working window is returned all the same, so it is the signal
                                 // and not a failed opening that stops the start.
                                 return std::make_unique<FakeScreen>(~0ull, host::ScreenEvent::None, &shown);
                             });
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(entered, 0);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(r.out, "");
    // Neither the recording nor a file for the shot remains.
    EXPECT_EQ(dir.Listing(), "");
}

TEST(Run, ClosingTheWindowOrCtrlCSwitchesOffAtThatFrame)
{
    struct Case {
        host::ScreenEvent event;
        int status;
        const char* out;  // the text screen is printed only for a closed window
    };
    // Closed before frame 9, the run did not write that shot: not a success.
    const Case cases[] = {{host::ScreenEvent::Close, 2, "in the window\n"}, {host::ScreenEvent::Interrupt, 130, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        testfiles::ScratchDir dir;
        int shown = 0;
        std::uint64_t lastSeen = 0;
        const Result r = QuenzIn(
            {"--record", dir / "run.png", "--shot", "3:" + (dir / "s.png"), "--shot", "9:" + (dir / "late.png")},
            [&] {
                rt::WriteLine("in the window");
                for (;;) {
                    lastSeen = M().CurrentFrame();
                    M().Pause();
                }
            },
            [&](const host::Options&, std::string*) -> std::unique_ptr<host::Screen> {
                // The event comes at the sixth poll, the end of frame 5. That lies after the shot
                // of frame 3 and before the one of frame 9.
                return std::make_unique<FakeScreen>(5, c.event, &shown);
            });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(lastSeen, 5u);
        // Frame 5 is shown before the event is polled, so six frames reach the window, as many as
        // the recording holds.
        EXPECT_EQ(shown, 6);
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find("frame 9 was never shown"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("quenz: run cut short; " + (dir / "run.png") + " holds the 6 frames shown\n"),
                  std::string::npos) << r.err;
        hosttest::Apng apng;
        std::string error;
        ASSERT_TRUE(hosttest::ReadApng(dir / "run.png", &apng, &error)) << error;
        EXPECT_EQ(apng.frames.size(), 6u);
        // The shot of frame 3 was reached and is kept even though the run was cut short; late.png
        // leaves nothing.
        EXPECT_EQ(dir.Listing(), "run.png s.png");
    }
}

TEST(Run, ASecondSignalEndsTheProcessWithoutLeavingAFile)
{
    // In this style GoogleTest starts the test binary afresh for the child and runs this test up
    // to EXPECT_EXIT, instead of going on from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testfiles::ScratchDir dir;
    const std::string path = dir / "run.png";
    // The second signal comes while the first is still being handled: the run has
    // not reached the frame end that would stop it.
    EXPECT_EXIT(Quenz({"--headless", "--record", path},
                      [] {
                          while (M().CurrentFrame() < 3) M().Pause();
                          std::raise(SIGINT);
                          // KilledBySignal needs the process to die of SIGTERM itself; an orderly
                          // exit with status 143 would not match.
                          std::raise(SIGTERM);
                          Spin();
                      }),
                ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(dir.Listing(), "");
}

TEST(Run, ManyShotsNeedNoFileEachUntilTheirFrame)
{
    testfiles::ScratchDir dir;
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit few = old;
    // Fewer descriptors than the 100 shots asked for, so holding a file open for each from the
    // start would fail. Only the soft limit is lowered, which lets it be raised again without
    // privileges.
    few.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<std::string> args = {"--headless", "--frames", "100"};
    // GCC 12 at -O3 reports an overlap inside libstdc++'s inlined "text" + std::string
    // that cannot happen, a known false positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // Frames 0 to 99, so the last shot falls on the last frame that --frames 100 allows.
    for (int f = 0; f < 100; ++f) {
        args.push_back("--shot");
        args.push_back(std::to_string(f) + ":" + (dir / ("f" + std::to_string(f) + ".png")));
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    const Result r = Quenz(args, [] { FillScreen(0, 0, 63); });
    // Put back before the checks, since a failing ASSERT leaves the test at once and later tests
    // would keep the low limit.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(r.status, 124) << r.err;
    hosttest::Picture last;
    ASSERT_TRUE(hosttest::ReadPng(dir / "f99.png", &last));
    EXPECT_EQ(last.pixels.front(), 0x0000FFu);
    const std::string listing = dir.Listing();
    // Names are separated by one space, so 99 spaces mean 100 files and nothing besides.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), ' '), 99) << listing;
}

TEST(Run, RecordingProgressOnATerminalOnlyAndErasedAtTheEnd)
{
    // A run that takes more than a second of wall time: the program waits at frame 2.
    auto slow = [] {
        while (M().CurrentFrame() < 2) M().Pause();
        // Sleeps in wall time while the machine stands still at frame 2, so the delay does not
        // depend on how fast the host runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        Spin();
    };
    testfiles::ScratchDir dir;
    const Result terminal = QuenzIn({"--headless", "--frames", "20", "--record", dir / "a.png"}, slow, nullptr, true);
    EXPECT_EQ(terminal.status, 124);
    // First shown at the check after the wait; a slow machine may show more, and the
    // line is erased as wide as the widest shown.
    const std::string first = "\rquenz: recording frame 7 of 20";
    std::size_t widest = 0;
    for (std::size_t at = terminal.err.find("\rquenz: recording"); at != std::string::npos;
         at = terminal.err.find("\rquenz: recording", at + 1)) {
        // Takes the text between this carriage return and the next. For the last one find gives
        // npos and substr stops at the end of the string.
        std::string line = terminal.err.substr(at + 1, terminal.err.find('\r', at + 1) - at - 1);
        // Drops trailing blanks, so only the visible text counts towards the width.
        line.erase(line.find_last_not_of(' ') + 1);
        widest = std::max(widest, line.size());
    }
    // One less than `first`, whose leading carriage return takes no column: 30 characters for
    // "frame 7 of 20", 31 once the number has two digits.
    EXPECT_GE(widest, first.size() - 1);
    const std::string erased = "\r" + std::string(widest, ' ') + "\rquenz: stopped after 20 frames\n";
    EXPECT_EQ(terminal.err.rfind(first, 0), 0u) << terminal.err;
    // Guards the subtraction below, which is unsigned and would wrap if the output were shorter.
    ASSERT_GE(terminal.err.size(), erased.size());
    EXPECT_EQ(terminal.err.substr(terminal.err.size() - erased.size()), erased) << terminal.err;

    const Result pipe = QuenzIn({"--headless", "--frames", "20", "--record", dir / "b.png"}, slow, nullptr, false);
    EXPECT_EQ(pipe.err, "quenz: stopped after 20 frames\n");
}

TEST(Run, TextScreenAtExit)
{
    const Result r = Quenz({"--headless"}, [] {
        rt::WriteLine("first");
        rt::WriteLine("  second  ");
        rt::Halt(1);
    });
    EXPECT_EQ(r.status, 1);
    // Leading blanks are kept, trailing ones cut, and the empty rows from the cursor down are not
    // printed.
    EXPECT_EQ(r.out, "first\n  second\n");  // the cursor stands on row 2

    const Result stopped = Quenz({"--headless", "--frames", "2"}, [] {
        // GotoXY counts from 1, so three untouched rows lie above the text and come out as empty
        // lines.
        rt::GotoXY(1, 4);
        rt::WriteLine("row 4");
        Spin();
    });
    EXPECT_EQ(stopped.out, "\n\n\nrow 4\n");

    // A program stopped in a graphics mode has no text screen to print.
    const Result graphics = Quenz({"--headless", "--frames", "2"}, [] { FillScreen(1, 2, 3); });
    EXPECT_EQ(graphics.out, "");
}

// A front end's closing note (the terminal's "showed only part") comes after the text
// screen printed at exit, where the text would otherwise push it away.
TEST(Run, AFrontEndsClosingNoteComesAfterTheTextScreen)
{
    class NotingScreen final : public host::Screen {
    public:
        void Show(const pc::Frame&) override {}
        host::ScreenEvent Poll(std::vector<std::uint16_t>*) override { return host::ScreenEvent::None; }
        void Pace(std::uint64_t) override {}
        std::string ClosingNote() const override { return "quenz: a note"; }
    };
    // One stream for both, because the order between the two outputs is what is being checked.
    std::ostringstream both;  // standard output and error as one terminal shows them
    host::Launch launch;
    launch.entry = [] {
        rt::WriteLine("credits");
        rt::Halt(0);
    };
    launch.openScreen = [](const host::Options&, std::string*) { return std::make_unique<NotingScreen>(); };
    launch.openOutputs = &host::MakeCaptures;
    launch.console.out = &both;
    launch.console.err = &both;
    EXPECT_EQ(host::RunQuenz({}, launch), 0);
    EXPECT_EQ(both.str(), "credits\nquenz: a note\n");
}

// The text printed at exit is the screen the beam shows: from the latched start address
// (a new one shows only after the next retrace) and through the PEL mask.
TEST(Run, TextScreenAtExitIsTheOneOnScreen)
{
    // Runs the same program twice, halting either at once or after a retrace has taken up the new
    // start address.
    const auto run = [](bool waitForRetrace) {
        std::ostringstream out;
        std::ostringstream err;
        host::Launch launch;
        launch.entry = [waitForRetrace] {
            rt::WriteLine("shown");
            // The second page (cells from 2000 on) says "later".
            const std::string later = "later";
            // A cell is two bytes, character then attribute, so cell 2000 is at byte 4000. The
            // 0x07 in the high byte is the usual grey on black.
            for (std::size_t i = 0; i < later.size(); ++i)
                M().WriteText16(static_cast<std::uint16_t>((2000 + i) * 2), static_cast<std::uint16_t>(0x0700 | later[i]));
            // The CRTC counts in cells, not bytes. 2000 is 0x7D0, so 0x07 goes to the high
            // register and 0xD0 to the low one, each in the upper byte of a word whose lower byte
            // is the index.
            M().Out16(pc::kCrtcIndexPort, static_cast<std::uint16_t>(pc::kCrtcStartHigh | (2000 >> 8) << 8));
            M().Out16(pc::kCrtcIndexPort, static_cast<std::uint16_t>(pc::kCrtcStartLow | (2000 & 0xFF) << 8));
            M().Out8(pc::kDacMaskPort, 0x00);  // every colour is DAC entry 0, black
            if (waitForRetrace)
                while (M().CurrentFrame() < 2) M().Pause();
            rt::Halt(0);
        };
        launch.console.out = &out;
        launch.console.err = &err;
        // As a terminal, the output carries colour codes, which is how the effect of the mask
        // becomes visible.
        launch.console.outTerminal = true;
        EXPECT_EQ(host::RunQuenz({"--headless"}, launch), 0);
        EXPECT_EQ(err.str(), "");
        return out.str();
    };
    // The codes set foreground and background to red, green and blue 0, the colour that entry 0
    // gives for both.
    const std::string black = "\x1b[38;2;0;0;0m\x1b[48;2;0;0;0m";
    // Halted before a retrace, the old page still shows, yet the text is already black: the mask
    // works at once and the start address does not.
    EXPECT_EQ(run(false), black + "shown\x1b[0m\n");
    // Latched, the start address shows the second page; the cursor is off it.
    EXPECT_EQ(run(true), black + "later\x1b[0m\n");
}

TEST(Run, ProgramGetsItsWordsDirectoryAndHeap)
{
    testfiles::ScratchDir dir;
    std::ofstream(dir / "probe.dat") << "x";
    std::string words;
    std::uint32_t heap = 0;
    // Differs from the 0 that Reset gives on success, so a program that never got this far cannot
    // pass.
    int opened = -1;
    // Words the host does not take reach the program in order: /d before the options, and
    // everything after --, where --x is no longer read as an option.
    const Result r = Quenz({"/d", "--headless", "--dir", dir.Folder().string(), "--heap", "100", "--", "--x", "/m"}, [&] {
        // GCC 12 at -O3 reports an overlap inside libstdc++'s inlined "text" + std::string
        // that cannot happen, a known false positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        for (int i = 1; i <= rt::ParamCount(); ++i) words += "[" + rt::ParamStr(i) + "]";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        // --heap counts in units of 1024 bytes, so 100 gives 102400.
        heap = rt::MemAvail();
        rt::File f;
        // A bare name, found only because the program's files are looked up in the folder given by
        // --dir.
        rt::Assign(f, "probe.dat");
        opened = rt::Reset(f);
        if (opened == 0) rt::Close(f);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(words, "[/d][--x][/m]");
    EXPECT_EQ(heap, 100u * 1024);
    EXPECT_EQ(opened, 0);
}

TEST(Run, StatsLine)
{
    const Result r = Quenz({"--headless", "--frames", "70", "--stats"}, [] { Spin(); });
    EXPECT_EQ(r.status, 124);
    // Only the fixed words are checked, as the times and rates differ from run to run.
    EXPECT_NE(r.err.find("quenz: 70 frames in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("frames/s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x real time"), std::string::npos) << r.err;
}

TEST(Run, CpuModelReachesTheMachine)
{
    // Starts as a model other than the one asked for, so the check fails if the program never
    // runs.
    pc::CpuModel seen = pc::CpuModel::I80486;
    Quenz({"--headless", "--cpu", "80186"}, [&] { seen = M().cpu.model; });
    EXPECT_EQ(seen, pc::CpuModel::I80186);
}

}  // namespace
