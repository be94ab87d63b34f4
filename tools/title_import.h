// Importing a picture of one's own as the title picture: any PNG or JPEG becomes a
// 320x200 picture in the palette entries the balls leave free, with the balls' three
// ramps written dark to bright and colour 0, where far balls show, wherever the picture
// is transparent or of a colour the user names.
//
// The 320x200 picture is shown 4:3, so its pixels are 1.2 times as tall as wide; the
// source's pixels are taken to be square, but for a 320x200 source, which is taken as
// made for this screen and used pixel for pixel (a JPEG is taken upright, as its Exif
// orientation says). A source of another shape than 4:3 is cut to
// 4:3 about its centre (cover), shown whole with bars of colour 0 (contain), or
// stretched (stretch). Scaling averages the area each output pixel covers, in linear
// light, with each source pixel weighted by its opacity.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/pcx_file.h"

namespace tools {

enum class TitleFit { Cover, Contain, Stretch };

struct TitleOptions {
    TitleFit fit = TitleFit::Cover;
    bool keyed = false;                 // a named colour goes to colour 0 too
    std::array<std::uint8_t, 3> key{};  // that colour, 8-bit sRGB
    int tolerance = 16;                 // how far (per channel, of 255) a pixel may be from it
    float dither = 1.0f;                // 0 none .. 1 full
};

struct TitleReport {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int decodedWidth = 0;    // after a JPEG's shrinking while decoding
    int decodedHeight = 0;
    int colours = 0;         // palette entries the picture uses, colour 0 aside
    int behindPixels = 0;    // pixels of colour 0
    int quality = 0;         // the quantiser's own figure, 0..100
    double psnr = 0;         // of the shown picture against the scaled one, in dB, over pixels not of colour 0
    double meanError = 0;    // mean absolute difference per channel, of 255, over the same pixels
};

inline constexpr int TitleWidth = 320;
inline constexpr int TitleHeight = 200;
inline constexpr int TitleFreeEntries = 158;  // 1..15, 80..111, 144..254

// Entries a picture may use: not colour 0, a ball ramp or entry 255.
bool IsFreeEntry(int index);

// Reads "#rrggbb", "#rgb" or a basic colour name (black, white, red, ...). Empty, or why not.
std::string ParseColour(const std::string& text, std::array<std::uint8_t, 3>& rgb);

// Makes the title picture from a PNG or JPEG file. Empty, or one line on what is wrong.
std::string ImportTitle(const std::string& path, const TitleOptions& options, IndexedImage& image,
                        TitleReport& report);

}  // namespace tools
