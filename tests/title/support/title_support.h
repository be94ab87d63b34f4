// Fixtures for the title importer's tests: a scratch directory, PNG and JPEG pictures
// written byte for byte, and commands run as a user runs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace title_test {

using testfiles::Bytes;
using testfiles::Quote;
using testfiles::ReadFileBytes;
using testfiles::ScratchDir;
using testfiles::Shell;
using testfiles::WriteFileBytes;

struct Rgba {
    std::uint8_t r, g, b, a;
};

// A picture of width x height, pixels row 0 first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
    Picture(int w, int h, Rgba fill = {0, 0, 0, 255}) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    Rgba& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Bytes PngBytes(const Picture& picture);
enum class JpegForm { Baseline, Progressive, ProgressiveCmyk };
// Alpha is dropped; an orientation other than 1 is written as a camera's Exif marker.
Bytes JpegBytes(const Picture& picture, int quality = 95, int orientation = 1, JpegForm form = JpegForm::Baseline);
// `jpeg` with the size in its frame header changed to `width` x `height`, as a
// picture bomb claims a size its data does not have.
Bytes WithJpegSize(Bytes jpeg, int width, int height);

}  // namespace title_test
