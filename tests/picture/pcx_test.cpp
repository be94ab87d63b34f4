// The PCX loader: run decoding, block boundaries, the byte limit and its last run,
// entries that end early, palette scaling, and how it uses the archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "archive/archive.h"
#include "native/runtime.h"
#include "palette/palette.h"
#include "seam/hw.h"
#include "support/picture_support.h"

namespace {

using picture_test::Bytes;

constexpr std::uint8_t Untouched = 0xEE;
constexpr std::size_t Guard = 64;

Bytes Header() { return Bytes(128, 0); }

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

std::size_t Limit(std::uint16_t rows) { return rows == 0 ? 64000 : rows * 320u; }

struct Loaded {
    std::uint16_t status = 0xFFFF;
    Bytes area;     // Limit(rows) bytes and a guard, all Untouched before the load
    Bytes palette;  // 768 bytes, Untouched before the load
};

// Writes `entry` as "title_picture" into an archive of its own and loads it.
Loaded Load(const Bytes& entry, std::uint16_t rows, bool withPalette = false)
{
    picture_test::ScratchDir dir;
    dir.Write("quenz.dat", picture_test::MakeArchive({{"title_picture", entry}}));
    Loaded result;
    result.area.assign(Limit(rows) + Guard, Untouched);
    result.palette.assign(768, Untouched);
    pc::Machine machine;
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        const std::uint32_t before = rt::MemAvail();
        result.status = LoadPcx("quenz.dat", MakeEntryName("title_picture"), result.area.data(), rows,
                                withPalette ? result.palette.data() : nullptr);
        EXPECT_EQ(rt::MemAvail(), before) << "the read buffer is released";
        EXPECT_EQ(CloseArchive(), 1) << "the archive is closed again";
    });
    return result;
}

// The area holds `expected`, then zeros up to the limit; the guard is untouched.
void ExpectArea(const Loaded& got, const Bytes& expected, std::uint16_t rows)
{
    const std::size_t limit = Limit(rows);
    ASSERT_EQ(got.status, PcxLoaded);
    ASSERT_LE(expected.size(), limit);
    EXPECT_EQ(Bytes(got.area.begin(), got.area.begin() + static_cast<long>(expected.size())), expected);
    std::size_t nonZero = 0;
    for (std::size_t i = expected.size(); i < limit; ++i) nonZero += got.area[i] != 0;
    EXPECT_EQ(nonZero, 0u) << "after the data ends the area is colour 0";
    EXPECT_EQ(Bytes(got.area.begin() + static_cast<long>(limit), got.area.end()), Repeat(Guard, Untouched))
        << "nothing is written past the limit";
}

