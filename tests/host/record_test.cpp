// Recordings made by the quenz command on the real presentation (its power-on text
// screen, the title in graphics mode, the end screen in text mode after a key), read
// back through FFmpeg's libraries: codec, size, frames and their times; the lossless
// file against the scaled shots; names and sizes refused before the run; a write that
// fails, and a signal, leaving a whole file or none.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/capture/captures.h"
#include "host/capture/scaler.h"
#include "host/session.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "support/pngread.h"
#include "support/process.h"
#include "support/videoread.h"
#include "tests/support/files.h"

namespace {

// One display frame: 449 lines of 800 dots at 25.175 MHz, or of 900 at 28.322 MHz in
// text mode (the same to 0.1 microseconds).
constexpr double kFrameSeconds = 449.0 * 800 / 25'175'000;

// The presentation's first 60 frames: text at frame 0, graphics from frame 2, a key at
// 20 and the end screen's text from about frame 24.
const std::vector<std::string> kBothModes = {"--headless", "--frames", "60", "--key", "20"};
// Longer, with the title picture whole and the balls in front of it at frame 100.
const std::vector<std::string> kWholeScenes = {"--headless", "--frames", "130", "--key", "100"};
constexpr std::size_t kSceneFrame = 100;
constexpr std::size_t kCreditsFrame = 129;

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Listing(const std::filesystem::path& dir)
{
    std::string names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!names.empty()) names += ' ';
        names += entry.path().filename().string();
    }
    return names;
}

int Lines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The scaler's picture of a shot, as a recording of `width` x `height` holds it.
hosttest::Picture Scaled(const hosttest::Picture& shot, int width, int height)
{
    pc::FrameImage image;
    image.width = shot.width;
    image.height = shot.height;
    image.pixels = shot.pixels;
    hosttest::Picture out;
    out.width = width;
    out.height = height;
    host::Scaler scaler;
    scaler.Scale(image, width, height, &out.pixels);
    return out;
}

// Over the three colour channels, or over luma (BT.709's weights) alone.
double Psnr(const hosttest::Picture& a, const hosttest::Picture& b, bool luma)
{
    auto channel = [](std::uint32_t p, int shift) { return static_cast<double>((p >> shift) & 0xFF); };
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (luma) {
            auto y = [&](std::uint32_t p) { return 0.2126 * channel(p, 16) + 0.7152 * channel(p, 8) + 0.0722 * channel(p, 0); };
            const double d = y(a.pixels[i]) - y(b.pixels[i]);
            sum += 3 * d * d;
            continue;
        }
        for (int shift : {0, 8, 16}) {
            const double d = channel(a.pixels[i], shift) - channel(b.pixels[i], shift);
            sum += d * d;
        }
    }
    const double mse = sum / (3.0 * static_cast<double>(a.pixels.size()));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The file's own duration: the container's, or an animated PNG's delays.
double Duration(const std::string& path, const hosttest::Video& video)
{
    if (video.codec != "apng") return video.duration;
    hosttest::Apng apng;
    std::string error;
    if (!hosttest::ReadApng(path, &apng, &error)) return -1;
    double total = 0;
    for (const auto& f : apng.frames) total += static_cast<double>(f.delayNum) / f.delayDen;
    return total;
}

