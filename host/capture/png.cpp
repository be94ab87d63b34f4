// PNG and animated PNG writers.
//
// Animation layout: signature, IHDR, acTL, then per frame an fcTL followed by the
// frame's image data (IDAT for the first, which is also the still image that plain
// decoders show; fdAT after that), IEND. Frames after the first cover only the rows
// and columns that changed and replace that rectangle (dispose none, blend source);
// an unchanged frame is a 1x1 rectangle of the same pixel, so the timing stays whole.
// Rows are filtered "up" when they repeat the row above, as scaled rows often do.
#include "host/capture/png.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kColourTypeRgb = 2;
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint8_t kDisposeNone = 0;
constexpr std::uint8_t kBlendSource = 0;
constexpr int kCompressionLevel = 6;
// Begin and Finish both write acTL at this size, so the second write covers the first exactly.
constexpr std::size_t kActlSize = 8;
constexpr std::size_t kFctlSize = 26;

// PNG integers are big-endian whatever the host is, so the bytes go out highest first: 640 becomes
// 00 00 02 80.
void Put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

bool WritePng(std::FILE* file, const pc::FrameImage& image)
{
    // A short pixel buffer is refused before the loop reads it; surplus pixels are ignored.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return false;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
    for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i) {
        const std::uint32_t p = image.pixels[i];
        rgb[3 * i] = static_cast<std::uint8_t>(p >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(p >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(p);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are packed, as they are in rgb.
    const bool written = png_image_write_to_stdio(&png, file, 0, rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return written && std::ferror(file) == 0;
}

ApngWriter::ApngWriter() = default;

ApngWriter::~ApngWriter()
{
    if (zsReady_) deflateEnd(&zs_);
}

// Writes length, type, data and CRC. ok_ latches the first failure and refuses the chunks after
// it, so a caller may issue several and test only the last, as Begin does.
bool ApngWriter::WriteChunk(const char type[4], const std::uint8_t* data, std::size_t size)
{
    if (!ok_) return false;
    std::uint8_t head[8];
    Put32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // The CRC covers type and data but not the length. zlib's crc32 returns its initial value when
    // given a null buffer, which would discard the type's CRC for the empty IEND.
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    std::uint8_t tail[4];
    Put32(tail, static_cast<std::uint32_t>(crc));
    ok_ = std::fwrite(head, 1, sizeof head, file_) == sizeof head &&
          (size == 0 || std::fwrite(data, 1, size, file_) == size) && std::fwrite(tail, 1, sizeof tail, file_) == sizeof tail;
    return ok_;
}

bool ApngWriter::Begin(std::FILE* file, int width, int height)
{
    file_ = file;
    width_ = width;
    height_ = height;
    frames_ = 0;
    sequence_ = 0;
    // The zeros are never compared: the first frame is written whole and then copied over them.
    previous_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // The deflate state is set up once and kept; Compress resets it for each frame, whose data is
    // a zlib stream of its own.
    if (!zsReady_) {
        zs_ = z_stream{};
        zsReady_ = deflateInit(&zs_, kCompressionLevel) == Z_OK;
    }
    ok_ = zsReady_ && width > 0 && height > 0 && std::fwrite(kSignature, 1, sizeof kSignature, file_) == sizeof kSignature;
    std::uint8_t ihdr[13] = {};
    Put32(ihdr, static_cast<std::uint32_t>(width));
    Put32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;
    ihdr[9] = kColourTypeRgb;
    WriteChunk("IHDR", ihdr, sizeof ihdr);
    // Finish returns to this offset, so it has to be taken after IHDR and before acTL.
    actlOffset_ = ok_ ? std::ftell(file_) : -1;
    std::uint8_t actl[kActlSize] = {};  // frame count filled in at the end; 0 plays = loop
    return WriteChunk("acTL", actl, sizeof actl) && actlOffset_ >= 0;
}

// Filters the rectangle into raw_ and deflates it into packed_ from byte 4 on. The pixels are the
// whole frame, so source rows lie width_ apart even when w is smaller.
bool ApngWriter::Compress(const std::uint32_t* pixels, int x, int y, int w, int h)
{
    // One filter byte and three colour bytes a pixel: a 1x1 rectangle takes 4 bytes, a row of 640
    // pixels 1921.
    const std::size_t stride = static_cast<std::size_t>(w) * 3 + 1;
    raw_.resize(stride * static_cast<std::size_t>(h));
    std::uint8_t* out = raw_.data();
    for (int r = 0; r < h; ++r, out += stride) {
        const std::uint32_t* src = pixels + static_cast<std::size_t>(y + r) * static_cast<std::size_t>(width_) + x;
        // Filtering starts afresh in each rectangle, so its first row has no row above to refer
        // to. An "up" row stores differences from the row above, all zero here.
        if (r > 0 && std::memcmp(src, src - width_, static_cast<std::size_t>(w) * sizeof *src) == 0) {
            out[0] = kFilterUp;
            std::memset(out + 1, 0, stride - 1);
            continue;
        }
        out[0] = kFilterNone;
        for (int i = 0; i < w; ++i) {
            out[1 + 3 * i] = static_cast<std::uint8_t>(src[i] >> 16);
            out[2 + 3 * i] = static_cast<std::uint8_t>(src[i] >> 8);
            out[3 + 3 * i] = static_cast<std::uint8_t>(src[i]);
        }
    }
    // Room for the sequence number in front, for fdAT.
    packed_.resize(4 + deflateBound(&zs_, static_cast<uLong>(raw_.size())));
    if (deflateReset(&zs_) != Z_OK) return false;
    zs_.next_in = raw_.data();
    zs_.avail_in = static_cast<uInt>(raw_.size());
    zs_.next_out = packed_.data() + 4;
    zs_.avail_out = static_cast<uInt>(packed_.size() - 4);
    // packed_ has room for deflateBound's worst case, so a single call can take all the input and
    // end the stream.
    if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) return false;
    packed_.resize(4 + zs_.total_out);
    return true;
}

bool ApngWriter::AddFrame(const std::uint32_t* pixels, std::uint16_t delay)
{
    if (!ok_) return false;
    // The rectangle that changed since the last frame (all of the first).
    int x0 = 0;
    int y0 = 0;
    int x1 = width_;
    int y1 = height_;
    if (frames_ > 0) {
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * sizeof *pixels;
        // The edges start inside out, so the first changed row sets them all through min and max.
        y0 = height_;
        y1 = 0;
        x0 = width_;
        x1 = 0;
        for (int y = 0; y < height_; ++y) {
            const std::uint32_t* a = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
            const std::uint32_t* b = previous_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
            if (std::memcmp(a, b, rowBytes) == 0) continue;
            y0 = std::min(y0, y);
            y1 = y + 1;
            // memcmp found a difference in this row, so both scans stop without a bounds check. A
            // row differing only in column 5 gives left 5 and right 6, a width of 1.
            int left = 0;
            while (a[left] == b[left]) ++left;
            int right = width_;
            while (a[right - 1] == b[right - 1]) --right;
            x0 = std::min(x0, left);
            x1 = std::max(x1, right);
        }
        if (y1 == 0) {  // nothing changed
            x0 = y0 = 0;
            x1 = y1 = 1;
        }
    }
    const int w = x1 - x0;
    const int h = y1 - y0;

    std::uint8_t fctl[kFctlSize] = {};
    // fcTL and fdAT share one count and IDAT takes no number: the first frame uses 0, the second 1
    // and 2, the third 3 and 4.
    Put32(fctl, sequence_++);
    Put32(fctl + 4, static_cast<std::uint32_t>(w));
    Put32(fctl + 8, static_cast<std::uint32_t>(h));
    Put32(fctl + 12, static_cast<std::uint32_t>(x0));
    Put32(fctl + 16, static_cast<std::uint32_t>(y0));
    Put16(fctl + 20, delay);
    Put16(fctl + 22, kDelayUnitsPerSecond);
    fctl[24] = kDisposeNone;
    fctl[25] = kBlendSource;
    if (!WriteChunk("fcTL", fctl, sizeof fctl)) return false;

    // The fcTL is already in the file, so without its data the animation cannot go on.
    if (!Compress(pixels, x0, y0, w, h)) return ok_ = false;
    if (frames_ == 0) {
        if (!WriteChunk("IDAT", packed_.data() + 4, packed_.size() - 4)) return false;
    } else {
        Put32(packed_.data(), sequence_++);
        if (!WriteChunk("fdAT", packed_.data(), packed_.size())) return false;
    }
    // Replaced only once the frame's chunks are written, since the next rectangle is measured
    // against what the file shows by then.
    std::memcpy(previous_.data(), pixels, previous_.size() * sizeof *pixels);
    ++frames_;
    return true;
}

bool ApngWriter::Finish()
{
    if (!ok_ || frames_ == 0) return false;
    if (!WriteChunk("IEND", nullptr, 0)) return false;
    std::uint8_t actl[kActlSize] = {};
    Put32(actl, frames_);
    // The whole chunk is written again, not the count alone, because its CRC depends on the count.
    if (std::fseek(file_, actlOffset_, SEEK_SET) != 0) return ok_ = false;
    if (!WriteChunk("acTL", actl, sizeof actl)) return false;
    // The flush brings out write errors still held in the stream's buffer.
    ok_ = std::fseek(file_, 0, SEEK_END) == 0 && std::fflush(file_) == 0;
    return ok_;
}

}  // namespace host
