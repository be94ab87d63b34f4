// quenz-pack title as a user runs it: a new archive, an entry replaced among others,
// refusals that leave everything as it was, and quenz running on what it made.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "support/title_support.h"
#include "tests/support/sanitized.h"
#include "tools/ball_ramps.h"

namespace {

using title_test::Bytes;
using title_test::Picture;
using title_test::Quote;
using title_test::Rgba;
using title_test::Shell;

const std::string Pack = std::string(QUENZ_BINARY_DIR) + "/tools/quenz-pack";
const std::string Quenz = std::string(QUENZ_BINARY_DIR) + "/host/quenz";
const std::string DrawnTitle = std::string(QUENZ_BINARY_DIR) + "/tools/title.pcx";

// A picture with something of everything: a gradient, and clear pixels in the part of
// the screen where the balls go.
Picture Sample(int width = 400, int height = 300)
{
    Picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.At(x, y) = {static_cast<std::uint8_t>(255 * x / width), static_cast<std::uint8_t>(255 * y / height), 96,
                          static_cast<std::uint8_t>(y > height / 2 && x > width / 4 && x < 3 * width / 4 ? 0 : 255)};
    return p;
}

std::string List(const std::string& archive)
{
    std::string out;
    EXPECT_EQ(Shell(Pack + " --list " + Quote(archive), &out), 0);
    return out;
}

TEST(QuenzPackTitle, WritesANewArchiveThatPacksWithoutWarnings)
{
    title_test::ScratchDir dir;
    title_test::WriteFileBytes(dir.File("mine.png"), title_test::PngBytes(Sample()));
    std::string out, err;
    ASSERT_EQ(Shell(Pack + " title " + Quote(dir.File("mine.png")) + " " + Quote(dir.File("quenz.dat")), &out, &err), 0)
        << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(List(dir.File("quenz.dat")).substr(0, 14), "title_picture ");

    // The entry, packed again by hand, passes the packer's own checks of picture and ramps.
    const Bytes archive = title_test::ReadFileBytes(dir.File("quenz.dat"));
    title_test::WriteFileBytes(dir.File("title.pcx"), Bytes(archive.begin() + 90, archive.end()));
    ASSERT_EQ(Shell(Pack + " " + Quote(dir.File("again.dat")) + " title_picture=" + Quote(dir.File("title.pcx")),
                    nullptr, &err),
              0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(title_test::ReadFileBytes(dir.File("again.dat")), archive);

    // --verbose gives the figures; a picture with nothing clear gets a warning.
    title_test::WriteFileBytes(dir.File("opaque.jpg"), title_test::JpegBytes(Sample()));
    ASSERT_EQ(Shell(Pack + " title --verbose " + Quote(dir.File("opaque.jpg")) + " " + Quote(dir.File("b.dat")), &out,
                    &err),
              0);
    EXPECT_NE(out.find("400x300 -> 320x200, 158 colours, 0 pixels of colour 0"), std::string::npos) << out;
    EXPECT_NE(out.find("PSNR"), std::string::npos) << out;
    EXPECT_NE(err.find("warning: no pixel is colour 0"), std::string::npos) << err;
}

TEST(QuenzPackTitle, ReplacesTheEntryAndKeepsTheOthersInOrder)
{
    title_test::ScratchDir dir;
    title_test::WriteFileBytes(dir.File("a.bin"), Bytes(100, 7));
    title_test::WriteFileBytes(dir.File("b.bin"), Bytes(5, 9));
    title_test::WriteFileBytes(dir.File("mine.png"), title_test::PngBytes(Sample()));
    const std::string archive = dir.File("quenz.dat");
    ASSERT_EQ(Shell(Pack + " " + Quote(archive) + " first=" + Quote(dir.File("a.bin")) + " TITLE_Picture=" +
                    Quote(DrawnTitle) + " last=" + Quote(dir.File("b.bin"))),
              0);
    ASSERT_EQ(Shell(Pack + " title " + Quote(dir.File("mine.png")) + " " + Quote(archive)), 0);
    const std::string listing = List(archive);
    // The old entry's name is kept; the new picture is smaller than the drawn one.
    ASSERT_EQ(listing.substr(0, 10), "first     ") << listing;
    const std::size_t title = listing.find("\nTITLE_Picture "), last = listing.find("\nlast ");
    ASSERT_NE(title, std::string::npos) << listing;
    ASSERT_NE(last, std::string::npos) << listing;
    EXPECT_LT(title, last);
    const Bytes file = title_test::ReadFileBytes(archive);
    EXPECT_EQ(Bytes(file.begin() + 150, file.begin() + 250), Bytes(100, 7)) << "first's bytes";
    EXPECT_EQ(Bytes(file.end() - 5, file.end()), Bytes(5, 9)) << "last's bytes";
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3);

    // An archive without the entry gets it at the end.
    ASSERT_EQ(Shell(Pack + " " + Quote(archive) + " first=" + Quote(dir.File("a.bin"))), 0);
    ASSERT_EQ(Shell(Pack + " title " + Quote(dir.File("mine.png")) + " " + Quote(archive)), 0);
    const std::string added = List(archive);
    EXPECT_EQ(added.substr(0, 6), "first ");
    EXPECT_NE(added.find("\ntitle_picture "), std::string::npos) << added;
}

// A PNG whose header says width x height, with correct checksums, and no pixels.
Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height, bool interlaced = false)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    const auto chunk = [&](const char* type, const Bytes& data) {
        put32(static_cast<std::uint32_t>(data.size()));
        const std::size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put32(static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(out.size() - at))));
    };
    Bytes header;
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
    for (const int b : {8, 6, 0, 0, interlaced ? 1 : 0}) header.push_back(static_cast<std::uint8_t>(b));  // RGBA, 8 bits
    chunk("IHDR", header);
    chunk("IDAT", {});
    return out;
}

