// A small animated-PNG reader for the tests: 8-bit RGB only, all five filters.
#include "pngread.h"

#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace hosttest {

// Pixels come out packed as 0xRRGGBB, the same form Decode writes to its canvas, so pictures from
// either reader can be compared directly.
bool ReadPng(const std::string& path, Picture* picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Must be set before the buffer is sized, since PNG_IMAGE_SIZE counts bytes from the format;
    // libpng then converts to three bytes a pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    // Reached only after a full decode, so a failed read leaves the caller's picture as it was.
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < picture->pixels.size(); ++i)
        picture->pixels[i] = static_cast<std::uint32_t>(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    return true;
}

namespace {

// Big-endian, as PNG stores its integers: 00 00 01 40 gives 320. Widening before the shift keeps a
// high top byte out of an int's sign bit.
std::uint32_t Get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest a + b - c. For 10, 20 and
// 12 the target is 18, the distances 8, 2 and 6, so b wins. Ties must go to a, then b, or the
// bytes no longer match the encoder's.
int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Inflates and unfilters w x h RGB pixels onto `canvas` at (x, y).
bool Decode(const std::vector<std::uint8_t>& packed, std::uint32_t x, std::uint32_t y, std::uint32_t w,
            std::uint32_t h, Picture* canvas, std::string* error)
{
    // Each row has one filter byte ahead of its pixels: 320 pixels take 961 bytes.
    const std::size_t stride = static_cast<std::size_t>(w) * 3 + 1;
    std::vector<std::uint8_t> raw(stride * h);
    uLongf size = static_cast<uLongf>(raw.size());
    // uncompress sets size to the bytes it wrote, so a stream that ends early is refused too.
    if (uncompress(raw.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || size != raw.size()) {
        *error = "image data does not inflate to the frame size";
        return false;
    }
    // The row above the first counts as zeros. Neither buffer holds the filter byte.
    std::vector<std::uint8_t> prior(stride - 1, 0), line(stride - 1);
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint8_t* in = raw.data() + r * stride;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Neighbours are the same colour channel one pixel back, hence 3 bytes, and count as 0
            // off the left edge. They are read from unfiltered bytes, so the order of the loop
            // matters.
            const int a = i >= 3 ? line[i - 3] : 0, b = prior[i], c = i >= 3 ? prior[i - 3] : 0;
            int predictor = 0;
            switch (in[0]) {
            case 0: predictor = 0; break;
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = Paeth(a, b, c); break;
            default: *error = "bad filter type"; return false;
            }
            // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
            line[i] = static_cast<std::uint8_t>(in[1 + i] + predictor);
        }
        // Only the frame's rectangle is overwritten; the rest of the canvas keeps what earlier
        // frames drew.
        for (std::uint32_t i = 0; i < w; ++i)
            canvas->pixels[static_cast<std::size_t>(y + r) * static_cast<std::size_t>(canvas->width) + x + i] =
                static_cast<std::uint32_t>(line[3 * i] << 16 | line[3 * i + 1] << 8 | line[3 * i + 2]);
        prior = line;
    }
    return true;
}

}  // namespace

// Walks the chunks in order, gathering a frame's compressed data until the next fcTL or IEND shows
// it is complete, then decodes it. Frames are appended to apng, and those decoded before an error
// stay there.
bool ReadApng(const std::string& path, Apng* apng, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty and fails the signature check below.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        *error = "no PNG signature";
        return false;
    }
    Picture canvas;
    ApngFrame pending;
    bool havePending = false;
    std::vector<std::uint8_t> data;
    // One count runs through fcTL and fdAT chunks together, starting at 0.
    std::uint32_t sequence = 0;
    bool ended = false;
    auto flush = [&]() {
        // Nothing is pending at the first fcTL, which is not an error.
        if (!havePending) return true;
        if (!Decode(data, pending.x, pending.y, pending.width, pending.height, &canvas, error)) return false;
        // A copy of the whole canvas, so later frames do not alter it.
        pending.canvas = canvas;
        apng->frames.push_back(pending);
        havePending = false;
        data.clear();
        return true;
    };
    for (std::size_t at = 8; at < file.size();) {
        // The smallest chunk is 12 bytes: length, type and CRC, four each. This check also keeps
        // the subtraction below from wrapping.
        if (file.size() - at < 12) {
            *error = "truncated chunk";
            return false;
        }
        const std::uint32_t length = Get32(&file[at]);
        if (file.size() - at - 12 < length) {
            *error = "chunk runs past the end";
            return false;
        }
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const std::uint8_t* body = &file[at + 8];
        // The CRC covers the type and body but not the length field.
        const uLong crc = crc32(0, &file[at + 4], length + 4);
        if (crc != Get32(body + length)) {
            *error = "bad CRC in " + type;
            return false;
        }
        // Advanced before the chunk is handled, so the continue below moves on; body still points
        // at this chunk.
        at += 12 + length;
        if (type == "IHDR") {
            apng->width = static_cast<int>(Get32(body));
            apng->height = static_cast<int>(Get32(body + 4));
            if (body[8] != 8 || body[9] != 2) {
                *error = "not 8-bit RGB";
                return false;
            }
            canvas.width = apng->width;
            canvas.height = apng->height;
            canvas.pixels.assign(static_cast<std::size_t>(apng->width) * apng->height, 0);
        } else if (type == "acTL") {
            apng->declaredFrames = Get32(body);
            apng->plays = Get32(body + 4);
        } else if (type == "fcTL" || type == "fdAT") {
            if (Get32(body) != sequence++) {
                *error = "sequence number out of order in " + type;
                return false;
            }
            if (type == "fdAT") {
                // Skips the sequence number, so the pieces join into one zlib stream.
                data.insert(data.end(), body + 4, body + length);
                continue;
            }
            if (!flush()) return false;
            pending = ApngFrame{};
            pending.width = Get32(body + 4);
            pending.height = Get32(body + 8);
            pending.x = Get32(body + 12);
            pending.y = Get32(body + 16);
            pending.delayNum = static_cast<std::uint16_t>(body[20] << 8 | body[21]);
            pending.delayDen = static_cast<std::uint16_t>(body[22] << 8 | body[23]);
            pending.dispose = body[24];
            pending.blend = body[25];
            if (pending.x + pending.width > static_cast<std::uint32_t>(apng->width) ||
                pending.y + pending.height > static_cast<std::uint32_t>(apng->height) || pending.width == 0 ||
                pending.height == 0) {
                *error = "frame outside the image";
                return false;
            }
            havePending = true;
        } else if (type == "IDAT") {
            data.insert(data.end(), body, body + length);
        } else if (type == "IEND") {
            // No fcTL follows the last frame, so it is decoded here.
            if (!flush()) return false;
            ended = true;
            break;
        }
    }
    // Catches a file cut off exactly between two chunks, which the length checks accept.
    if (!ended) {
        *error = "no IEND";
        return false;
    }
    return true;
}

}  // namespace hosttest
