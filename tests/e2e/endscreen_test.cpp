// The end screen in whole runs: the band of the raster fade as captured frames show it,
// one scanline further down each frame, and a second key ending the fade with the
// credits in their final grey.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "host/capture/captures.h"
#include "host/session.h"
#include "native/runtime.h"
#include "support/e2e.h"

namespace {

using e2e::Image;
using e2e::Quenz;

constexpr int TextGrey = 44;
constexpr int LastFadeFrame = 399;

std::uint32_t Grey(int level)
{
    const auto v = static_cast<std::uint32_t>((level << 2) | (level >> 4));
    return (v << 16) | (v << 8) | v;
}

// The level of colour 7 as scanline `line` of fade frame i begins: the k-th write of a
// frame shows from scanline k + 1; what precedes the first is the last frame's level 1.
int LevelAt(int i, int line)
{
    if (line == 0) return i == 1 ? 0 : 1;
    const int k = line;  // the write in force
    const int plateau = i <= 44 ? 0 : i - 44;
    const int top = i <= 356 ? (i <= 44 ? i : 44) : 400 - i;
    const int writes = plateau + top;
    if (k > writes) return 1;
    if (k <= plateau) return TextGrey;
    return top - (k - plateau - 1);
}

// The fade frames whose band the image shows: every lit pixel of a scanline has that
// scanline's level.
std::vector<int> MatchingFadeFrames(const Image& image)
{
    std::vector<int> found;
    for (int i = 1; i < LastFadeFrame; ++i) {
        bool all = true;
        for (int y = 0; y < image.height && all; ++y) {
            const std::uint32_t want = Grey(LevelAt(i, y));
            for (int x = 0; x < image.width && all; ++x) {
                const std::uint32_t p = image.At(x, y);
                all = p == 0 || p == want;
            }
        }
        if (all) found.push_back(i);
    }
    return found;
}

int FramesRun(const std::string& err)
{
    std::smatch m;
    const std::regex stats("quenz: ([0-9]+) frames");
    return std::regex_search(err, m, stats) ? std::stoi(m[1]) : -1;
}

TEST(EndScreen, BandGrowsDownOneScanlinePerFrame)
{
    const int shots[] = {430, 431, 600};
    std::vector<std::string> args = {"--headless", "--key", "400"};
    for (int f : shots) args.insert(args.end(), {"--shot", std::to_string(f) + ":" + e2e::TempPath("fade" + std::to_string(f) + ".png")});
    const auto r = Quenz(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> fadeFrame;
    for (int f : shots) {
        Image image;
        ASSERT_TRUE(e2e::ReadPng(e2e::TempPath("fade" + std::to_string(f) + ".png"), &image));
        ASSERT_EQ(image.width, 720);
        ASSERT_EQ(image.height, 400);
        const std::vector<int> found = MatchingFadeFrames(image);
        ASSERT_EQ(found.size(), 1u) << "display frame " << f << " matches " << found.size() << " fade frames";
        fadeFrame.push_back(found[0]);
    }
    EXPECT_EQ(fadeFrame[1], fadeFrame[0] + 1);
    EXPECT_EQ(fadeFrame[2], fadeFrame[0] + 170);
}

// Prints the final screen as on a terminal, so its colours can be read back.
std::string ColouredScreen(const std::vector<std::string>& args, int* status, std::string* err)
{
    std::ostringstream out;
    std::ostringstream errors;
    host::Launch launch;
    launch.entry = [] { rt::ProgramEntry(); };
    launch.openOutputs = &host::MakeCaptures;
    launch.console = {&out, &errors, true, false};
    std::vector<std::string> all = {"--dir", QUENZ_BINARY_DIR};
    all.insert(all.end(), args.begin(), args.end());
    *status = host::RunQuenz(all, launch);
    *err = errors.str();
    return out.str();
}

std::set<std::string> Foregrounds(const std::string& text)
{
    std::set<std::string> colours;
    const std::regex sgr("\x1b\\[38;2;([0-9;]+)m");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), sgr); it != std::sregex_iterator(); ++it)
        colours.insert((*it)[1]);
    return colours;
}

TEST(EndScreen, SecondKeyEndsTheFadeEarlyInFinalGrey)
{
    const std::uint32_t grey = Grey(TextGrey);
    char want[32];
    std::snprintf(want, sizeof want, "%u;%u;%u", grey >> 16, (grey >> 8) & 0xFF, grey & 0xFF);

    int status = -1;
    std::string err;
    const std::string full = ColouredScreen({"--headless", "--stats", "--key", "400"}, &status, &err);
    ASSERT_EQ(status, 0) << err;
    const int fullFrames = FramesRun(err);
    EXPECT_EQ(Foregrounds(full), std::set<std::string>{want});

    const std::string early = ColouredScreen({"--headless", "--stats", "--key", "400", "--key", "500"}, &status, &err);
    ASSERT_EQ(status, 0) << err;
    const int earlyFrames = FramesRun(err);
    EXPECT_EQ(Foregrounds(early), std::set<std::string>{want});
    EXPECT_NE(early.find("Hope you liked it"), std::string::npos);
    // The second key ends the fade after the frame it came in, nearly 300 frames early.
    EXPECT_GT(fullFrames - earlyFrames, 290) << fullFrames << " " << earlyFrames;
    EXPECT_LT(fullFrames - earlyFrames, 310) << fullFrames << " " << earlyFrames;
}

}  // namespace
