// Reading captures back in tests: PNG through libpng, animated PNG chunk by chunk
// with its frames put together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
};

// False when libpng cannot read it.
bool ReadPng(const std::string& path, Picture* picture);

struct ApngFrame {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::uint16_t delayNum = 0, delayDen = 0;
    std::uint8_t dispose = 0, blend = 0;
    Picture canvas;  // the whole image after this frame
};

struct Apng {
    int width = 0;
    int height = 0;
    std::uint32_t declaredFrames = 0;  // acTL
    std::uint32_t plays = 0;
    std::vector<ApngFrame> frames;
};

// Checks the signature, every chunk's CRC and the sequence numbers; false with `error`.
bool ReadApng(const std::string& path, Apng* apng, std::string* error);

}  // namespace hosttest
