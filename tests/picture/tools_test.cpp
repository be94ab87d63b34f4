// The data tools as a user runs them: quenz-pack writing, listing and refusing, and
// the title picture generator's PCX as the program and ImageMagick read it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "archive/archive.h"
#include "palette/palette.h"
#include "support/picture_support.h"
#include "tests/support/sanitized.h"

namespace {

// AddressSanitizer reserves terabytes of address space, which a memory limit refuses:
// the limit is checked in the other builds.
#ifdef QUENZ_TEST_SANITIZED
const std::string MemoryLimit = "";
#else
// Runs the built command-line tools through the shell, checks their exit status, messages and
// output bytes, and loads the results with the program's own archive and PCX readers. Tests make
// their files in a scratch directory of their own and share only the paths of the build output, so
// the tools, title.pcx and quenz.dat must be built first. Bad input goes through one parameterised
// test, driven by a table of arguments and expected messages. GeneratedTitle loads the built
// picture once per test in SetUp, and its tests then examine the pixels and 6-bit palette.
const std::string MemoryLimit = "ulimit -v 262144; ";
#endif

using picture_test::Bytes;
using picture_test::Shell;

const std::string Pack = std::string(QUENZ_BINARY_DIR) + "/tools/quenz-pack";
const std::string MakeTitle = std::string(QUENZ_BINARY_DIR) + "/tools/quenz-make-title";
const std::string BuiltTitle = std::string(QUENZ_BINARY_DIR) + "/tools/title.pcx";
const std::string BuiltArchive = std::string(QUENZ_BINARY_DIR) + "/quenz.dat";

// Single quotes keep the shell from splitting or expanding a path. The text itself must not
// contain a single quote, which would end the quoting.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST(QuenzPack, PacksFilesInOrderAndListsThem)
{
    picture_test::ScratchDir dir;
    const Bytes a = picture_test::Pattern(100, 31), b = picture_test::Pattern(5, 32);
    dir.Write("a.bin", a);
    dir.Write("b.bin", b);
    const std::string out = dir.File("out.dat");
    ASSERT_EQ(Shell(Pack + " " + Quote(out) + " first=" + Quote(dir.File("a.bin")) + " Second=" +
                    Quote(dir.File("b.bin"))),
              0);
    std::string listing;
    ASSERT_EQ(Shell(Pack + " --list " + Quote(out), &listing), 0);
    // Data starts after the block, two records and the terminator: 30 + 3 x 30.
    EXPECT_EQ(listing,
              "first                  120        100\n"
              "Second                 220          5\n");

    const Bytes file = picture_test::ReadFileBytes(out);
    // The sum is 120 bytes of block, records and terminator, then 100 and 5 bytes of data. The
    // records sit at 30 and 60, the terminator at 90 and the second file at 220.
    ASSERT_EQ(file.size(), 225u);
    EXPECT_EQ(Bytes(file.begin() + 90, file.begin() + 120), Bytes(30, 0)) << "an all-zero terminator";
    EXPECT_EQ(Bytes(file.begin() + 120, file.begin() + 220), a);
    EXPECT_EQ(Bytes(file.begin() + 220, file.end()), b);
}

TEST(QuenzPack, AHundredAndOneEntriesAreAllFound)
{
    picture_test::ScratchDir dir;
    dir.Write("x", {1, 2, 3});
    std::string args;
    // Gives e0 to e100, the largest count the packer accepts; the refusal table below tries 102.
    // One input file may serve many entries.
    for (int i = 0; i < 101; ++i) args += " e" + std::to_string(i) + "=" + Quote(dir.File("x"));
    ASSERT_EQ(Shell(Pack + " " + Quote(dir.File("quenz.dat")) + args), 0);
    pc::Machine machine;
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        EXPECT_EQ(EntrySize(MakeEntryName("e0")), 3);
        // The last entry is looked up in the other letter case, which must still find e100.
        // Reading both ends of the directory shows that none was cut off.
        EXPECT_EQ(EntrySize(MakeEntryName("E100")), 3);
        CloseArchive();
    });
}

