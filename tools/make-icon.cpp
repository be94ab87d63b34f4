// quenz-make-icon: draws the desktop icon from the title picture, as a square PNG.
//
//   quenz-make-icon TITLE.pcx SIZE OUT.png
//   quenz-make-icon TITLE.pcx SIZE OUT.cpp   the same pixels as a C++ array, for the window
//
// The icon is the logo's Q with the night sky behind it, cut from the top of the
// picture drawn by make-title.cpp. The cut is as square as the monitor showed it: a
// VGA pixel of the 320x200 mode is 1.2 times as tall as it is wide, so the region is
// 54 pixels wide and 45 rows high. It is resampled by area averaging in linear light,
// which both shrinks (16 to 32 pixels) and enlarges (128, 256) without dropping the
// logo's thin outline. The PNG holds no time stamp, so a build writes the same bytes.
#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pcx_file.h"

namespace {

constexpr int StatusBadInput = 1;
constexpr int StatusUsage = 2;
constexpr int MinSize = 8;
constexpr int MaxSize = 1024;

// The region of the title picture, in its pixels.
constexpr int CutX = 35;
constexpr int CutY = 0;
constexpr int CutWidth = 54;
constexpr int CutHeight = 45;

constexpr int Channels = 3;

double ToLinear(std::uint8_t value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::uint8_t FromLinear(double linear)
{
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    const double scaled = std::round(c * 255.0);
    return static_cast<std::uint8_t>(scaled < 0 ? 0 : (scaled > 255 ? 255 : scaled));
}

// Each icon pixel is the mean of the picture's pixels under it, each weighted by the
// part of it that the icon pixel covers.
std::vector<std::uint8_t> Resample(const tools::IndexedImage& picture, int size)
{
    std::vector<double> linear(256 * Channels);
    for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = ToLinear(picture.palette[i]);

    const double stepX = static_cast<double>(CutWidth) / size;
    const double stepY = static_cast<double>(CutHeight) / size;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * Channels);
    for (int y = 0; y < size; ++y) {
        const double top = y * stepY;
        const double bottom = top + stepY;
        for (int x = 0; x < size; ++x) {
            const double left = x * stepX;
            const double right = left + stepX;
            double sum[Channels] = {};
            double area = 0;
            for (int sy = static_cast<int>(top); sy < CutHeight && sy < bottom; ++sy) {
                const double h = std::fmin(bottom, sy + 1.0) - std::fmax(top, static_cast<double>(sy));
                for (int sx = static_cast<int>(left); sx < CutWidth && sx < right; ++sx) {
                    const double w = std::fmin(right, sx + 1.0) - std::fmax(left, static_cast<double>(sx));
                    const std::size_t at = static_cast<std::size_t>(CutY + sy) * picture.width + (CutX + sx);
                    const double* colour = &linear[picture.pixels[at] * std::size_t{Channels}];
                    for (int c = 0; c < Channels; ++c) sum[c] += colour[c] * w * h;
                    area += w * h;
                }
            }
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * size + x) * Channels];
            for (int c = 0; c < Channels; ++c) out[c] = FromLinear(sum[c] / area);
        }
    }
    return rgb;
}

// Writes the icon beside its name and renames it, so a failed write leaves none.
std::string WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb, int size)
{
    const std::string temp = path + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return path + ": cannot write: " + std::strerror(errno);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(size);
    png.height = static_cast<png_uint_32>(size);
    png.format = PNG_FORMAT_RGB;
    bool ok = png_image_write_to_stdio(&png, file, 0, rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return path + ": cannot write";
    }
    return "";
}

// The icon compiled into quenz, for the window to show (see host/window/window_icon.h).
std::string WriteSource(const std::string& path, const std::vector<std::uint8_t>& rgb, int size)
{
    std::string text = "// Made by quenz-make-icon from the title picture.\n#include \"host/window/window_icon.h\"\n\n"
                       "namespace host {\n\nconst int kWindowIconSize = " +
                       std::to_string(size) + ";\nconst unsigned char kWindowIconRgb[] = {";
    for (std::size_t i = 0; i < rgb.size(); ++i) text += (i % 16 == 0 ? "\n    " : " ") + std::to_string(rgb[i]) + ",";
    text += "\n};\n\n}  // namespace host\n";
    std::string error;
    const std::string temp = path + ".tmp";
    if (!tools::WriteWholeFile(temp, std::vector<std::uint8_t>(text.begin(), text.end()), error) ||
        std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return error.empty() ? path + ": cannot write" : error;
    }
    return "";
}

int Fail(const std::string& message, int status = StatusBadInput)
{
    std::fprintf(stderr, "quenz-make-icon: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return Fail("usage: quenz-make-icon TITLE.pcx SIZE OUT.png|OUT.cpp", StatusUsage);
    char* end = nullptr;
    const long size = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || size < MinSize || size > MaxSize)
        return Fail(std::string("SIZE: expected ") + std::to_string(MinSize) + " to " + std::to_string(MaxSize) +
                        " pixels, not '" + argv[2] + "'",
                    StatusUsage);

    std::vector<std::uint8_t> file;
    std::string error;
    if (!tools::ReadWholeFile(argv[1], file, error)) return Fail(error);
    tools::IndexedImage picture;
    if (std::string why = tools::DecodePcx(file, picture); !why.empty()) return Fail(std::string(argv[1]) + ": " + why);
    if (picture.width < CutX + CutWidth || picture.height < CutY + CutHeight)
        return Fail(std::string(argv[1]) + ": " + std::to_string(picture.width) + "x" +
                    std::to_string(picture.height) + " is too small for the icon's region");

    const int side = static_cast<int>(size);
    const std::string out = argv[3];
    const bool source = out.size() > 4 && out.compare(out.size() - 4, 4, ".cpp") == 0;
    const std::vector<std::uint8_t> rgb = Resample(picture, side);
    if (std::string why = source ? WriteSource(out, rgb, side) : WritePng(out, rgb, side); !why.empty())
        return Fail(why);
    return 0;
}