struct DecodeCase {
    const char* what;
    Bytes encoded;  // the entry's bytes after the header; the file ends after them
    std::uint16_t rows;
    Bytes expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

class PcxDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(PcxDecode, WritesTheRunsUpToTheLimit)
{
    const DecodeCase& c = GetParam();
    ExpectArea(Load(Concat({Header(), c.encoded}), c.rows), c.expected, c.rows);
}

Bytes Runs(std::size_t runs, std::uint8_t value)
{
    Bytes out;
    for (std::size_t i = 0; i < runs; ++i) out.insert(out.end(), {0xFF, value});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PcxDecode,
    testing::Values(
        DecodeCase{"run of three", {0xC3, 0x07}, 1, {0x07, 0x07, 0x07}},
        DecodeCase{"single pixel below C0h", {0xBF, 0x00, 0x01}, 1, {0xBF, 0x00, 0x01}},
        DecodeCase{"pixel value C8h as a run of one", {0xC1, 0xC8}, 1, {0xC8}},
        DecodeCase{"run of length 0 writes nothing", {0xC0, 0x55, 0x01, 0xC0, 0xC0, 0x02}, 1, {0x01, 0x02}},
        DecodeCase{"a run of 63", {0xFF, 0x09, 0x03}, 1, Concat({Repeat(63, 0x09), {0x03}})},
        // 5 x 63 = 315, then a run of 8 meets the limit of 320 after 5.
        DecodeCase{"last run cut at one row", Concat({Runs(5, 0x04), {0xC8, 0x09}}), 1,
                   Concat({Repeat(315, 0x04), Repeat(5, 0x09)})},
        // 1015 x 63 = 63945, then a run of 63 meets the limit of 64000 after 55.
        DecodeCase{"last run cut at the picture's end", Concat({Runs(1015, 0x04), {0xFF, 0x09}}), 0,
                   Concat({Repeat(63945, 0x04), Repeat(55, 0x09)})},
        DecodeCase{"rows 200", Concat({Runs(1015, 0x04), {0xFF, 0x09}}), 200,
                   Concat({Repeat(63945, 0x04), Repeat(55, 0x09)})},
        DecodeCase{"data ending inside the area", {0x05, 0x06}, 2, {0x05, 0x06}},
        DecodeCase{"a run code as the file's last byte", {0x05, 0xC4}, 1, {0x05}},
        DecodeCase{"no pixel data at all", {}, 1, {}},
        // The code byte at the block's last position takes its value from the next
        // block's first.
        DecodeCase{"run code at a block's last byte", Concat({Repeat(1023, 0x01), {0xC5, 0x42, 0x03}}), 4,
                   Concat({Repeat(1023, 0x01), Repeat(5, 0x42), {0x03}})},
        DecodeCase{"single pixel at a block's last byte", Concat({Repeat(1024, 0x01), {0xC2, 0x42}}), 4,
                   Concat({Repeat(1024, 0x01), Repeat(2, 0x42)})}),
    picture_test::CaseName<DecodeCase>);

TEST(Pcx, WholePictureRoundTripsForEveryRowCount)
{
    const Bytes picture = picture_test::Pattern(64000, 7, 37);
    const Bytes entry = picture_test::PcxEntry(picture_test::EncodeRows(picture), picture_test::Pattern(768, 8));
    for (const std::uint16_t rows : std::initializer_list<std::uint16_t>{0, 200, 1, 37}) {
        SCOPED_TRACE(rows);
        const Loaded got = Load(entry, rows);
        const std::size_t limit = Limit(rows);
        ASSERT_EQ(got.status, PcxLoaded);
        EXPECT_EQ(Bytes(got.area.begin(), got.area.begin() + static_cast<long>(limit)),
                  Bytes(picture.begin(), picture.begin() + static_cast<long>(limit)));
        EXPECT_EQ(Bytes(got.area.begin() + static_cast<long>(limit), got.area.end()), Repeat(Guard, Untouched));
    }
}

TEST(Pcx, PaletteIsTheEntrysLastBytesScaledToSixBits)
{
    Bytes palette = picture_test::Pattern(768, 3);
    palette[0] = 0xFF;
    palette[1] = 0x80;
    palette[2] = 0x03;
    // Pixel data, then something that is not the marker: the marker is not tested.
    const Bytes entry = Concat({Header(), {0xC3, 0x01}, {0x99}, palette});
    const Loaded got = Load(entry, 1, true);
    ASSERT_EQ(got.status, PcxLoaded);
    EXPECT_EQ(got.palette[0], 0x3F);
    EXPECT_EQ(got.palette[1], 0x20);
    EXPECT_EQ(got.palette[2], 0x00);
    for (int k = 3; k < 768; ++k) ASSERT_EQ(got.palette[k], palette[k] >> 2) << k;
}

TEST(Pcx, TruncatedEntryEndsWithoutTakingUnreadBytes)
{
    // The directory promises 5000 bytes but the file ends after 300 bytes of pixel data:
    // the palette's place lies past the end of the file.
    const Bytes pixels = picture_test::Pattern(300, 4, 0xC0);
    Bytes file = picture_test::RawArchive({{"title_picture", 90, 5000}, {}}, Concat({Header(), pixels}));
    picture_test::ScratchDir dir;
    dir.Write("quenz.dat", file);
    Bytes area(64000 + Guard, Untouched);
    Bytes palette(768, Untouched);
    pc::Machine machine;
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        EXPECT_EQ(LoadPcx("quenz.dat", MakeEntryName("title_picture"), area.data(), 0, palette.data()), PcxLoaded);
    });
    EXPECT_EQ(palette, Repeat(768, 0)) << "palette bytes no read delivered are 0";
    Loaded got{PcxLoaded, area, palette};
    ExpectArea(got, pixels, 0);
}

