/*
 * Runs the whole command inside the test process with its output and errors caught in strings,
 * then helps a test judge the files it leaves. Pictures are decoded to plain colour words, which
 * can be fingerprinted for a short comparison or compared pixel by pixel for a readable account of
 * a mismatch. The functions share no state in memory; scratch paths share one directory per
 * process.
 */
#include "e2e.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/capture/captures.h"
#include "host/session.h"
#include "native/runtime.h"

namespace e2e {

RunResult Quenz(std::vector<std::string> args)
{
    bool hasDir = false;
    for (const std::string& a : args) hasDir = hasDir || a == "--dir";
    // Goes in front, so the caller's arguments keep their order; only an argument that is exactly
    // --dir prevents it.
    if (!hasDir) args.insert(args.begin(), {"--dir", QUENZ_BINARY_DIR});
    std::ostringstream out;
    std::ostringstream err;
    RunResult result;
    result.status = host::RunQuenz(args, [] { rt::ProgramEntry(); }, out, err, &host::MakeCaptures);
    result.out = out.str();
    result.err = err.str();
    return result;
}

bool ReadPng(const std::string& path, Image* image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    image->pixels.assign(static_cast<std::size_t>(png.width) * png.height, 0);
    // On failure the image already has its new size and pixel buffer, so callers must not use it
    // after false.
    if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) return false;
    for (std::uint32_t& p : image->pixels) p &= 0x00FFFFFF;
    return true;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TempPath(const std::string& name)
{
    // The process id keeps test processes running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("quenz-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

std::uint64_t HashPixels(const std::vector<std::uint32_t>& pixels)
{
    // Mixes a whole pixel per step and leaves out the size, so its values never stand in for those
    // of Hash.
    std::uint64_t h = 1469598103934665603ULL;
    for (const std::uint32_t p : pixels) {
        h ^= p;
        h *= 1099511628211ULL;
    }
    return h;
}

std::string Hash(const Image& image)
{
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&](std::uint32_t v) {
        // Low byte first by shifting, so the result does not depend on the host's byte order.
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ULL;
        }
    };
    // The size goes in first: the same six pixels as 2x3 and as 3x2 feed different input.
    mix(static_cast<std::uint32_t>(image.width));
    mix(static_cast<std::uint32_t>(image.height));
    for (const std::uint32_t p : image.pixels) mix(p);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string Difference(const Image& expected, const Image& actual)
{
    std::ostringstream out;
    if (expected.width != actual.width || expected.height != actual.height) {
        out << "the frame is " << actual.width << "x" << actual.height << ", not " << expected.width << "x"
            << expected.height;
        return out.str();
    }
    constexpr int kListed = 5;
    int count = 0;
    // The box starts inside out, so the first differing pixel sets all four edges.
    int left = expected.width;
    int top = expected.height;
    int right = -1;
    int bottom = -1;
    std::ostringstream first;
    auto colour = [](std::uint32_t c) {
        char text[8];
        std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(c & 0xFFFFFF));
        return std::string(text);
    };
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            if (expected.At(x, y) == actual.At(x, y)) continue;
            if (count < kListed)
                first << (count ? ", " : "") << "(" << x << "," << y << ") " << colour(expected.At(x, y)) << " is "
                      << colour(actual.At(x, y));
            ++count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (count == 0) return "";
    out << count << " of " << expected.width * expected.height << " pixels differ, within x " << left << "-" << right
        << ", y " << top << "-" << bottom << "; " << first.str() << (count > kListed ? ", ..." : "");
    return out.str();
}

}  // namespace e2e