// One row of the table of bad command lines. The first field names the case in test output, and
// the message is matched as a substring, so the tool's wording around it may change.
struct Refusal {
    const char* what;
    std::string args;     // after the program name; files are made in the scratch dir
    const char* message;  // part of the one line on stderr
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failure
// shows the case's name instead of the raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

class QuenzPackRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(QuenzPackRefuses, WithOneLineAndNonZeroStatus)
{
    const Refusal& r = GetParam();
    picture_test::ScratchDir dir;
    dir.Write("data", {1, 2, 3});
    // In PCX run-length coding 0xC2 means that the next byte is repeated twice, so these two bytes
    // unpack to one row of two zeros.
    Bytes small = picture_test::PcxEntry({0xC2, 0x00}, Bytes(768, 0));  // 1x1, a 2-byte row
    // Byte 65 of a PCX header is the number of planes, and 66 the low byte of the row length. The
    // length is 2 for a picture one pixel wide because PCX rows take an even number of bytes.
    small[65] = 1;
    small[66] = 2;
    dir.Write("small.pcx", small);
    // The empty record that ends the directory is left out here; the archive on the next line has
    // it, but its entry claims 1000 bytes that the file does not hold.
    dir.Write("noend.dat", picture_test::RawArchive({{"aa", 0, 0}, {"bb", 0, 0}}));
    dir.Write("outside.dat", picture_test::RawArchive({{"aa", 60, 1000}, {}}));
    // Twenty bytes do not even fill the 30-byte block in front of the first record.
    dir.Write("short.dat", Bytes(20, 0));
    // A header that claims 65535x65535 in an 898-byte file.
    Bytes huge = picture_test::PcxEntry({0x00}, Bytes(768, 0));
    // Bytes 8 to 11 hold the last column and row, low byte first: FE FF is 65534, and counting
    // from 0 that makes 65535. A reader that trusts it would ask for about 4 GB.
    for (const int at : {8, 9, 10, 11}) huge[at] = at % 2 == 0 ? 0xFE : 0xFF;
    huge[65] = 1;
    huge[66] = huge[67] = 0xFF;
    dir.Write("huge.pcx", huge);
    // Another file that happens to parse: names that are not text, no signature.
    Bytes other = picture_test::RawArchive({{"\x1b[2J\x89", 60, 0}, {}});
    dir.Write("other.png", other);
    // Opening a pipe for reading normally blocks until a writer comes, so the tool has to look at
    // the file type before it opens or reads.
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
    std::string args = r.args;
    for (std::size_t at; (at = args.find("@")) != std::string::npos;) args.replace(at, 1, dir.Path() + "/");
    // All the bad files are made for each case, and the command runs inside the scratch directory
    // so that the table can use bare names. Standard error is kept apart for the checks below.
    std::string err;
    // Memory is bounded and nothing waits for a writer.
    const int status =
        Shell(MemoryLimit + "cd " + Quote(dir.Path()) + " && timeout 30 " + Pack + " " + args, nullptr, &err);
    EXPECT_NE(status, 0);
    // The status alone proves little, since timeout also ends with a non-zero one when the tool
    // hangs. Only the expected message shows that the tool itself refused.
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The packing cases in the table name out.dat as their target, so its absence shows that the
    // input was checked before a file was put in place.
    EXPECT_FALSE(std::ifstream(dir.File("out.dat")).good()) << "no archive is written";
}

std::string ManyEntries(int n)
{
    std::string args = "out.dat";
    // The names have at least two characters and differ from each other, so the number of entries
    // is the only thing wrong with the command.
    for (int i = 0; i < n; ++i) args += " e" + std::to_string(i) + "=data";
    return args;
}

// The name cases lie just outside the allowed 2 to 15 characters, at 1 and 16. AA against aa and
// Title_Picture show that letter case is ignored, both for duplicates and for the check of the
// title picture.
INSTANTIATE_TEST_SUITE_P(
    BadInput, QuenzPackRefuses,
    testing::Values(Refusal{"one-character name", "out.dat a=data", "shorter than 2"},
                    Refusal{"sixteen-character name", "out.dat abcdefghijklmnop=data", "longer than 15"},
                    Refusal{"empty name", "out.dat =data", "shorter than 2"},
                    Refusal{"missing file", "out.dat aa=nothing-here", "nothing-here"},
                    Refusal{"no file", "out.dat aa=", "no file given"},
                    Refusal{"not name=file", "out.dat data", "is not NAME=FILE"},
                    Refusal{"duplicate names", "out.dat aa=data AA=data", "appears twice"},
                    Refusal{"102 entries", ManyEntries(102), "more than 101 entries"},
                    Refusal{"title picture not a PCX", "out.dat title_picture=data", "not a 320x200 256-colour PCX"},
                    Refusal{"title picture of the wrong size", "out.dat Title_Picture=small.pcx", "is 1x1"},
                    Refusal{"list a missing file", "--list nothing.dat", "nothing.dat"},
                    Refusal{"list a file too short", "--list short.dat", "not a valid archive"},
                    Refusal{"list without terminator", "--list noend.dat", "no terminator"},
                    Refusal{"list an entry outside the file", "--list outside.dat", "outside the file"},
                    Refusal{"list a file that is not an archive", "--list other.png", "not a valid archive"},
                    Refusal{"list a pipe", "--list pipe", "not a regular file"},
                    Refusal{"title picture claiming 65535x65535", "out.dat title_picture=huge.pcx", "larger than"},
                    Refusal{"an endless device", "out.dat aa=/dev/zero", "not a regular file"},
                    Refusal{"a pipe without a writer", "out.dat aa=pipe", "not a regular file"},
                    Refusal{"a folder", "out.dat aa=.", "is a directory"},
                    Refusal{"a picture to import from a pipe", "title pipe out.dat", "not a regular file"}),
    picture_test::CaseName<Refusal>);

// The archive goes where a capture of quenz's would: never through a symlinked or
// left-over temporary name, never over a device or a pipe, and keeping the old file's
// permissions.
TEST(QuenzPack, WritesOnlyWholeRegularFiles)
{
    picture_test::ScratchDir dir;
    dir.Write("data", {1, 2, 3});
    dir.Write("precious.txt", {'k', 'e', 'e', 'p'});
    // A user's own file, which happens to have the name a simple scheme would pick for temporary
    // output. It must come through unchanged.
    dir.Write("notes.dat.tmp", {'m', 'i', 'n', 'e'});
    // The link is relative and leads to precious.txt in the same directory, so writing through
    // out.dat.tmp would destroy that file.
    ASSERT_EQ(symlink("precious.txt", dir.File("out.dat.tmp").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.File("null.dat").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("pipe.dat").c_str(), 0600), 0);
    const std::string in = " aa=" + Quote(dir.File("data"));
    ASSERT_EQ(Shell(Pack + " " + Quote(dir.File("out.dat")) + in), 0);
    ASSERT_EQ(Shell(Pack + " " + Quote(dir.File("notes.dat")) + in), 0);
    EXPECT_EQ(picture_test::ReadFileBytes(dir.File("precious.txt")), Bytes({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(picture_test::ReadFileBytes(dir.File("notes.dat.tmp")), Bytes({'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("out.dat.tmp")));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("out.dat")));
    // 30 bytes of block, one record, the terminator and 3 bytes of data: 30 + 30 + 30 + 3.
    EXPECT_EQ(picture_test::ReadFileBytes(dir.File("out.dat")).size(), 93u);

    for (const char* target : {"null.dat", "pipe.dat"}) {
        std::string err;
        // Status 1 is the tool's own refusal. A tool stuck on the pipe would be stopped after 30
        // seconds with another status.
        EXPECT_EQ(Shell("timeout 30 " + Pack + " " + Quote(dir.File(target)) + in, nullptr, &err), 1) << target;
        EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    }
    struct stat st {};
    // stat looks at the device itself, which must not have been replaced by a regular file when
    // null.dat was the target.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.File("pipe.dat")));

    // The file now has tighter permissions than a new one usually gets, so a replacement that does
    // not copy the mode would fail the check below.
    ASSERT_EQ(chmod(dir.File("out.dat").c_str(), 0600), 0);
    ASSERT_EQ(Shell(Pack + " " + Quote(dir.File("out.dat")) + in), 0);
    ASSERT_EQ(stat(dir.File("out.dat").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names += entry.path().filename().string() + " ";
    // The leading dot matters: the link out.dat.tmp made above is still in the directory and must
    // not count as a leftover.
    EXPECT_EQ(names.find(".out.dat."), std::string::npos) << "no temporary file is left: " << names;
}

// --list shows names as text and reads only the directory, however large the file.
TEST(QuenzPack, ListingShowsNamesEscapedAndReadsOnlyTheDirectory)
{
    picture_test::ScratchDir dir;
    dir.Write("data", {1, 2, 3});
    const std::string out = dir.File("big.dat");
    ASSERT_EQ(Shell(Pack + " " + Quote(out) + " aa=" + Quote(dir.File("data"))), 0);
    // A name with an escape sequence in an archive that quenz-pack wrote.
    Bytes file = picture_test::ReadFileBytes(out);
    const char name[] = "\x1b[2J\\";
    // Overwrites the name in the first record, which follows the 30-byte block. The closing null
    // of the array is not copied, so five bytes change.
    std::copy(name, name + sizeof name - 1, file.begin() + 30);
    dir.Write("big.dat", file);
    // Grows the file to 3 GiB without using disk space. The LL is needed because 3 shifted by 30
    // does not fit a 32-bit int.
    ASSERT_EQ(truncate(out.c_str(), 3LL << 30), 0);  // sparse
    std::string listing;
    // ulimit counts in KB, so the limit is 256 MiB and a tool that loaded the whole file would
    // fail.
    ASSERT_EQ(Shell(MemoryLimit + Pack + " --list " + Quote(out), &listing), 0);
    // The backslash is escaped too, so a name that contains one cannot be taken for an escape. The
    // data offset is 30 + 2 x 30 = 90.
    EXPECT_EQ(listing, "\\x1B[2J\\x5C             90          3\n");
}

TEST(QuenzPack, AFailedWriteToStandardOutputIsAFailure)
{
    // Writes to /dev/full fail with "no space left". Buffered output may meet that error only when
    // it is flushed, so the tool must check the stream before it exits.
    for (const std::string& args : {std::string("--help"), "--list " + Quote(BuiltArchive)}) {
        std::string err;
        EXPECT_EQ(Shell("{ " + Pack + " " + args + " >/dev/full; }", nullptr, &err), 1) << args;
        EXPECT_EQ(err, "quenz-pack: cannot write to standard output: No space left on device\n") << args;
    }
}

// The generated title picture as the program loads it from the built quenz.dat.
struct GeneratedTitle : testing::Test {
    Bytes pixels = Bytes(64000, 0);
    Bytes palette = Bytes(768, 0);  // 6-bit values

    void SetUp() override
    {
        picture_test::ScratchDir dir;
        // The program opens files by bare name in its own directory, so the built archive is
        // copied there.
        dir.Write("quenz.dat", picture_test::ReadFileBytes(BuiltArchive));
        pc::Machine machine;
        std::uint16_t status = 0xFFFF;
        picture_test::RunProgram(machine, dir.Path(), [&] {
            ArchiveInit();
            status = LoadPcx("quenz.dat", MakeEntryName("title_picture"), pixels.data(), 200, palette.data());
        });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test judges an
        // unloaded picture.
        ASSERT_EQ(status, PcxLoaded) << "built quenz.dat at " << BuiltArchive;
    }
    double Luminance(int index) const
    {
        // The weights add up to 1, so results stay in the palette's range of 0 to 63.
        return 0.30 * palette[3 * index] + 0.59 * palette[3 * index + 1] + 0.11 * palette[3 * index + 2];
    }
};

TEST_F(GeneratedTitle, KeepsTheBallRampsForTheBalls)
{
    int rampPixels = 0;
    // These are the three ramps checked below, 32 entries each: 16 to 47, 48 to 79 and 112 to 143.
    for (const std::uint8_t c : pixels) rampPixels += (c >= 16 && c < 80) || (c >= 112 && c < 144);
    EXPECT_EQ(rampPixels, 0) << "the picture uses no ramp entry";

    const int bases[3] = {16, 48, 112};
    for (int ball = 0; ball < 3; ++ball) {
        SCOPED_TRACE(bases[ball]);
        const int base = bases[ball];
        EXPECT_GT(Luminance(base), 0) << "the unlit side is not black";
        for (int level = 1; level <= 31; ++level)
            EXPECT_GT(Luminance(base + level), Luminance(base + level - 1)) << "level " << level;
        // Each ball has a hue of its own: its strongest channel at level 24.
        const std::uint8_t* lit = &palette[3 * (base + 24)];
        // The distance from lit is the channel, 0 for red to 2 for blue. For the second ball lit
        // points at palette byte 3 * (48 + 24) = 216.
        const int strongest = static_cast<int>(std::max_element(lit, lit + 3) - lit);
        EXPECT_EQ(strongest, ball) << "red, green and blue balls";
    }
}

TEST_F(GeneratedTitle, BallAreaIsMostlyColourZeroWithForegroundShapes)
{
    int zero = 0, total = 0;
    for (int y = 56; y < 200; ++y)
        for (int x = 83; x <= 235; ++x) {
            zero += pixels[320 * y + x] == 0;
            ++total;
        }
    // The area is 153 by 144, or 22032 pixels: more than 13219 must be zero and more than 1101
    // must not.
    EXPECT_GT(zero, total * 6 / 10) << "far balls show through colour 0";
    EXPECT_GT(total - zero, total / 20) << "and foreground shapes hide them";
}

TEST_F(GeneratedTitle, IsDeterministicAndAWellFormedPcx)
{
    picture_test::ScratchDir dir;
    ASSERT_EQ(Shell(MakeTitle + " " + Quote(dir.File("again.pcx"))), 0);
    const Bytes again = picture_test::ReadFileBytes(dir.File("again.pcx"));
    const Bytes built = picture_test::ReadFileBytes(BuiltTitle);
    EXPECT_EQ(again, built) << "the same bytes every time";
    // The header takes 128 bytes and the palette with its mark byte 769. A file no longer than
    // that has no image data, and the indexing below relies on this check.
    ASSERT_GT(built.size(), 128u + 769u);
    const auto le16 = [&](int at) { return built[at] | built[at + 1] << 8; };
    EXPECT_EQ(built[0], 0x0A);
    EXPECT_EQ(built[1], 5);
    EXPECT_EQ(built[2], 1);
    EXPECT_EQ(built[3], 8);
    EXPECT_EQ(le16(4), 0);
    EXPECT_EQ(le16(6), 0);
    // The header holds the last column, not the width: 319 is stored as 3F 01.
    EXPECT_EQ(le16(8), 319);
    EXPECT_EQ(le16(10), 199);
    EXPECT_EQ(built[65], 1);
    EXPECT_EQ(le16(66), 320);
    EXPECT_EQ(le16(68), 1);
    EXPECT_EQ(built[built.size() - 769], 0x0C);
    // Ties the file to SetUp's palette, which came through the archive and was reduced to 6 bits
    // by the loader.
    for (int k = 0; k < 768; ++k) ASSERT_EQ(palette[k], built[built.size() - 768 + k] >> 2);
}

TEST_F(GeneratedTitle, ImageMagickReadsTheSamePicture)
{
    if (!picture_test::HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    picture_test::ScratchDir dir;
    ASSERT_EQ(Shell("convert " + Quote(BuiltTitle) + " -depth 8 " + Quote("rgb:" + dir.File("t.rgb"))), 0);
    const Bytes rgb = picture_test::ReadFileBytes(dir.File("t.rgb"));
    // The rgb format has no header, just three bytes per pixel.
    ASSERT_EQ(rgb.size(), 64000u * 3);
    int mismatches = 0;
    // ImageMagick gives colours and not palette indices, so each index is first looked up in the
    // palette, and both sides are compared at 6 bits.
    for (std::size_t i = 0; i < 64000; ++i)
        for (int c = 0; c < 3; ++c) mismatches += palette[3 * pixels[i] + c] != rgb[3 * i + c] >> 2;
    EXPECT_EQ(mismatches, 0);
}

// The way a user packs a picture of their own, as the tool's help describes it.
TEST(QuenzPack, AcceptsAPictureConvertedByImageMagick)
{
    if (!picture_test::HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    picture_test::ScratchDir dir;
    const std::string png = dir.File("mine.png"), pcx = dir.File("mine.pcx");
    ASSERT_EQ(Shell("convert -size 640x480 gradient:navy-orange -swirl 90 " + Quote(png)), 0);
    // The exclamation mark forces the exact size. Without it the 4:3 source would keep its shape
    // and come out about 267 wide, which the packer refuses.
    ASSERT_EQ(Shell("convert " + Quote(png) + " -resize '320x200!' -colors 256 -type Palette " + Quote("PCX:" + pcx)), 0);
    std::string err;
    ASSERT_EQ(Shell(Pack + " " + Quote(dir.File("quenz.dat")) + " title_picture=" + Quote(pcx), nullptr, &err), 0);
    // ImageMagick's palette was not made for the balls: packed, with a warning.
    EXPECT_NE(err.find("warning: title_picture's palette entries 16-47"), std::string::npos) << err;
    ASSERT_EQ(Shell(Pack + " " + Quote(dir.File("ours.dat")) + " title_picture=" + Quote(BuiltTitle), nullptr, &err), 0);
    EXPECT_EQ(err, "") << "the generated picture carries the ramps";
    Bytes area(64000, 0xEE);
    pc::Machine machine;
    std::uint16_t status = 0xFFFF;
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        // No palette is asked for, as only the status matters here.
        status = LoadPcx("quenz.dat", MakeEntryName("title_picture"), area.data(), 200, nullptr);
    });
    EXPECT_EQ(status, PcxLoaded);
}

}  // namespace
