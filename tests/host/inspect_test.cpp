// The window's inspector as the command runs it (SDL's dummy driver, which quenz takes
// only when it is named): the frames it shows beside are those of a run without it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"
#include "tests/support/files.h"

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InspectorWindow, FramesWithItOpenEqualFramesWithout)
{
    if (!hosttest::QuenzRunnable()) GTEST_SKIP() << "no " << hosttest::kQuenz << " with its data";
    hosttest::Launch dummy;
    dummy.env = {{"SDL_VIDEODRIVER", "dummy"}};
    // The balls, the switch to text mode and the raster fade.
    const std::vector<std::string> frames = {"30", "100", "160", "230"};
    std::vector<std::string> shots[2];
    for (int inspect = 0; inspect < 2; ++inspect) {
        testfiles::ScratchDir dir;
        std::vector<std::string> args = {"--frames", "240", "--key", "140", "/d"};
        if (inspect) args.push_back("--inspect");
        for (const std::string& f : frames) {
            args.push_back("--shot");
            args.push_back(f + ":" + dir / (f + ".png"));
        }
        hosttest::QuenzProcess quenz(args, dir, dummy);
        ASSERT_TRUE(quenz.Started());
        ASSERT_EQ(quenz.ExitStatus(), 124) << quenz.Err();
        for (const std::string& f : frames) {
            shots[inspect].push_back(Slurp(dir / (f + ".png")));
            EXPECT_FALSE(shots[inspect].back().empty()) << f;
        }
    }
    EXPECT_EQ(shots[0], shots[1]);
}

}  // namespace
