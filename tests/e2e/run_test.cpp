// Whole headless runs: the processor check, the presentation with its fade and balls,
// golden frames, repeatability, and the credits left on the screen.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/e2e.h"

namespace {

using e2e::Image;
using e2e::Quenz;

TEST(WholeRun, ProcessorsBeforeThe386AreRefused)
{
    // These runs get no frame limit or key: the refusal has to end the program by itself, with its
    // own status and the message as the whole output.
    for (const char* cpu : {"8086", "80186", "80286"}) {
        const auto r = Quenz({"--headless", "--cpu", cpu, "/d"});
        EXPECT_EQ(r.status, 130) << cpu;
        EXPECT_EQ(r.out, "Error: 386+ CPU required\n") << cpu;
    }
    for (const char* cpu : {"80386", "80486"}) {
        // An accepted processor goes on into the presentation, which would wait for a key, so 30
        // frames cut it off. Status 124 marks a run ended by its frame limit, as opposed to 0 when
        // the program finishes.
        const auto r = Quenz({"--headless", "--cpu", cpu, "--frames", "30", "/d"});
        EXPECT_EQ(r.status, 124) << cpu;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << cpu;
    }
}

TEST(WholeRun, EveryKeyButF11AndF12EndsThePresentation)
{
    // The program reads keys through INT 16h functions 00h and 01h, which pass over F11
    // and F12, as a BIOS does.
    for (const char* name : {"space", "enter", "esc", "a", "Z", "0", "f1", "f10", "up", "down", "left", "right",
                             "backspace", "tab"}) {
        // The second key cuts the credits' fade short.
        const auto r = Quenz({"--headless", "--frames", "400", "--key", std::string("100:") + name, "--key", "150"});
        EXPECT_EQ(r.status, 0) << name;
    }
    // No second key here: the ignored one must leave the presentation running into the 400-frame
    // limit. Empty output shows that the credits were not reached either.
    for (const char* name : {"f11", "f12"}) {
        const auto r = Quenz({"--headless", "--frames", "400", "--key", std::string("100:") + name});
        EXPECT_EQ(r.status, 124) << name;
        EXPECT_EQ(r.out, "") << name;
    }
}

TEST(WholeRun, PresentationThenCreditsAndExitZero)
{
    const std::string shot = e2e::TempPath("frame300.png");
    // The shot at 300 comes before the key at 400, so it catches the graphics picture, 320x200; a
    // frame of the text-mode credits would have another size.
    const auto r = Quenz({"--headless", "--key", "400", "--shot", "300:" + shot});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" This presentation was made by:"), std::string::npos);
    EXPECT_NE(r.out.find("Hope you liked it"), std::string::npos);
    Image image;
    ASSERT_TRUE(e2e::ReadPng(shot, &image));
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 200);
}

TEST(WholeRun, HeadlessRunsRepeatBitForBit)
{
    const std::string a = e2e::TempPath("repeat-a.png");
    const std::string b = e2e::TempPath("repeat-b.png");
    ASSERT_EQ(Quenz({"--headless", "--frames", "120", "--shot", "110:" + a, "/m"}).status, 124);
    ASSERT_EQ(Quenz({"--headless", "--frames", "120", "--shot", "110:" + b, "/m"}).status, 124);
    EXPECT_EQ(e2e::ReadFile(a), e2e::ReadFile(b));
    // Two empty reads would compare equal, so the file must also have content.
    EXPECT_FALSE(e2e::ReadFile(a).empty());
}

// Reads pairs of name and hash separated by white space. A file that can't be opened gives an
// empty map, and each case then fails with "expected none".
std::map<std::string, std::string> LoadGolden()
{
    std::map<std::string, std::string> golden;
    std::ifstream in(std::string(QUENZ_SOURCE_DIR) + "/tests/e2e/golden.txt");
    std::string name;
    std::string hash;
    while (in >> name >> hash) golden[name] = hash;
    return golden;
}