TEST(Recording, EachFormatHoldsEveryFrameAtTheMachinesTimes)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    struct Case {
        const char* name;
        std::vector<std::string> size;  // --record-size, if any
        const char* codec;
        int width;
        int height;
    };
    const Case cases[] = {
        {"run.mp4", {"--record-size", "320x240"}, "h264", 320, 240},
        {"run.webm", {"--record-size", "480x360"}, "vp9", 480, 360},
        {"fast.webm", {"--record-size", "480x360", "--record-fast"}, "vp9", 480, 360},
        {"fast.mp4", {"--record-size", "320x240", "--record-fast"}, "h264", 320, 240},
        {"run.mkv", {"--record-size", "640x480"}, "ffv1", 640, 480},
        {"run.png", {}, "apng", 640, 480},
        {"Run.APNG", {"--record-size", "320x240"}, "apng", 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::ScratchDir dir;
        const auto captures = dir.Folder() / "captures";
        std::filesystem::create_directory(captures);
        const std::string path = (captures / c.name).string();
        std::vector<std::string> args = kBothModes;
        args.insert(args.end(), c.size.begin(), c.size.end());
        args.insert(args.end(), {"--record", path});
        hosttest::QuenzProcess quenz(args, dir);
        ASSERT_TRUE(quenz.Started());
        EXPECT_EQ(quenz.ExitStatus(), 124);
        EXPECT_EQ(quenz.Err(), "quenz: stopped after 60 frames\n");
        EXPECT_EQ(Listing(captures), c.name);

        hosttest::Video video;
        std::string error;
        ASSERT_TRUE(hosttest::ReadVideo(path, {}, &video, &error)) << error;
        EXPECT_EQ(video.codec, c.codec);
        EXPECT_EQ(video.width, c.width);
        EXPECT_EQ(video.height, c.height);
        ASSERT_EQ(video.starts.size(), 60u);
        // Every frame at its own start (the muxer may round to milliseconds).
        for (std::size_t i = 0; i < video.starts.size(); ++i)
            EXPECT_NEAR(video.starts[i] - video.starts[0], static_cast<double>(i) * kFrameSeconds, 0.001) << i;
        EXPECT_NEAR(Duration(path, video), 60 * kFrameSeconds, kFrameSeconds);
        if (video.codec == "h264") {
            // Players start before the whole file is in: the index comes first.
            const std::string bytes = Read(path);
            EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
            EXPECT_EQ(video.pixelFormat, "yuv420p");
        }
        if (video.codec == "ffv1") {
            EXPECT_EQ(video.pixelFormat, "bgr0");
        }
    }
}

// A relative name whose first part looks like "scheme:" is still a file name, also to
// the MP4 muxer's second pass that moves the index to the front.
TEST(Recording, ANameWithAColonIsAFile)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    testfiles::ScratchDir dir;
    std::filesystem::create_directory(dir.Folder() / "take:1");
    hosttest::Launch fromDir;
    fromDir.cwd = dir.Folder().string();
    hosttest::QuenzProcess quenz({"--headless", "--frames", "5", "--record-size", "320x240", "--record", "take:1/run.mp4"}, dir,
                                 fromDir);
    ASSERT_TRUE(quenz.Started());
    EXPECT_EQ(quenz.ExitStatus(), 124);
    EXPECT_EQ(quenz.Err(), "quenz: stopped after 5 frames\n");
    EXPECT_EQ(Listing(dir.Folder() / "take:1"), "run.mp4");
}

