// The title picture in video memory: the planar layout, both pages after
// LoadTitlePicture, the marker colour, the aligned picture areas, and the background
// band that RestoreBackground copies back.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "demo/title.h"
#include "native/runtime.h"
#include "palette/palette.h"
#include "render/scene.h"
#include "seam/hw.h"
#include "support/picture_support.h"
#include "video/modex.h"
#include "tests/support/portlog.h"

namespace {

using picture_test::Bytes;

// Packs a one-picture archive into a scratch directory, runs the title code on an emulated machine
// and compares video memory, palette and port writes with the source bytes. The fixture holds what
// the tests share: the pattern picture and palette, the machine and a log of port writes. Program
// calls belong inside Run, which sets up the archive, palette and video mode first; there
// LoadTitlePicture must come before RestoreBackground, and FreeBuffers comes last. The machine
// outlives the run, so video memory can still be read back after it.
constexpr std::uint8_t Marker = 0xEE;

TEST(Title, LinearToPlanarPutsPixelXInPlaneXMod4)
{
    const Bytes linear = picture_test::Pattern(64000, 21);
    Bytes planar(64000, 0);
    LinearToPlanar(linear.data(), planar.data());
    // Pixel (5, 1), linear offset 325, is byte 81 of plane image 1.
    EXPECT_EQ(planar[16000 * 1 + 81], linear[325]);
    // Each plane image is 16000 bytes, 80 per row. The last pixel (319, 199) goes to plane 3 at 80
    // * 199 + 79 = 15999, the final byte of the whole buffer.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            ASSERT_EQ(planar[16000 * (x % 4) + 80 * y + x / 4], linear[320 * y + x]) << x << "," << y;
}

struct TitleFixture : testing::Test {
    Bytes picture = picture_test::Pattern(64000, 22);
    Bytes palette = picture_test::Pattern(768, 23);
    picture_test::ScratchDir dir;
    pc::Machine machine;
    testlog::PortLog ports{machine};

    void WriteArchive()
    {
        dir.Write("quenz.dat", picture_test::MakeArchive(
                                   {{"title_picture", picture_test::PcxEntry(picture_test::EncodeRows(picture), palette)}}));
    }
    void Run(const std::function<void()>& body)
    {
        picture_test::RunProgram(machine, dir.Path(), [&] {
            ArchiveInit();
            PaletteInit();
            InitModeX();
            UploadPalette(blackPalette);
            drawPage = 0x0000;
            shownPage = 0x4000;
            body();
        });
    }
    // Pixel (x, y) of the page at `page`.
    std::uint8_t PagePixel(PageOffset page, int x, int y) const
    {
        // Four neighbouring pixels share one offset in four planes: (5, 1) on page 0x4000 is plane
        // 1, offset 0x4000 + 81.
        return machine.vga.Plane(static_cast<unsigned>(x % 4), static_cast<std::uint16_t>(page + 80 * y + x / 4));
    }
};

TEST_F(TitleFixture, LoadTitlePictureFillsBothPagesAndNothingElse)
{
    WriteArchive();
    Run([&] {
        // Leftovers in video memory must not survive: the load starts by clearing it.
        for (unsigned p = 0; p < 4; ++p)
            for (std::uint32_t o = 0; o < 65536; o += 97) machine.vga.PokePlane(p, static_cast<std::uint16_t>(o), 0x5A);
        LoadTitlePicture();

        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(linearPicture) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planarPicture) % 16, 0u);
        for (const auto& [area, block] : {std::pair{linearPicture, firstPictureBlock}, {planarPicture, secondPictureBlock}}) {
            // Strictly after: a block that already begins on a multiple of 16 must still be moved
            // on, so plain rounding up would fail here.
            EXPECT_GT(area, block) << "the area starts strictly after its block";
            EXPECT_LE(area + PictureSize, block + PictureBlockSize) << "and ends inside it";
        }
        // The buffers are read inside the run because FreeBuffers below releases them.
        EXPECT_EQ(Bytes(linearPicture, linearPicture + PictureSize), picture);

        // The file's 8-bit components become 6-bit DAC values, so 255 turns into 63. Entry 255 is
        // left out because the marker colour replaces it, at bytes 765 to 767.
        for (int i = 0; i < 255; ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(titlePalette[3 * i + c], palette[3 * i + c] >> 2) << i;
        EXPECT_EQ(titlePalette[765], 35);
        EXPECT_EQ(titlePalette[766], 0);
        EXPECT_EQ(titlePalette[767], 0);
        FreeBuffers();
    });
    for (const PageOffset page : {PageOffset{0x0000}, PageOffset{0x4000}})
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) ASSERT_EQ(PagePixel(page, x, y), picture[320 * y + x]) << page << ":" << x << "," << y;
    int nonZero = 0;
    for (unsigned p = 0; p < 4; ++p)
        for (std::uint32_t o = 0; o < 65536; ++o) {
            // A page uses 16000 bytes but the second begins at 16384, so the gap of 384 bytes
            // between them is checked as well as all from 32384 up.
            const bool inPage = o < 16000 || (o >= 0x4000 && o < 0x4000 + 16000);
            if (!inPage) nonZero += machine.vga.Plane(p, static_cast<std::uint16_t>(o)) != 0;
        }
    EXPECT_EQ(nonZero, 0) << "video memory outside the two pages stays zero";
    // The DAC keeps the black palette: the picture shows only through the fade.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(machine.vga.Dac(static_cast<std::uint8_t>(i))[0], 0) << i;
}