struct Refusal {
    const char* what;
    Bytes picture;        // written as the picture, unless empty
    std::string options;  // before the two files
    int status;
    const char* message;
};

TEST(QuenzPackTitle, RefusesBadInputWithOneLineAndTouchesNothing)
{
    using title_test::JpegForm;
    const Bytes png = title_test::PngBytes(Sample());
    const Bytes jpeg = title_test::JpegBytes(Sample());
    Bytes corrupt = png;
    corrupt[corrupt.size() / 2] ^= 0x55;  // inside the pixel data: its checksum fails
    // Cut inside its data, with an end marker after the cut: the library would fill the
    // rest of the picture in grey.
    Bytes endedEarly(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    endedEarly.insert(endedEarly.end(), {0xFF, 0xD9});
    // Small pictures whose headers claim 10000x10000, which a decoder would hold whole.
    const Picture small = Sample(16, 16);
    const Bytes progressive = title_test::WithJpegSize(title_test::JpegBytes(small, 95, 1, JpegForm::Progressive), 10000, 10000);
    const Bytes cmyk = title_test::WithJpegSize(title_test::JpegBytes(small, 95, 1, JpegForm::ProgressiveCmyk), 10000, 10000);
    const Bytes baseline = title_test::WithJpegSize(title_test::JpegBytes(small), 10000, 10000);
    const Refusal cases[] = {
        {"no such picture", {}, "", 1, "No such file or directory"},
        {"not a picture", {'h', 'e', 'l', 'l', 'o', '\n'}, "", 1, "not a PNG or JPEG picture"},
        {"a PNG cut short", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)), "", 1,
         "not a readable PNG picture"},
        {"a PNG with a broken checksum", corrupt, "", 1, "not a readable PNG picture"},
        {"a JPEG cut short", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)), "", 1,
         "the JPEG picture ends early"},
        {"a JPEG header only", Bytes(jpeg.begin(), jpeg.begin() + 20), "", 1, "not a readable JPEG picture"},
        {"a JPEG cut short with an end marker", endedEarly, "", 1,
         "the JPEG picture ends early (Corrupt JPEG data: premature end of data segment)"},
        {"an interlaced PNG bomb", PngHeaderOnly(10000, 10000, true), "", 1,
         "10000x10000 interlaced needs 382 MB to decode, more than the 256 MB a picture may take"},
        {"a progressive JPEG bomb", progressive, "", 1,
         "10000x10000 in many scans (progressive) needs 287 MB to decode, more than the 256 MB a picture may take"},
        {"a progressive CMYK JPEG bomb", cmyk, "", 1,
         "10000x10000 in many scans (progressive) needs 763 MB to decode, more than the 256 MB a picture may take"},
        {"a baseline JPEG that claims 10000x10000", baseline, "", 1, "the JPEG picture ends early"},
        {"a huge PNG", PngHeaderOnly(60000, 60000), "", 1, "60000x60000 is too large"},
        {"a PNG too wide", PngHeaderOnly(70000, 10), "", 1, "is too large"},
        {"an unknown fit", png, "--fit square", 2, "--fit: expected cover, contain or stretch"},
        {"an unknown colour", png, "--behind nocolour", 2, "is not a colour"},
        {"a tolerance too large", png, "--behind white --tolerance 256", 2, "--tolerance: expected a whole number"},
        {"a dither out of range", png, "--dither 1.5", 2, "--dither: expected a level from 0 to 1"},
        {"an option without its value", png, "--fit", 2, "--fit needs a value"},
        {"an unknown option", png, "--size 3", 2, "unknown option --size"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        title_test::ScratchDir dir;
        const std::string picture = dir.File("in.png"), archive = dir.File("quenz.dat");
        if (!c.picture.empty()) title_test::WriteFileBytes(picture, c.picture);
        std::string out, err;
        const std::string command = Pack + " title " + Quote(picture) + " " + Quote(archive) + " " + c.options;
        EXPECT_EQ(Shell(command, &out, &err), c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(out, "");
        EXPECT_FALSE(std::ifstream(archive).good()) << "no archive is written";
    }

    // A file that is not an archive is not replaced by one.
    title_test::ScratchDir dir;
    title_test::WriteFileBytes(dir.File("in.png"), png);
    const Bytes notes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};
    title_test::WriteFileBytes(dir.File("notes.txt"), notes);
    std::string err;
    EXPECT_EQ(Shell(Pack + " title " + Quote(dir.File("in.png")) + " " + Quote(dir.File("notes.txt")), nullptr, &err), 1);
    EXPECT_NE(err.find("not a valid archive"), std::string::npos) << err;
    EXPECT_EQ(title_test::ReadFileBytes(dir.File("notes.txt")), notes);
    // Too few files is a bad command line.
    EXPECT_EQ(Shell(Pack + " title " + Quote(dir.File("in.png")), nullptr, &err), 2);
    EXPECT_NE(err.find("title takes a PICTURE and an ARCHIVE"), std::string::npos) << err;
}

