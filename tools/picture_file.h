// Reading PNG and JPEG pictures for the title importer, a row at a time, so that a large
// photo costs one row of memory rather than the whole picture (an interlaced PNG is the
// exception: its passes need the whole picture, and so does a JPEG that its Exif
// orientation says to turn). The format is told by the file's first bytes, not its name.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

inline constexpr long MaxPictureSide = 65535;
inline constexpr long long MaxPicturePixels = 100'000'000;
// What decoding may hold of a picture at once, checked before it is allocated: the
// whole of an interlaced PNG (4 bytes a pixel), a progressive or multi-scan JPEG's
// coefficients (2 bytes a sample) and a JPEG to be turned (4 bytes a pixel decoded).
inline constexpr long long MaxPictureBytes = 256LL << 20;

// Receives a picture, turned upright as a JPEG's Exif orientation says: its size once,
// then each row top to bottom as 8-bit RGBA,
// unassociated alpha, in sRGB as stored (no colour profile is applied).
class PictureRows {
public:
    virtual ~PictureRows() = default;
    // How much smaller than width x height the picture may be delivered (1, 2, 4 or 8):
    // a JPEG decoder shrinks it for little cost while decoding.
    virtual int MaxReduction(int width, int height) const = 0;
    virtual void Begin(int width, int height) = 0;
    virtual void Row(int y, const std::uint8_t* rgba) = 0;
};

// Empty when the whole picture was delivered, else one line on what is wrong, naming
// the file. A picture larger than the bounds above is refused before it is decoded; a
// JPEG whose decoder warns of missing or damaged data is refused, as it would be drawn
// in grey where the data is missing; memory that runs out is "out of memory".
std::string ReadPicture(const std::string& path, PictureRows& rows);

}  // namespace tools