TEST(Recording, LosslessHoldsTheScaledShotsAndH264ComesClose)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    for (const char* name : {"run.mkv", "run.mp4"}) {
        SCOPED_TRACE(name);
        testfiles::ScratchDir dir;
        std::vector<std::string> args = kWholeScenes;
        args.insert(args.end(), {"--record", dir / name, "--shot", std::to_string(kSceneFrame) + ":" + (dir / "g.png"),
                                 "--shot", std::to_string(kCreditsFrame) + ":" + (dir / "t.png")});
        hosttest::QuenzProcess quenz(args, dir);
        ASSERT_TRUE(quenz.Started());
        EXPECT_EQ(quenz.ExitStatus(), 124);
        hosttest::Video video;
        std::string error;
        ASSERT_TRUE(hosttest::ReadVideo(dir / name, {kSceneFrame, kCreditsFrame}, &video, &error)) << error;
        ASSERT_EQ(video.pictures.size(), 2u);
        EXPECT_EQ(video.width, 1440);  // the default for video
        EXPECT_EQ(video.height, 1080);
        const std::pair<const char*, int> shots[] = {{"g.png", 320}, {"t.png", 720}};
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(shots[i].first);
            hosttest::Picture shot;
            ASSERT_TRUE(hosttest::ReadPng(dir / shots[i].first, &shot));
            ASSERT_EQ(shot.width, shots[i].second);  // the machine's own pixels
            const hosttest::Picture reference = Scaled(shot, 1440, 1080);
            const hosttest::Picture& got = video.pictures[i];
            if (std::string(name) == "run.mp4") {
                // yuv420p halves the colour planes, which costs the hard colour edges
                // more than the encoder does: luma has to come closer.
                EXPECT_GE(Psnr(got, reference, false), 40.0);
                EXPECT_GE(Psnr(got, reference, true), 45.0);
                continue;
            }
            EXPECT_TRUE(got.pixels == reference.pixels);
            // Every source pixel's centre shows the source pixel's colour.
            int wrong = 0;
            for (int sy = 0; sy < shot.height; ++sy)
                for (int sx = 0; sx < shot.width; ++sx) {
                    const auto x = static_cast<std::size_t>((sx + 0.5) * 1440 / shot.width);
                    const auto y = static_cast<std::size_t>((sy + 0.5) * 1080 / shot.height);
                    wrong += got.pixels[y * 1440 + x] != shot.pixels[static_cast<std::size_t>(sy * shot.width + sx)];
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(Recording, NamesAndSizesThatCannotBeRecordedAreRefusedBeforeTheRun)
{
    testfiles::ScratchDir dir;
    const std::string formats = "(the file name must end in .mp4, .webm, .mkv, .png or .apng)";
    struct Case {
        std::vector<std::string> args;
        std::string error;  // what the one line says after "quenz: "
    };
    const Case cases[] = {
        {{"--record", dir / "run.gif"}, "--record: cannot record " + (dir / "run.gif") + " " + formats},
        {{"--record", dir / "run.avi"}, "--record: cannot record " + (dir / "run.avi") + " " + formats},
        {{"--record", dir / "run"}, "--record: cannot record " + (dir / "run") + " " + formats},
        {{"--record", dir / "v.mp4/run"}, "--record: cannot record " + (dir / "v.mp4/run") + " " + formats},
        {{"--record", dir / "run.mp4", "--record-size", "641x480"}, "--record-size: 641x480: width and height must be even"},
        {{"--record", dir / "run.mp4", "--record-size", "1000x1000"}, "--record-size: 1000x1000 is not 4:3 (within 1 %)"},
        {{"--record", dir / "run.mp4", "--record-size", "318x238"},
         "--record-size: 318x238 is too small (320x240 to 3840x2880)"},
        {{"--record", dir / "run.mp4", "--record-size", "3842x2882"},
         "--record-size: 3842x2882 is too large (320x240 to 3840x2880)"},
        {{"--record", dir / "run.mp4", "--record-size", "640x"},
         "--record-size: expected WIDTHxHEIGHT such as 1440x1080, not '640x'"},
        {{"--record", dir / "run.mp4", "--record-size", "-640x480"},
         "--record-size: expected WIDTHxHEIGHT such as 1440x1080, not '-640x480'"},
        {{"--record-size", "640x480"}, "--record-size: there is no --record to size"},
        {{"--record-fast"}, "--record-fast: there is no --record to speed up"},
        {{"--record", dir / ".mp4"}, "--record: cannot record " + (dir / ".mp4") + ": the name is only an extension (such as run.mp4)"},
        {{"--record", ".webm"}, "--record: cannot record .webm: the name is only an extension (such as run.webm)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--headless");
        std::ostringstream out;
        std::ostringstream err;
        bool entered = false;
        EXPECT_EQ(host::RunQuenz(args, [&] { entered = true; }, out, err, &host::MakeCaptures), 2);
        EXPECT_FALSE(entered);
        EXPECT_EQ(err.str(), "quenz: " + c.error + "\n");
        EXPECT_EQ(dir.Listing(), "");
    }
    // Sizes within 1 % of 4:3 are taken: 1366x1024 is 4:3.0016.
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(host::RunQuenz({"--headless", "--frames", "2", "--record-size", "1366x1024", "--record", dir / "near.mkv"},
                             [] { for (;;) rt::CurrentMachine().Pause(); }, out, err, &host::MakeCaptures),
              124);
    EXPECT_EQ(dir.Listing(), "near.mkv");
}

TEST(Recording, AWriteThatFailsLeavesNoFileAndOneLine)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    struct Case {
        const char* name;
        bool removeFolder;  // else the file may not grow beyond 64 KB
        const char* reason;
    };
    const Case cases[] = {
        {"run.mp4", false, "File too large"},     {"run.webm", false, "File too large"},
        {"run.mkv", false, "File too large"},     {"run.png", false, "File too large"},
        {"run.mp4", true, "No such file or directory"}, {"run.mkv", true, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.removeFolder ? ", folder removed" : ", file size limit"));
        testfiles::ScratchDir dir;
        const auto captures = dir.Folder() / "captures";
        std::filesystem::create_directory(captures);
        const std::string path = (captures / c.name).string();
        // The whole run, or its first 100 frames when the folder goes.
        std::vector<std::string> args = {"--headless", "--record-size", "640x480", "--record", path};
        if (c.removeFolder) args.insert(args.end(), {"--frames", "100"});
        else args.insert(args.end(), {"--key", "400"});
        hosttest::Launch limited;
        if (!c.removeFolder) limited.fileLimit = 64 * 1024;
        hosttest::QuenzProcess quenz(args, dir, limited);
        ASSERT_TRUE(quenz.Started());
        if (c.removeFolder) {
            ASSERT_TRUE(hosttest::AwaitTemporary(captures, c.name, 0));
            std::filesystem::remove_all(captures);
        }
        EXPECT_EQ(quenz.ExitStatus(), 2);
        const std::string err = quenz.Err();
        EXPECT_EQ(err.rfind("quenz: --record: cannot write " + path + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // The run had reached its end when the file could not be renamed into place.
        EXPECT_EQ(Lines(err), c.removeFolder ? 2 : 1) << err;
        if (c.removeFolder) {
            EXPECT_NE(err.find("\nquenz: stopped after 100 frames\n"), std::string::npos) << err;
        }
        EXPECT_EQ(Listing(captures), "");
        EXPECT_EQ(dir.Listing(), c.removeFolder ? "stderr stdout" : "captures stderr stdout");
    }
}

// Each signal that asks the run to end finishes the recording of the frames shown, which
// replaces the file there only once whole, and says how many it holds.
TEST(Recording, ASignalLeavesAWholeFileOfTheFramesShown)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const char* name : {"run.mp4", "run.webm", "run.mkv"}) {
        for (const auto& [sig, status] : signals) {
            SCOPED_TRACE(std::string(name) + ", signal " + std::to_string(sig));
            testfiles::ScratchDir dir;
            const auto captures = dir.Folder() / "captures";
            std::filesystem::create_directory(captures);
            const std::string path = (captures / name).string();
            std::ofstream(path) << "the recording before";
            hosttest::QuenzProcess quenz({"--headless", "--record-size", "320x240", "--record", path}, dir);
            ASSERT_TRUE(quenz.Started());
            ASSERT_TRUE(hosttest::AwaitTemporary(captures, name, 16 * 1024));
            EXPECT_EQ(Read(path), "the recording before");  // until the new one is whole
            quenz.Signal(sig);
            EXPECT_EQ(quenz.ExitStatus(), status);
            EXPECT_EQ(Listing(captures), name);
            hosttest::Video video;
            std::string error;
            ASSERT_TRUE(hosttest::ReadVideo(path, {}, &video, &error)) << error;
            ASSERT_GT(video.starts.size(), 10u);
            EXPECT_NEAR(video.duration, static_cast<double>(video.starts.size()) * kFrameSeconds, kFrameSeconds);
            EXPECT_EQ(quenz.Err(), "quenz: run cut short; " + path + " holds the " +
                                       std::to_string(video.starts.size()) + " frames shown\n");
        }
    }
}

}  // namespace