// Under a memory limit, a picture that passes the bounds but needs more than there is
// (a whole interlaced PNG, a progressive JPEG's coefficients) is one line and status
// 1, never an abort; an archive there stays as it was. Without the limit, the same
// files are refused for the data they lack.
TEST(QuenzPackTitle, MemoryThatRunsOutIsOneLineAndLeavesTheArchive)
{
#ifdef QUENZ_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit here";
#endif
    using title_test::JpegForm;
    struct Case {
        const char* what;
        Bytes picture;
        const char* unlimited;  // what it gives without the limit
    };
    const Case cases[] = {
        {"an interlaced PNG of 7000x7000", PngHeaderOnly(7000, 7000, true), "not a readable PNG picture"},
        {"a progressive CMYK JPEG of 4000x4000",
         title_test::WithJpegSize(title_test::JpegBytes(Sample(16, 16), 95, 1, JpegForm::ProgressiveCmyk), 4000, 4000),
         "the JPEG picture ends early"},
    };
    title_test::ScratchDir dir;
    const std::string archive = dir.File("quenz.dat");
    ASSERT_EQ(Shell(Pack + " " + Quote(archive) + " title_picture=" + Quote(DrawnTitle)), 0);
    const Bytes before = title_test::ReadFileBytes(archive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        title_test::WriteFileBytes(dir.File("in.pic"), c.picture);
        const std::string title = Pack + " title " + Quote(dir.File("in.pic")) + " " + Quote(archive);
        std::string out, err;
        EXPECT_EQ(Shell("prlimit --as=" + std::to_string(100 << 20) + " " + title, &out, &err), 1);
        EXPECT_EQ(err, "quenz-pack: " + dir.File("in.pic") + ": out of memory\n");
        EXPECT_EQ(Shell(title, &out, &err), 1);
        EXPECT_NE(err.find(c.unlimited), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(title_test::ReadFileBytes(archive), before);
        EXPECT_EQ(Shell("ls -A " + Quote(dir.Path()), &out), 0);
        EXPECT_EQ(out, "in.pic\nquenz.dat\n");
    }
}

// A write-protected archive is replaced only with --force, in both forms; -- ends the
// options, so files may begin with -.
TEST(QuenzPack, AWriteProtectedArchiveNeedsForceAndDashDashEndsTheOptions)
{
    title_test::ScratchDir dir;
    title_test::WriteFileBytes(dir.File("-in.png"), title_test::PngBytes(Sample()));
    const std::string archive = dir.File("-quenz.dat");
    const std::string pack = "cd " + Quote(dir.Path()) + " && " + Pack;
    std::string out, err;
    EXPECT_EQ(Shell(pack + " title -in.png -quenz.dat", &out, &err), 2);
    EXPECT_NE(err.find("unknown option -in.png"), std::string::npos) << err;
    ASSERT_EQ(Shell(pack + " title -- -in.png -quenz.dat", &out, &err), 0) << err;
    const Bytes made = title_test::ReadFileBytes(archive);
    ASSERT_EQ(Shell("chmod 0444 " + Quote(archive)), 0);
    struct Case {
        std::string command;
        int status;
        std::string err;
    };
    const std::string refused = "quenz-pack: -quenz.dat is write-protected; --force replaces it\n";
    const Case cases[] = {
        {pack + " title --dither 0 -- -in.png -quenz.dat", 1, refused},
        {pack + " -- -quenz.dat title_picture=" + Quote(DrawnTitle), 1, refused},
        {pack + " title --force --dither 0 -- -in.png -quenz.dat", 0, ""},
        {pack + " --force -- -quenz.dat title_picture=" + Quote(DrawnTitle), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Bytes was = title_test::ReadFileBytes(archive);
        EXPECT_EQ(Shell(c.command, &out, &err), c.status);
        EXPECT_EQ(err, c.err);
        if (c.status != 0) EXPECT_EQ(title_test::ReadFileBytes(archive), was);
        else EXPECT_NE(title_test::ReadFileBytes(archive), was);
        EXPECT_EQ(Shell("stat -c %a " + Quote(archive), &out), 0);
        EXPECT_EQ(out, "444\n") << "the permissions are kept";
    }
    EXPECT_NE(made, title_test::ReadFileBytes(archive));
}

// A replaced archive keeps its owner and group where the user may give them (root
// may); a user who may not says so in one line, and the archive is still replaced.
TEST(QuenzPack, AReplacedArchiveKeepsItsOwnerOrSaysSo)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files as others";
    title_test::ScratchDir dir;
    ASSERT_EQ(Shell("chmod 0777 " + Quote(dir.Path())), 0);
    title_test::WriteFileBytes(dir.File("in.png"), title_test::PngBytes(Sample()));
    const std::string archive = dir.File("quenz.dat");
    ASSERT_EQ(Shell(Pack + " " + Quote(archive) + " title_picture=" + Quote(DrawnTitle)), 0);
    ASSERT_EQ(Shell("chown 4321:4322 " + Quote(archive) + " && chmod 0666 " + Quote(archive)), 0);
    std::string out, err;
    const std::string title = Pack + " title " + Quote(dir.File("in.png")) + " " + Quote(archive);
    ASSERT_EQ(Shell(title, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(Shell("stat -c %u:%g:%a " + Quote(archive), &out), 0);
    EXPECT_EQ(out, "4321:4322:666\n");
    // Another user, who may write the file but not give it away.
    ASSERT_EQ(Shell("setpriv --reuid=4400 --regid=4400 --clear-groups " + title, &out, &err), 0) << err;
    EXPECT_EQ(err, "quenz-pack: warning: " + archive +
                       " now belongs to 4400:4400, not 4321:4322 as before (only root may give a file away, and "
                       "others only to a group of their own)\n");
    EXPECT_EQ(Shell("stat -c %u:%g:%a " + Quote(archive), &out), 0);
    EXPECT_EQ(out, "4400:4400:666\n");
}

struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB
};

Shot ReadShot(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Shot shot;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return shot;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return shot;
    shot.width = static_cast<int>(image.width);
    shot.height = static_cast<int>(image.height);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        shot.pixels.push_back(static_cast<std::uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]));
    return shot;
}

