// The capture writers, read back: PNG through libpng, animated PNG chunk by chunk.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/capture/png.h"
#include "support/pngread.h"
#include "tests/support/files.h"
#include "util/outputfile.h"

namespace {

pc::FrameImage Pattern(int width, int height, std::uint32_t seed)
{
    pc::FrameImage image;
    image.width = width;
    image.height = height;
    image.text = width == 720;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = (static_cast<std::uint32_t>(i) * 2654435761u + seed) & 0xFFFFFF;
    return image;
}

TEST(Png, WritesWhatLibpngReadsBack)
{
    testfiles::ScratchDir dir;
    for (const auto& [w, h] : {std::pair{320, 200}, std::pair{720, 400}}) {
        SCOPED_TRACE(w);
        const pc::FrameImage image = Pattern(w, h, 7);
        const std::string path = dir / "shot.png";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(host::WritePng(f, image));
        std::fclose(f);
        hosttest::Picture back;
        ASSERT_TRUE(hosttest::ReadPng(path, &back));
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.pixels, image.pixels);
    }
}

TEST(Png, RefusesAnImageWithoutPixels)
{
    testfiles::ScratchDir dir;
    const std::string path = dir / "empty.png";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    pc::FrameImage image;
    image.width = 320;
    image.height = 200;  // but no pixels
    EXPECT_FALSE(host::WritePng(f, image));
    std::fclose(f);
}

class ApngTest : public ::testing::Test {
protected:
    static constexpr int kW = 64;
    static constexpr int kH = 48;
    std::vector<std::uint32_t> Frame(std::uint32_t colour)
    {
        return std::vector<std::uint32_t>(kW * kH, colour);
    }
    testfiles::ScratchDir dir;
};

TEST_F(ApngTest, FramesRectanglesAndDelaysReadBack)
{
    const std::string path = dir / "run.png";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    host::ApngWriter writer;
    ASSERT_TRUE(writer.Begin(f, kW, kH));

    std::vector<std::vector<std::uint32_t>> frames;
    frames.push_back(Frame(0x102030));
    frames.push_back(frames.back());
    for (int y = 10; y < 20; ++y)
        for (int x = 5; x < 9; ++x) frames.back()[static_cast<std::size_t>(y * kW + x)] = 0xFF0000;
    frames.back()[static_cast<std::size_t>(30 * kW + 40)] = 0x00FF00;
    frames.push_back(frames.back());  // unchanged
    frames.push_back(Frame(0x445566));
    for (int y = 0; y < kH; ++y) frames.back()[static_cast<std::size_t>(y * kW + y)] = 0xFFFFFF;  // rows all differ
    const std::uint16_t delays[] = {143, 142, 143, 143};
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(writer.AddFrame(frames[i].data(), delays[i]));
    EXPECT_EQ(writer.Frames(), 4u);
    ASSERT_TRUE(writer.Finish());
    std::fclose(f);

    hosttest::Apng apng;
    std::string error;
    ASSERT_TRUE(hosttest::ReadApng(path, &apng, &error)) << error;
    EXPECT_EQ(apng.width, kW);
    EXPECT_EQ(apng.height, kH);
    EXPECT_EQ(apng.declaredFrames, 4u);
    EXPECT_EQ(apng.plays, 0u);
    ASSERT_EQ(apng.frames.size(), 4u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(apng.frames[i].canvas.pixels, frames[i]);
        EXPECT_EQ(apng.frames[i].delayNum, delays[i]);
        EXPECT_EQ(apng.frames[i].delayDen, 10000);
        EXPECT_EQ(apng.frames[i].dispose, 0);
        EXPECT_EQ(apng.frames[i].blend, 0);
    }
    // The first frame is whole; the second only the box around what changed.
    EXPECT_EQ(apng.frames[0].width, static_cast<std::uint32_t>(kW));
    EXPECT_EQ(apng.frames[0].height, static_cast<std::uint32_t>(kH));
    EXPECT_EQ(apng.frames[1].x, 5u);
    EXPECT_EQ(apng.frames[1].y, 10u);
    EXPECT_EQ(apng.frames[1].width, 36u);
    EXPECT_EQ(apng.frames[1].height, 21u);
    EXPECT_EQ(apng.frames[2].width * apng.frames[2].height, 1u);

    // A plain decoder sees the first frame.
    hosttest::Picture still;
    ASSERT_TRUE(hosttest::ReadPng(path, &still));
    EXPECT_EQ(still.pixels, frames[0]);
}

TEST_F(ApngTest, NoFrameIsNoFile)
{
    std::FILE* f = std::fopen((dir / "none.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    host::ApngWriter writer;
    ASSERT_TRUE(writer.Begin(f, kW, kH));
    EXPECT_FALSE(writer.Finish());
    std::fclose(f);
}

TEST_F(ApngTest, AWriteErrorIsReported)
{
    std::FILE* f = std::fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    std::setvbuf(f, nullptr, _IONBF, 0);
    host::ApngWriter writer;
    const auto frame = Frame(0);
    const bool ok = writer.Begin(f, kW, kH) && writer.AddFrame(frame.data(), 143) && writer.Finish();
    EXPECT_FALSE(ok);
    std::fclose(f);
}

}  // namespace
