// Fixtures for the title importer's tests: a scratch directory, PNG and JPEG pictures
// written byte for byte, and commands run as a user runs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace title_test {

using Bytes = std::vector<std::uint8_t>;

// A directory that is removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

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
// Alpha is dropped; an orientation other than 1 is written as a camera's Exif marker.
Bytes JpegBytes(const Picture& picture, int quality = 95, int orientation = 1);
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

// Runs a shell command; its exit status, with standard output and error when asked.
int Shell(const std::string& command, std::string* out = nullptr, std::string* err = nullptr);
std::string Quote(const std::string& s);

}  // namespace title_test
