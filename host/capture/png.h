// Single frames as PNG (through libpng) and whole runs as animated PNG,
// whose frame chunks libpng does not write, so they are written here over zlib. An
// animation keeps one frame size for the whole run; each frame after the first is
// stored as the rectangle that changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <zlib.h>

#include "pc/vga.h"

namespace host {

inline constexpr std::uint16_t kDelayUnitsPerSecond = 10000;  // frame delays in 1/10000 s

// Writes `image` (0x00RRGGBB) as an 8-bit RGB PNG. False on a write error.
bool WritePng(std::FILE* file, const pc::FrameImage& image);

class ApngWriter {
public:
    ApngWriter();
    ~ApngWriter();
    ApngWriter(const ApngWriter&) = delete;
    ApngWriter& operator=(const ApngWriter&) = delete;

    // Starts an endlessly looping animation of width x height frames on `file`, which
    // must be seekable: the frame count is filled in by Finish.
    bool Begin(std::FILE* file, int width, int height);
    // Adds a frame of width * height pixels (0x00RRGGBB, rows top first) shown for
    // delay / kDelayUnitsPerSecond seconds.
    bool AddFrame(const std::uint32_t* pixels, std::uint16_t delay);
    // Ends the file. False when it has no frame or on a write error.
    bool Finish();
    std::uint32_t Frames() const { return frames_; }

private:
    bool WriteChunk(const char type[4], const std::uint8_t* data, std::size_t size);
    bool Compress(const std::uint32_t* pixels, int x, int y, int w, int h);

    std::FILE* file_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::uint32_t frames_ = 0;
    std::uint32_t sequence_ = 0;
    long actlOffset_ = 0;
    bool ok_ = false;
    z_stream zs_{};
    bool zsReady_ = false;
    std::vector<std::uint32_t> previous_;
    std::vector<std::uint8_t> raw_;
    std::vector<std::uint8_t> packed_;
};

}  // namespace host