// The colours of the ball ramps as the machine shows them, by ramp and level.
std::vector<std::set<std::uint32_t>> RampColours(const std::string& archive)
{
    const Bytes file = title_test::ReadFileBytes(archive);
    const std::uint8_t* palette = file.data() + file.size() - 768;
    std::vector<std::set<std::uint32_t>> ramps(3);
    for (int r = 0; r < 3; ++r)
        for (int level = 0; level < layout::BallRampLevels; ++level) {
            std::uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                const int dac = palette[3 * (layout::BallRamps[r] + level) + c] >> 2;
                rgb = rgb << 8 | static_cast<std::uint32_t>((dac << 2) | (dac >> 4));
            }
            ramps[static_cast<std::size_t>(r)].insert(rgb);
        }
    return ramps;
}

TEST(QuenzPackTitle, QuenzShowsThePictureWithShadedBallsBehindItsClearParts)
{
    title_test::ScratchDir dir;
    // Opaque grey but for a clear rectangle where the balls go.
    Picture clear(320, 200, {128, 128, 128, 255});
    for (int y = 60; y < 200; ++y)
        for (int x = 60; x < 260; ++x) clear.At(x, y).a = 0;
    const Picture opaque(320, 200, {128, 128, 128, 255});
    int ballPixels[2] = {};
    for (int run = 0; run < 2; ++run) {
        const std::string folder = dir.File(run == 0 ? "clear" : "opaque");
        ASSERT_EQ(Shell("mkdir " + Quote(folder)), 0);
        title_test::WriteFileBytes(folder + "/in.png", title_test::PngBytes(run == 0 ? clear : opaque));
        ASSERT_EQ(Shell(Pack + " title " + Quote(folder + "/in.png") + " " + Quote(folder + "/quenz.dat")), 0);
        std::string err;
        EXPECT_EQ(Shell(Quenz + " --headless --dir " + Quote(folder) + " --frames 340 --shot 330:" +
                            Quote(folder + "/shot.png"),
                        nullptr, &err),
                  124)
            << err;
        const Shot shot = ReadShot(folder + "/shot.png");
        ASSERT_EQ(shot.width, 320);
        ASSERT_EQ(shot.height, 200);
        const auto ramps = RampColours(folder + "/quenz.dat");
        std::set<std::uint32_t> levels[3];
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const std::uint32_t c = shot.pixels[static_cast<std::size_t>(y) * 320 + x];
                const bool inClear = run == 0 && y >= 60 && x >= 60 && x < 260;
                bool ball = false;
                for (int r = 0; r < 3; ++r)
                    if (ramps[static_cast<std::size_t>(r)].count(c)) {
                        levels[r].insert(c);
                        ball = true;
                    }
                ballPixels[run] += ball;
                if (!ball) {
                    // 128 grey as the DAC shows it (32 -> 130), black where clear.
                    ASSERT_EQ(c, inClear ? 0u : 0x828282u) << x << "," << y << " in run " << run;
                }
            }
        // Each ball is shaded: several levels of its ramp at once.
        if (run == 0) {
            for (int r = 0; r < 3; ++r) EXPECT_GE(levels[r].size(), 8u) << "ramp " << r;
        }
    }
    // Far balls show only where the picture is clear.
    EXPECT_GT(ballPixels[0], ballPixels[1]);
}

}  // namespace
