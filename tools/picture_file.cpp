// PNG through libpng, JPEG through libjpeg. Both report errors by a long jump out of the
// library; the frames it leaves hold nothing that needs destroying, and everything the
// reader allocates lives in a context made before the jump point, which also destroys
// the library's state when an allocation of the reader's own throws.
#include "tools/picture_file.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "tools/pcx_file.h"

namespace tools {
namespace {

constexpr unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The library's own bound on its whole-picture buffers, above the reader's check of them.
constexpr long JpegMemoryBytes = MaxPictureBytes + (16L << 20);

std::string TooLarge(const std::string& path, long long width, long long height)
{
    if (width <= 0 || height <= 0) return path + ": the picture has no pixels";
    if (width > MaxPictureSide || height > MaxPictureSide || width * height > MaxPicturePixels)
        return path + ": " + std::to_string(width) + "x" + std::to_string(height) +
               " is too large (at most 100 million pixels and 65535 a side)";
    return "";
}

// Refuses a picture whose decoding would hold `bytes` of it at once, before they are
// allocated.
std::string TooMuchMemory(const std::string& path, long long width, long long height, unsigned long long bytes,
                          const char* why)
{
    if (bytes <= static_cast<unsigned long long>(MaxPictureBytes)) return "";
    constexpr unsigned long long MB = 1 << 20;
    return path + ": " + std::to_string(width) + "x" + std::to_string(height) + " " + why + " needs " +
           std::to_string((bytes + MB - 1) / MB) + " MB to decode, more than the " +
           std::to_string(MaxPictureBytes / MB) + " MB a picture may take";
}

bool AboutMemory(const std::string& message)
{
    return message.find("emory") != std::string::npos;
}

struct PngContext {
    std::string message;
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngContext() = default;
    PngContext(const PngContext&) = delete;
    PngContext& operator=(const PngContext&) = delete;
    ~PngContext() { png_destroy_read_struct(&png, &info, nullptr); }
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
    context.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, PngFail, PngWarn);
    context.info = context.png ? png_create_info_struct(context.png) : nullptr;
    if (!context.info) return path + ": out of memory";
    png_structp png = context.png;
    png_infop info = context.info;
    std::string result;
    if (setjmp(png_jmpbuf(png))) {
        if (AboutMemory(context.message)) return path + ": out of memory";
        return path + ": not a readable PNG picture (" + context.message + ")";
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    result = TooLarge(path, width, height);
    // The passes of an interlaced picture need the whole of it, which the file has not
    // yet shown it holds.
    if (result.empty() && png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        result = TooMuchMemory(path, width, height, 4ull * width * height, "interlaced");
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
    return result;
}

struct JpegContext {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is one to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    int error = 0;    // the code of the error that ended decoding
    int missing = 0;  // the code of the first warning of missing or damaged data
    char warning[JMSG_LENGTH_MAX] = {};
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> whole;  // a picture to be turned, as stored
    jpeg_decompress_struct* info = nullptr;
    JpegContext() = default;
    JpegContext(const JpegContext&) = delete;
    JpegContext& operator=(const JpegContext&) = delete;
    ~JpegContext()
    {
        if (info) jpeg_destroy_decompress(info);
    }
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
    context->error = info->err->msg_code;
    (*info->err->format_message)(info, context->message);
    std::longjmp(context->jump, 1);
}

// The warnings of data that is missing (a file or a segment that ends early) or damaged
// (a code that decodes to nothing, lost restart markers, scans out of order): the
// library goes on over them in grey. The others are the harmless slips of many
// cameras' files.
void JpegMessage(j_common_ptr info, int level)
{
    if (level >= 0) return;  // trace messages
    auto* context = reinterpret_cast<JpegContext*>(info->err);
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        if (context->missing == 0) {
            context->missing = info->err->msg_code;
            (*info->err->format_message)(info, context->warning);
        }
        break;
    default:
        break;
    }
}

// The whole-picture buffer of a JPEG that comes in many scans: every component's
// coefficients, 64 of 2 bytes a block, in rows and columns of whole MCUs.
unsigned long long CoefficientBytes(const jpeg_decompress_struct& info)
{
    if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info))) return 0;
    unsigned long long bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const auto roundUp = [](unsigned long long n, int to) {
            const unsigned long long step = static_cast<unsigned long long>(to);
            return (n + step - 1) / step * step;
        };
        bytes += roundUp(comp.width_in_blocks, comp.h_samp_factor) * roundUp(comp.height_in_blocks, comp.v_samp_factor) *
                 DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

std::string MissingData(const std::string& path, const JpegContext& context)
{
    if (context.missing == JWRN_JPEG_EOF || context.missing == JWRN_HIT_MARKER)
        return path + ": the JPEG picture ends early (" + context.warning + ")";
    return path + ": the JPEG picture's data is damaged (" + context.warning + ")";
}

std::string ReadJpeg(std::FILE* file, const std::string& path, PictureRows& rows)
{
    jpeg_decompress_struct info{};  // no memory of its own yet: destroying it is harmless
    JpegContext context;
    context.info = &info;
    info.err = jpeg_std_error(&context.manager);
    context.manager.error_exit = JpegFail;
    context.manager.emit_message = JpegMessage;
    if (setjmp(context.jump)) {
        if (context.error == JERR_OUT_OF_MEMORY) return path + ": out of memory";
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
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (result.empty()) {
        info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        info.scale_num = 1;
        const int storedW = static_cast<int>(info.image_width), storedH = static_cast<int>(info.image_height);
        info.scale_denom =
            static_cast<unsigned>(turned ? rows.MaxReduction(storedH, storedW) : rows.MaxReduction(storedW, storedH));
        // What it will hold whole is known from the header, before the library allocates it.
        jpeg_calc_output_dimensions(&info);
        const unsigned long long coefficients = CoefficientBytes(info);
        const unsigned long long turning = orientation == 1 ? 0 : 4ull * info.output_width * info.output_height;
        result = TooMuchMemory(path, storedW, storedH, coefficients + turning,
                               coefficients > 0 ? "in many scans (progressive)" : "turned by its Exif orientation");
    }
    if (result.empty()) {
        jpeg_start_decompress(&info);
        const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
        context.row.resize(std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components));
        context.rgba.resize(std::size_t{4} * info.output_width);
        // A picture to be turned is kept whole, at the size it is decoded at.
        if (orientation == 1) rows.Begin(w, h);
        else context.whole.resize(std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        // Adobe's CMYK files store the inks inverted, as most CMYK JPEGs do.
        const bool inverted = info.saw_Adobe_marker;
        while (context.missing == 0 && info.output_scanline < info.output_height) {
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
        }
        if (orientation != 1 && context.missing == 0) {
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
        if (context.missing == 0) jpeg_finish_decompress(&info);
        if (context.missing != 0) result = MissingData(path, context);
    }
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
    try {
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
    } catch (const std::bad_alloc&) {
        result = path + ": out of memory";
    }
    std::fclose(file);
    return result;
}

}  // namespace tools
