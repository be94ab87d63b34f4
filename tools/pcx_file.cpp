// PCX encoding and decoding for the tools. Runs never cross a row, as readers of the
// format expect; a pixel value of C0h or more is always written as a run of one.
#include "tools/pcx_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tools {
namespace {

// Turns a palette picture into PCX bytes and back, and reads and writes the files that hold such
// bytes. Encoding and decoding work purely in memory; the file helpers know nothing of the format.
// Decoding goes in stages: fixed header fields, picture size, palette marker, plausible data
// length, and only then the pixels. Whole-file reading is built from the two lower helpers,
// opening and exact reading, which also serve callers that keep a descriptor open. Failures come
// back as text or as false with a reason, except that the exact read gives only false.
constexpr std::uint8_t Manufacturer = 0x0A;
constexpr std::uint8_t Version = 5;  // 3.0 with a 256-colour palette
constexpr std::uint8_t RleEncoding = 1;
constexpr std::uint8_t RunCode = 0xC0;
constexpr int MaxRun = 0x3F;

void PutLe16(std::vector<std::uint8_t>& bytes, int at, int value)
{
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

int GetLe16(const std::vector<std::uint8_t>& bytes, int at)
{
    // The bytes widen to int before the shift, and << binds tighter than |, so 40h 01h gives
    // 0140h, or 320.
    return bytes[at] | bytes[at + 1] << 8;
}

}  // namespace

// The caller must supply width * height pixels, since each row is copied by the stated width.
std::vector<std::uint8_t> EncodePcx(const IndexedImage& image)
{
    // A width of 321 gives 322, a width of 320 stays as it is.
    const int bytesPerLine = (image.width + 1) & ~1;  // rows are an even number of bytes
    std::vector<std::uint8_t> out(PcxHeaderBytes, 0);
    out[0] = Manufacturer;
    out[1] = Version;
    out[2] = RleEncoding;
    out[3] = 8;
    PutLe16(out, 8, image.width - 1);
    PutLe16(out, 10, image.height - 1);
    PutLe16(out, 12, 72);
    PutLe16(out, 14, 72);
    out[65] = 1;
    PutLe16(out, 66, bytesPerLine);
    PutLe16(out, 68, 1);  // colour palette

    // For an odd width the last byte is never overwritten by the copy below, so the padding stays
    // 0.
    std::vector<std::uint8_t> row(bytesPerLine, 0);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), image.pixels.data() + static_cast<std::size_t>(y) * image.width, image.width);
        for (int x = 0; x < bytesPerLine;) {
            const std::uint8_t value = row[x];
            int run = 1;
            while (x + run < bytesPerLine && run < MaxRun && row[x + run] == value) ++run;
            // A lone C5h becomes C1h C5h, as a bare C5h would be read as a run code. A hundred
            // bytes of 07h become FFh 07h E5h 07h: runs of 63 and 37.
            if (run > 1 || value >= RunCode) out.push_back(static_cast<std::uint8_t>(RunCode | run));
            out.push_back(value);
            x += run;
        }
    }
    out.push_back(PcxPaletteMarker);
    out.insert(out.end(), image.palette.begin(), image.palette.end());
    return out;
}

// The image is untouched until the header checks pass, but data that runs out later leaves it
// partly filled, so use it only when the result is empty.
std::string DecodePcx(const std::vector<std::uint8_t>& file, IndexedImage& image)
{
    // At least 897 bytes, so the header fields and the palette marker can be indexed without
    // further checks.
    if (file.size() < PcxHeaderBytes + 1 + PcxPaletteBytes) return "too short for a PCX file";
    if (file[0] != Manufacturer) return "not a PCX file";
    if (file[2] != RleEncoding) return "not run-length encoded";
    if (file[3] != 8 || file[65] != 1) return "not 256 colours (8 bits, one plane)";
    // The corners are inclusive: 0 to 319 is 320 pixels.
    const int width = GetLe16(file, 8) - GetLe16(file, 4) + 1;
    const int height = GetLe16(file, 10) - GetLe16(file, 6) + 1;
    const int bytesPerLine = GetLe16(file, 66);
    if (width <= 0 || height <= 0) return "bad picture size";
    if (bytesPerLine < width) return "rows shorter than the picture's width";
    const std::size_t paletteAt = file.size() - PcxPaletteBytes;
    if (file[paletteAt - 1] != PcxPaletteMarker) return "no 256-colour palette at the end";
    // Checked before anything is allocated: a header may claim 65535x65535.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > PcxMaxPixels)
        return "larger than " + std::to_string(PcxMaxPixels) + " pixels (" + std::to_string(width) + "x" +
               std::to_string(height) + ")";
    // Two bytes give at most a run of 63: data that cannot fill the rows ends early.
    if (static_cast<std::uint64_t>(bytesPerLine) * static_cast<std::uint64_t>(height) >
        static_cast<std::uint64_t>(paletteAt - 1 - PcxHeaderBytes) / 2 * MaxRun + MaxRun)
        return "pixel data ends early";

    image.width = width;
    image.height = height;
    image.rowBytes = bytesPerLine;
    image.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    std::size_t in = PcxHeaderBytes;
    const std::size_t dataEnd = paletteAt - 1;
    const std::size_t total = static_cast<std::size_t>(bytesPerLine) * height;
    // The position counts stored bytes, padding included, so a run that crosses a row is accepted
    // too. Bytes left over once the rows are full are ignored.
    for (std::size_t pos = 0; pos < total;) {
        if (in >= dataEnd) return "pixel data ends early";
        std::uint8_t value = file[in++];
        std::size_t count = 1;
        if (value >= RunCode) {
            if (in >= dataEnd) return "pixel data ends early";
            // The low six bits are the length; C0h gives 0, which consumes its value byte and
            // stores nothing.
            count = value & MaxRun;
            value = file[in++];
        }
        for (; count > 0 && pos < total; --count, ++pos) {
            const std::size_t y = pos / bytesPerLine;
            const std::size_t x = pos % bytesPerLine;
            // Padding beyond the width is consumed but not stored.
            if (x < static_cast<std::size_t>(width)) image.pixels[y * width + x] = value;
        }
    }
    std::memcpy(image.palette.data(), file.data() + paletteAt, PcxPaletteBytes);
    return "";
}

bool OpenRegularFile(const std::string& path, int& fd, std::uint64_t& size, std::string& error)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = path + ": " + std::strerror(errno);
        // Closed only after the message is built, since close may change errno.
        if (fd >= 0) close(fd);
        fd = -1;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
        close(fd);
        fd = -1;
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool ReadExactly(int fd, std::uint64_t offset, std::uint8_t* to, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = pread(fd, to, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the requested bytes were read.
        if (got <= 0) return false;
        to += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                   std::uint64_t maxBytes)
{
    int fd = -1;
    std::uint64_t size = 0;
    if (!OpenRegularFile(path, fd, size, error)) return false;
    if (size > maxBytes) {
        close(fd);
        error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    // The size is that measured at opening: later growth is not read, and shrinking makes the read
    // fail.
    bytes.resize(static_cast<std::size_t>(size));
    const bool read = ReadExactly(fd, 0, bytes.data(), bytes.size());
    close(fd);
    if (!read) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error)
{
    // This empties an existing file at once, so a failed write does not keep the old contents.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered bytes, so a full disk may show only here; it runs even after a
    // short write, to release the stream.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = path + ": write error";
        return false;
    }
    return true;
}

}  // namespace tools
