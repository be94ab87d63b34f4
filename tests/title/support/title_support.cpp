/*
 * Encodes in-memory pictures as PNG and JPEG bytes through libpng and libjpeg, so a test can build
 * its input from pixel values. A separate step takes finished JPEG bytes and overwrites the size
 * in the frame header, leaving the coded data as it was. The functions share no state, and each
 * returns a buffer the caller owns.
 */
#include "title_support.h"

#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace title_test {

Bytes PngBytes(const Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the byte count, which the second call needs as its
    // limit. The row stride of 0 means rows packed without gaps.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr))
        throw std::runtime_error("png size");
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0, nullptr))
        throw std::runtime_error("png write");
    // size now holds the bytes really written, which may be fewer than were reserved.
    out.resize(size);
    return out;
}

Bytes JpegBytes(const Picture& picture, int quality, int orientation, JpegForm form)
{
    const bool cmyk = form == JpegForm::ProgressiveCmyk;
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The standard handler ends the process on a fatal error, so no error return is checked below.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults follow from in_color_space, so it is set first; quality and progression then
    // adjust them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (form != JpegForm::Baseline) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (orientation != 1) {
        // Exif, little-endian TIFF, one IFD of one entry: Orientation, a SHORT.
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                                      1, 0, 0, 0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
        // libjpeg takes extra markers only between the start of compression and the first
        // scanline.
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    const std::size_t channels = cmyk ? 4 : 3;
    std::vector<unsigned char> row(static_cast<std::size_t>(picture.width) * channels);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgba& p = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
            unsigned char* out = &row[channels * static_cast<std::size_t>(x)];
            // CMYK as Adobe stores it, inverted: 255 is no ink.
            out[0] = p.r;
            out[1] = p.g;
            out[2] = p.b;
            if (cmyk) out[3] = 255;
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    // jpeg_mem_dest allocated this with malloc, and destroying the compressor does not free it.
    std::free(buffer);
    return out;
}

Bytes WithJpegSize(Bytes jpeg, int width, int height)
{
    // Starts past the two-byte SOI marker and looks for SOF0, SOF1 or SOF2. Height comes before
    // width, high byte first: 2560 is stored as 10, 0.
    for (std::size_t at = 2; at + 9 <= jpeg.size(); ++at) {
        if (jpeg[at] != 0xFF || (jpeg[at + 1] != 0xC0 && jpeg[at + 1] != 0xC1 && jpeg[at + 1] != 0xC2)) continue;
        jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
        jpeg[at + 6] = static_cast<std::uint8_t>(height);
        jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
        jpeg[at + 8] = static_cast<std::uint8_t>(width);
        return jpeg;
    }
    throw std::runtime_error("no frame header");
}

}  // namespace title_test
