// The heap failing at each allocation of the start-up in turn, and a heap too small.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "runtime/runtime.h"
#include "support/e2e.h"

namespace {

std::string TextRow(const pc::Machine& m, int row)
{
    std::string text;
    for (int col = 0; col < 80; ++col)
        text.push_back(static_cast<char>(m.vga.ReadText(static_cast<std::uint32_t>((row * 80 + col) * 2))));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(Faults, EveryStartUpAllocationFailingEndsWithError203)
{
    // PaletteInit; titlePalette, fadePalette and the two picture blocks; the PCX
    // buffer; the sine and cosine tables.
    const char* const places[] = {"PaletteInit", "LoadTitlePicture", "LoadTitlePicture", "LoadTitlePicture",
                                  "LoadTitlePicture", "LoadPcx", "BuildSinCos", "BuildSinCos"};
    for (int n = 1; n <= 8; ++n) {
        pc::Machine m;
        rt::Config config;
        config.directory = QUENZ_BINARY_DIR;
        config.failAllocation = n;
        const int code = rt::Run(m, config, [] { rt::ProgramEntry(); });
        EXPECT_EQ(code, 203) << n;
        EXPECT_TRUE(m.vga.TextMode()) << n;
        EXPECT_EQ(m.GetVector(8), m.BiosTimerVector()) << n;
        bool found = false;
        for (int row = 0; row < 25; ++row)
            found = found || TextRow(m, row) == std::string("Runtime error 203 at ") + places[n - 1] + ".";
        EXPECT_TRUE(found) << "allocation " << n << ": expected the error line at " << places[n - 1];
    }
}

TEST(Faults, NoFurtherAllocationAfterStartUp)
{
    pc::Machine m;
    rt::Config config;
    config.directory = QUENZ_BINARY_DIR;
    config.failAllocation = 9;
    m.PushKey(pc::kKeySpace);
    m.PushKey(pc::kKeySpace);
    EXPECT_EQ(rt::Run(m, config, [] { rt::ProgramEntry(); }), 0);
}

TEST(Faults, TooSmallAHeapFromTheCommandLine)
{
    const auto r = e2e::Quenz({"--headless", "--heap", "64"});
    EXPECT_EQ(r.status, 203);
    EXPECT_NE(r.out.find("Runtime error 203 at LoadTitlePicture."), std::string::npos) << r.out;
}

}  // namespace
