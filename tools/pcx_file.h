// PCX files for the tools: 8 bits per pixel, one plane, a 256-colour palette of 8-bit
// values after the 0Ch marker at the file's end. The writer makes what the program's
// loader reads; the reader checks a file before it goes into an archive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

inline constexpr int PcxHeaderBytes = 128;
inline constexpr int PcxPaletteBytes = 768;
inline constexpr std::uint8_t PcxPaletteMarker = 0x0C;

struct IndexedImage {
    int width = 0;
    int height = 0;
    int rowBytes = 0;                         // bytes a row in the file (decoding only)
    std::vector<std::uint8_t> pixels;        // width * height colour indexes, row 0 first
    std::array<std::uint8_t, 768> palette{};  // red, green, blue per colour, 0..255
};

std::vector<std::uint8_t> EncodePcx(const IndexedImage& image);
// Decodes an 8-bit one-plane PCX with its 256-colour palette. Returns an empty string,
// or what is wrong with the file.
std::string DecodePcx(const std::vector<std::uint8_t>& file, IndexedImage& image);

// Whole files; false with a reason in `error` when the file cannot be read or written.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace tools
