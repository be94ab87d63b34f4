// PNG through libpng, JPEG through libjpeg. Both report errors by a long jump out of the
// library; the frames it leaves hold nothing that needs destroying, and everything the
// reader allocates lives in a context made before the jump point.
#include "tools/picture_file.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/pcx_file.h"

namespace tools {
namespace {

constexpr unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr long JpegMemoryBytes = 1L << 30;  // a progressive JPEG keeps its coefficients

std::string TooLarge(const std::string& path, long long width, long long height)
{
    if (width <= 0 || height <= 0) return path + ": the picture has no pixels";
    if (width > MaxPictureSide || height > MaxPictureSide || width * height > MaxPicturePixels)
        return path + ": " + std::to_string(width) + "x" + std::to_string(height) +
               " is too large (at most 100 million pixels and 65535 a side)";
    return "";
}

struct PngContext {
    std::string message;
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
};

[[noreturn]] void PngFail(png_structp png, png_const_charp message)
{
    static_cast<PngContext*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void PngWarn(png_structp, png_const_charp) {}  // ancillary chunks the reader does not need

std::string ReadPng(std::FILE* file, const std::string& path, PictureRows& rows)
{
    PngContext context;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, PngFail, PngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return path + ": out of memory";
    }
    std::string result;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return path + ": not a readable PNG picture (" + context.message + ")";
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    result = TooLarge(path, width, height);
    if (result.empty()) {
        png_set_expand(png);  // palette and low bit depths to 8 bits, transparency to alpha
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const std::size_t rowBytes = png_get_rowbytes(png, info);
        if (rowBytes != std::size_t{4} * width) png_error(png, "unexpected row layout");
        const int w = static_cast<int>(width), h = static_cast<int>(height);
        rows.Begin(w, h);
        if (passes == 1) {
            context.pixels.resize(rowBytes);
            for (int y = 0; y < h; ++y) {
                png_read_row(png, context.pixels.data(), nullptr);
                rows.Row(y, context.pixels.data());
            }
        } else {
            context.pixels.resize(rowBytes * height);
            context.rows.resize(height);
            for (png_uint_32 y = 0; y < height; ++y) context.rows[y] = context.pixels.data() + rowBytes * y;
            png_read_image(png, context.rows.data());
            for (int y = 0; y < h; ++y) rows.Row(y, context.rows[static_cast<std::size_t>(y)]);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

struct JpegContext {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is one to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> whole;  // a picture to be turned, as stored
};

// The Exif orientation of a JPEG (1..8; 1 as stored) from its APP1 marker, as cameras
// write it instead of turning the pixels.
int ExifOrientation(const jpeg_decompress_struct& info)
{
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        const std::uint8_t* d = m->data;
        const std::size_t n = m->data_length;
        if (m->marker != JPEG_APP0 + 1 || n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) continue;
        const std::uint8_t* tiff = d + 6;
        const std::size_t size = n - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) continue;
        const auto get16 = [&](std::size_t at) {
            return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
        };
        const auto get32 = [&](std::size_t at) {
            return static_cast<std::size_t>(little ? get16(at) | static_cast<std::uint32_t>(get16(at + 2)) << 16
                                                   : static_cast<std::uint32_t>(get16(at)) << 16 | get16(at + 2));
        };
        const std::size_t ifd = get32(4);
        if (ifd > size || size - ifd < 2) continue;
        const std::size_t count = static_cast<std::size_t>(get16(ifd));
        for (std::size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= size; ++i) {
            const std::size_t at = ifd + 2 + 12 * i;
            if (get16(at) != 0x0112 || get16(at + 2) != 3) continue;  // Orientation, a SHORT
            const int value = get16(at + 8);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

// Where pixel (x, y) of the picture as shown, w x h, lies in the stored one.
void Stored(int orientation, int x, int y, int w, int h, int& sx, int& sy)
{
    const bool turned = orientation >= 5;  // stored w is shown as h
    const int storedW = turned ? h : w, storedH = turned ? w : h;
    switch (orientation) {
    case 2: sx = storedW - 1 - x; sy = y; break;
    case 3: sx = storedW - 1 - x; sy = storedH - 1 - y; break;
    case 4: sx = x; sy = storedH - 1 - y; break;
    case 5: sx = y; sy = x; break;
    case 6: sx = y; sy = storedH - 1 - x; break;
    case 7: sx = storedW - 1 - y; sy = storedH - 1 - x; break;
    case 8: sx = storedW - 1 - y; sy = x; break;
    default: sx = x; sy = y; break;
    }
}

[[noreturn]] void JpegFail(j_common_ptr info)
{
    auto* context = reinterpret_cast<JpegContext*>(info->err);
    (*info->err->format_message)(info, context->message);
    std::longjmp(context->jump, 1);
}

// Warnings other than a file that ends early (which the library fills in grey) are the
// harmless slips of many cameras' files.
void JpegMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegContext*>(info->err)->truncated = true;
}

std::string ReadJpeg(std::FILE* file, const std::string& path, PictureRows& rows)
{
    JpegContext context;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&context.manager);
    context.manager.error_exit = JpegFail;
    context.manager.emit_message = JpegMessage;
    if (setjmp(context.jump)) {
        jpeg_destroy_decompress(&info);
        return path + ": not a readable JPEG picture (" + context.message + ")";
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = JpegMemoryBytes;
    jpeg_stdio_src(&info, file);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    std::string result = TooLarge(path, info.image_width, info.image_height);
    const int orientation = ExifOrientation(info);
    const bool turned = orientation >= 5;
    if (result.empty()) {
        const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        info.scale_num = 1;
        const int storedW = static_cast<int>(info.image_width), storedH = static_cast<int>(info.image_height);
        info.scale_denom =
            static_cast<unsigned>(turned ? rows.MaxReduction(storedH, storedW) : rows.MaxReduction(storedW, storedH));
        jpeg_start_decompress(&info);
        const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
        context.row.resize(std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components));
        context.rgba.resize(std::size_t{4} * info.output_width);
        // A picture to be turned is kept whole, at the size it is decoded at.
        if (orientation == 1) rows.Begin(w, h);
        else context.whole.resize(std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        // Adobe's CMYK files store the inks inverted, as most CMYK JPEGs do.
        const bool inverted = info.saw_Adobe_marker;
        while (info.output_scanline < info.output_height) {
            const int y = static_cast<int>(info.output_scanline);
            JSAMPROW line = context.row.data();
            jpeg_read_scanlines(&info, &line, 1);
            const std::uint8_t* pixel = context.row.data();
            if (cmyk) {
                for (int x = 0; x < w; ++x, pixel += 4) {
                    const int k = inverted ? pixel[3] : 255 - pixel[3];
                    for (int c = 0; c < 3; ++c) {
                        const int ink = inverted ? pixel[c] : 255 - pixel[c];
                        context.rgba[4 * static_cast<std::size_t>(x) + c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
                    }
                    context.rgba[4 * static_cast<std::size_t>(x) + 3] = 0xFF;
                }
                pixel = context.rgba.data();
            }
            if (orientation == 1) rows.Row(y, pixel);
            else std::memcpy(&context.whole[std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(y)], pixel,
                             std::size_t{4} * static_cast<std::size_t>(w));
            if (context.truncated) break;
        }
        if (orientation != 1 && !context.truncated) {
            const int shownW = turned ? h : w, shownH = turned ? w : h;
            rows.Begin(shownW, shownH);
            context.rgba.resize(std::size_t{4} * static_cast<std::size_t>(shownW));
            for (int y = 0; y < shownH; ++y) {
                for (int x = 0; x < shownW; ++x) {
                    int sx = 0, sy = 0;
                    Stored(orientation, x, y, shownW, shownH, sx, sy);
                    std::memcpy(&context.rgba[std::size_t{4} * static_cast<std::size_t>(x)],
                                &context.whole[std::size_t{4} * (static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
                                                                 static_cast<std::size_t>(sx))],
                                4);
                }
                rows.Row(y, context.rgba.data());
            }
        }
        if (context.truncated) {
            jpeg_abort_decompress(&info);
            result = path + ": the JPEG picture ends early (the file is cut short)";
        } else {
            jpeg_finish_decompress(&info);
            if (context.truncated) result = path + ": the JPEG picture ends early (the file is cut short)";
        }
    }
    jpeg_destroy_decompress(&info);
    return result;
}

}  // namespace

std::string ReadPicture(const std::string& path, PictureRows& rows)
{
    // A regular file only, as for every input of quenz-pack: a pipe would block.
    int fd = -1;
    std::uint64_t size = 0;
    std::string error;
    if (!OpenRegularFile(path, fd, size, error)) return error;
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return path + ": " + std::strerror(errno);
    }
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::string result;
    if (std::ferror(file)) {
        result = path + ": " + std::strerror(errno);
    } else if (std::fseek(file, 0, SEEK_SET) != 0) {
        result = path + ": cannot read from its start";
    } else if (got == sizeof head && std::memcmp(head, PngSignature, sizeof head) == 0) {
        result = ReadPng(file, path, rows);
    } else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        result = ReadJpeg(file, path, rows);
    } else {
        result = path + ": not a PNG or JPEG picture";
    }
    std::fclose(file);
    return result;
}

}  // namespace tools
