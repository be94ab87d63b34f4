// The heap failing at each allocation of the start-up in turn, a heap too small, and a
// display adapter older than the VGA.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "native/runtime.h"
#include "pc/machine.h"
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

TEST(Faults, WithoutAVgaOneLineAndNothingTouched)
{
    // What INT 10h AX=1A00h reports: 00h stands for a BIOS without the call (MDA,
    // Hercules, CGA and EGA cards' own), the others for the active display a VGA or
    // MCGA BIOS names.
    const struct {
        std::uint8_t display;
        bool refused;
    } cases[] = {{pc::kDisplayCallUnknown, true}, {0x01, true}, {0x02, true}, {0x04, true}, {0x05, true},
                 {0x0B, true}, {0x0C, true}, {0x07, false}, {pc::kDisplayVgaColour, false}};
    for (const auto& c : cases) {
        pc::Machine m;
        m.bios.activeDisplay = c.display;
        std::vector<pc::Vector> vectors(std::begin(m.cpu.vectors), std::end(m.cpu.vectors));
        rt::Config config;
        config.directory = QUENZ_BINARY_DIR;
        m.PushKey(pc::kKeySpace);
        m.PushKey(pc::kKeySpace);
        const int code = rt::Run(m, config, [] { rt::ProgramEntry(); });
        const int display = c.display;
        if (!c.refused) {
            EXPECT_EQ(code, 0) << display;
            continue;
        }
        EXPECT_EQ(code, 3) << display;
        EXPECT_EQ(TextRow(m, 0), "Error: VGA required") << display;
        EXPECT_EQ(TextRow(m, 1), "") << display;
        EXPECT_TRUE(m.vga.TextMode()) << display;
        EXPECT_EQ(m.bios.videoMode, 3) << display;
        EXPECT_EQ(m.pit.reload, 65536u) << display;
        for (int n = 0; n < 256; ++n) EXPECT_EQ(m.cpu.vectors[n], vectors[static_cast<std::size_t>(n)]) << display << " vector " << n;
    }
}

TEST(Faults, TooSmallAHeapFromTheCommandLine)
{
    const auto r = e2e::Quenz({"--headless", "--heap", "64"});
    EXPECT_EQ(r.status, 203);
    EXPECT_NE(r.out.find("Runtime error 203 at LoadTitlePicture."), std::string::npos) << r.out;
}

}  // namespace