TEST_F(TitleFixture, MissingArchiveLeavesAZeroPictureAndTheMarkerColour)
{
    Run([&] {
        const std::uint32_t before = rt::MemAvail();
        LoadTitlePicture();
        EXPECT_EQ(Bytes(linearPicture, linearPicture + PictureSize), Bytes(PictureSize, 0));
        // Stops at 765 since the marker entry is set even when nothing was loaded.
        EXPECT_EQ(Bytes(titlePalette, titlePalette + 765), Bytes(765, 0));
        EXPECT_EQ(titlePalette[765], 35);
        FreeBuffers();
        EXPECT_EQ(rt::MemAvail(), before) << "the four blocks are released";
    });
}

struct RestoreCase {
    std::int16_t firstRow;
    int expectedFirst, expectedLast;  // rows written, inclusive; expectedFirst > last: none
};

TEST_F(TitleFixture, RestoreBackgroundWritesTheBandOfTheDrawnPageOnly)
{
    WriteArchive();
    // From row 0 the band is 150 rows long; from 51 that length would end at row 200, so it is cut
    // at 199. The pair 1, 0 for row 200 matches no row at all.
    const std::vector<RestoreCase> cases = {{51, 51, 199}, {0, 0, 149}, {120, 120, 199}, {199, 199, 199}, {200, 1, 0}};
    Run([&] {
        LoadTitlePicture();
        for (const RestoreCase& c : cases) {
            SCOPED_TRACE(c.firstRow);
            for (unsigned p = 0; p < 4; ++p)
                for (std::uint32_t o = 0; o < 65536; ++o) machine.vga.PokePlane(p, static_cast<std::uint16_t>(o), Marker);
            drawPage = 0x4000;
            hw::Cli();
            ports.On(true);
            RestoreBackground(c.firstRow);
            ports.On(false);
            ports.Clear();
            // Rows 200 to 203 catch a copy that runs past the picture. They end at offset 16319,
            // still below the next page, and picture is not indexed there because restored is
            // false.
            for (int y = 0; y < 204; ++y)
                for (int x = 0; x < 320; ++x) {
                    const bool restored = y >= c.expectedFirst && y <= c.expectedLast;
                    ASSERT_EQ(PagePixel(0x4000, x, y), restored ? picture[320 * y + x] : Marker) << x << "," << y;
                    ASSERT_EQ(PagePixel(0x0000, x, y), Marker) << "the shown page is not touched";
                }
        }
        FreeBuffers();
    });
}

TEST_F(TitleFixture, RestoreSelectsEachPlaneOnceWithTheMapMask)
{
    WriteArchive();
    Run([&] {
        LoadTitlePicture();
        // Interrupts are held off so that no handler adds port writes to the four counted below.
        hw::Cli();
        ports.On(true);
        RestoreBackground(51);
        ports.On(false);
        FreeBuffers();
    });
    const auto trace = ports.Writes();
    ASSERT_EQ(trace.size(), 4u);
    for (std::size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(trace[p].port, hw::SeqIndex);
        EXPECT_EQ(trace[p].width, 16);
        // A 16-bit write puts the index in the low byte and the mask in the high byte. Plane 2
        // gives mask 4, so 0x0400 plus the index.
        EXPECT_EQ(trace[p].value, hw::SeqMapMask | (1u << p) << 8);
    }
}

}  // namespace
