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

// The largest PCX file of a picture that fits the format's 16-bit sizes and holds
// at most this many pixels; the tools take no larger picture.
inline constexpr std::uint64_t PcxMaxPixels = 64u << 20;

// Opens a regular file for reading, with its size (a device or a pipe could be read for
// ever, or block). False with a reason in `error`.
bool OpenRegularFile(const std::string& path, int& fd, std::uint64_t& size, std::string& error);
// Reads `size` bytes at `offset` of an open file; false when it has fewer.
bool ReadExactly(int fd, std::uint64_t offset, std::uint8_t* to, std::size_t size);

// Whole files; false with a reason in `error` when the file cannot be read or written.
// Only regular files of at most `maxBytes` are read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                   std::uint64_t maxBytes = 64u << 20);
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace tools