// The golden frames are kept as pictures too (golden/NAME.png), to be looked at; a
// missing or changed frame says which pixels differ from the picture and is written
// beside the build as a candidate.
TEST(WholeRun, GoldenFrames)
{
    struct Case {
        const char* name;
        int frame;
        bool modulation;
    };
    const Case cases[] = {
        {"fade-start", 20, false}, {"fade-middle", 50, false}, {"fade-done", 100, false},
        {"steady-300", 300, false}, {"modulated-300", 300, true}, {"modulated-600", 600, true},
    };
    const auto golden = LoadGolden();
    // One run per setting of /m takes all the shots of that setting. The limit of 601 frames has
    // to stay above the latest shot, now 600.
    for (const bool modulation : {false, true}) {
        std::vector<std::string> args = {"--headless", "--frames", "601"};
        for (const Case& c : cases)
            if (c.modulation == modulation)
                args.insert(args.end(), {"--shot", std::to_string(c.frame) + ":" + e2e::TempPath(std::string(c.name) + ".png")});
        if (modulation) args.push_back("/m");
        ASSERT_EQ(Quenz(args).status, 124);
    }
    for (const Case& c : cases) {
        // Must be built just as in the --shot argument above, or the frame isn't found.
        const std::string path = e2e::TempPath(std::string(c.name) + ".png");
        Image image;
        ASSERT_TRUE(e2e::ReadPng(path, &image)) << c.name;
        const std::string hash = e2e::Hash(image);
        const auto it = golden.find(c.name);
        const std::string picture = std::string(QUENZ_SOURCE_DIR) + "/tests/e2e/golden/" + c.name + ".png";
        Image expected;
        // Only noted here, since the ASSERT on it further down ends the whole test; by then a
        // wrong hash has been reported and its candidate written.
        const bool kept = e2e::ReadPng(picture, &expected);
        if (it == golden.end() || it->second != hash) {
            const std::string candidate = std::string(QUENZ_BINARY_DIR) + "/golden-" + c.name + "-ACTUAL.png";
            // Copies the shot's bytes unchanged, so the candidate can serve as the new picture.
            std::ofstream(candidate, std::ios::binary) << e2e::ReadFile(path);
            ADD_FAILURE() << c.name << " " << hash << " (expected " << (it == golden.end() ? "none" : it->second)
                          << "); " << (kept ? e2e::Difference(expected, image) : "no " + picture)
                          << "; frame written to " << candidate;
        }
        // The picture is the frame the hash stands for.
        ASSERT_TRUE(kept) << picture;
        // Hash and picture have to be replaced together: updating just one fails here or above.
        // Without a golden hash there is nothing to compare, and the failure is already reported.
        if (it != golden.end()) {
            EXPECT_EQ(e2e::Hash(expected), it->second) << picture << " is not the golden frame";
        }
    }
}

TEST(WholeRun, DifferenceNamesThePixels)
{
    Image a{4, 3, std::vector<std::uint32_t>(12, 0x102030)};
    EXPECT_EQ(e2e::Difference(a, a), "");
    Image b = a;
    // Pixels lie row by row, y * width + x: index 5 is (1,1) and index 11 is (3,2), which gives
    // the inclusive box x 1-3, y 1-2.
    b.pixels[1 * 4 + 1] = 0xFFFFFF;
    b.pixels[2 * 4 + 3] = 0x000001;
    EXPECT_EQ(e2e::Difference(a, b),
              "2 of 12 pixels differ, within x 1-3, y 1-2; (1,1) #102030 is #ffffff, (3,2) #102030 is #000001");
    // Also 12 pixels, so the sizes themselves must be compared, not the pixel counts.
    const Image c{3, 4, std::vector<std::uint32_t>(12, 0)};
    EXPECT_EQ(e2e::Difference(a, c), "the frame is 3x4, not 4x3");
}

}  // namespace