TEST(Pcx, NullPaletteReadsNothingAtTheEntrysEnd)
{
    // The entry is the 101st record, so asking for its size costs a walk through the
    // directory: measured in machine time with interrupts off, a load without a palette
    // must be cheaper than one with.
    std::vector<picture_test::Entry> entries;
    for (int i = 0; i < 100; ++i) entries.push_back({"filler" + std::to_string(i), {}});
    const Bytes picture = picture_test::Pattern(320, 5, 0xC0);
    entries.push_back({"title_picture", picture_test::PcxEntry(picture, Repeat(768, 0x40))});
    picture_test::ScratchDir dir;
    dir.Write("quenz.dat", picture_test::MakeArchive(entries));
    Bytes area(320, Untouched);
    Bytes palette(768, Untouched);
    pc::Time withoutPalette = 0;
    pc::Time withPalette = 0;
    pc::Machine machine;
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        hw::Cli();
        const pc::Time t0 = machine.Now();
        EXPECT_EQ(LoadPcx("quenz.dat", MakeEntryName("title_picture"), area.data(), 1, nullptr), PcxLoaded);
        const pc::Time t1 = machine.Now();
        EXPECT_EQ(LoadPcx("quenz.dat", MakeEntryName("title_picture"), area.data(), 1, palette.data()), PcxLoaded);
        withoutPalette = t1 - t0;
        withPalette = machine.Now() - t1;
    });
    EXPECT_EQ(area, picture);
    EXPECT_EQ(palette, Repeat(768, 0x10));
    EXPECT_LT(withoutPalette + 100 * machine.Cost().serviceCall, withPalette);
}

TEST(Pcx, FailuresLeaveAreaPaletteAndArchiveAsTheyWere)
{
    picture_test::ScratchDir dir;
    dir.Write("quenz.dat", picture_test::MakeArchive({{"other", picture_test::PcxEntry({0x01}, Repeat(768, 4))}}));
    Bytes area(320, Untouched);
    Bytes palette(768, Untouched);
    pc::Machine machine;
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        const std::uint32_t before = rt::MemAvail();
        // An archive already open: code 3, and it stays open.
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        EXPECT_EQ(LoadPcx("quenz.dat", MakeEntryName("other"), area.data(), 1, palette.data()), PcxNoArchive);
        EXPECT_EQ(CloseArchive(), 0);
        // No such file: code 3.
        EXPECT_EQ(LoadPcx("missing.dat", MakeEntryName("other"), area.data(), 1, palette.data()), PcxNoArchive);
        EXPECT_EQ(CloseArchive(), 1);
        // No such entry: code 4, the archive closed again.
        EXPECT_EQ(LoadPcx("quenz.dat", MakeEntryName("title_picture"), area.data(), 1, palette.data()), PcxNoEntry);
        EXPECT_EQ(CloseArchive(), 1);
        EXPECT_EQ(rt::MemAvail(), before);
    });
    EXPECT_EQ(area, Repeat(320, Untouched));
    EXPECT_EQ(palette, Repeat(768, Untouched));
}

// A picture that ImageMagick writes decodes to the pixels and palette that ImageMagick
// reads back from the same file.
TEST(Pcx, DecodesWhatImageMagickWrites)
{
    if (!picture_test::HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    picture_test::ScratchDir dir;
    // A 320x200 picture of a few hundred colours: bands of hue over a diagonal ramp.
    {
        std::ofstream ppm(dir.File("in.ppm"), std::ios::binary);
        ppm << "P6 320 200 255\n";
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const char rgb[3] = {static_cast<char>((x * 4) & 0xF0), static_cast<char>((y * 5) & 0xE0),
                                     static_cast<char>(((x + y) * 2) & 0xC0)};
                ppm.write(rgb, 3);
            }
    }
    const std::string in = dir.File("in.ppm"), pcx = dir.File("in.pcx"), rgb = dir.File("in.rgb");
    ASSERT_EQ(std::system(("convert '" + in + "' -colors 256 -type Palette 'PCX:" + pcx + "'").c_str()), 0);
    ASSERT_EQ(std::system(("convert '" + pcx + "' -depth 8 'rgb:" + rgb + "'").c_str()), 0);
    const Bytes file = picture_test::ReadFileBytes(pcx);
    const Bytes back = picture_test::ReadFileBytes(rgb);
    ASSERT_GT(file.size(), 128u + 769u);
    ASSERT_EQ(file[3], 8) << "8 bits per pixel";
    ASSERT_EQ(file[65], 1) << "one plane";
    ASSERT_EQ(file[66] | file[67] << 8, 320) << "320 bytes a row";
    ASSERT_EQ(back.size(), 320u * 200u * 3u);

    const Loaded got = Load(file, 200, true);
    ASSERT_EQ(got.status, PcxLoaded);
    int mismatches = 0;
    for (std::size_t i = 0; i < 64000; ++i) {
        const std::uint8_t index = got.area[i];
        for (int c = 0; c < 3; ++c)
            mismatches += got.palette[3 * index + c] != (back[3 * i + c] >> 2);
    }
    EXPECT_EQ(mismatches, 0);
    for (int k = 0; k < 768; ++k) ASSERT_EQ(got.palette[k], file[file.size() - 768 + k] >> 2) << k;
}

}  // namespace
