// The check reads what the program's loader reads, no more: the block and the first
// 101 directory records (the program finds no name after them), then the entry's PCX
// header and the byte before its palette.
#include "host/datacheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "archive/archive.h"
#include "native/runtime.h"

namespace host {

namespace {

constexpr int kBlockBytes = 30;
constexpr int kRecordBytes = 30;
constexpr int kNameField = 16;
constexpr int kFindableRecords = 101;
constexpr char kTitleEntry[] = "title_picture";
constexpr int kPcxHeaderBytes = 128;
constexpr int kPaletteBytes = 768;
constexpr std::uint8_t kPcxManufacturer = 0x0A;
constexpr std::uint8_t kPcxRle = 1;
constexpr std::uint8_t kPaletteMarker = 0x0C;
constexpr int kWidth = 320;
constexpr int kHeight = 200;

std::int32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

int Le16(const std::uint8_t* p)
{
    return p[0] | p[1] << 8;
}

bool ReadAt(int fd, std::int64_t at, std::uint8_t* to, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = pread(fd, to, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        size -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

// The program matches names ignoring the case of ASCII letters.
bool IsTitleEntry(const std::uint8_t* record)
{
    for (std::size_t i = 0; i < sizeof kTitleEntry; ++i) {
        std::uint8_t c = record[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
        if (c != static_cast<std::uint8_t>(kTitleEntry[i])) return false;
    }
    return true;
}

std::string CheckTitle(int fd, std::int64_t fileSize, std::int32_t start, std::int32_t size)
{
    if (!EntryInFile(start, size, fileSize)) return "it lies outside the file";
    if (!EntryInReach(start, size)) return "it ends past the 2 GB that the program's 32-bit offsets reach";
    if (size < kPcxHeaderBytes + 1 + kPaletteBytes) return "it is too short for a PCX picture";
    std::uint8_t header[kPcxHeaderBytes];
    std::uint8_t marker = 0;
    if (!ReadAt(fd, start, header, sizeof header) ||
        !ReadAt(fd, static_cast<std::int64_t>(start) + size - kPaletteBytes - 1, &marker, 1))
        return "it cannot be read";
    if (header[0] != kPcxManufacturer || header[2] != kPcxRle) return "it is not a PCX picture";
    if (header[3] != 8 || header[65] != 1) return "it is not a 256-colour PCX";
    const int width = Le16(header + 8) - Le16(header + 4) + 1;
    const int height = Le16(header + 10) - Le16(header + 6) + 1;
    if (width != kWidth || height != kHeight || Le16(header + 66) != kWidth)
        return "it is " + std::to_string(width) + "x" + std::to_string(height) + ", not 320x200";
    if (marker != kPaletteMarker) return "it has no 256-colour palette at its end";
    return "";
}

// The program takes the 768 bytes before the entry's end as its palette, whatever the
// header says, and scales them to the DAC's 6 bits; entry 255 it replaces.
bool PaletteHasAColour(int fd, std::int64_t fileSize, std::int32_t start, std::int32_t size)
{
    const std::int64_t at = static_cast<std::int64_t>(start) + size - kPaletteBytes;
    if (start < 0 || size < kPaletteBytes || at < 0 || at >= fileSize) return false;
    std::uint8_t palette[kPaletteBytes - 3] = {};
    const std::int64_t have = std::min<std::int64_t>(sizeof palette, fileSize - at);
    if (!ReadAt(fd, at, palette, static_cast<std::size_t>(have))) return false;
    return std::any_of(palette, palette + have, [](std::uint8_t v) { return (v >> 2) != 0; });
}

}  // namespace

DataCheck CheckData(const std::string& dir)
{
    const std::string folder = dir.empty() ? std::string(".") : dir;
    const std::string path = folder + "/quenz.dat";
    DataCheck result;
    // Opened as the program opens it, so what is checked is what the program reads.
    int error = 0;
    const int fd = rt::OpenInDirectory(folder, "quenz.dat", &error);
    if (fd < 0) {
        result.state = DataState::Missing;
        result.what = error == ELOOP ? path + " is a symbolic link, which the program does not follow"
                                     : "no readable quenz.dat in " + dir;
        return result;
    }
    struct stat st {};
    fstat(fd, &st);
    std::uint8_t directory[kBlockBytes + kRecordBytes * kFindableRecords] = {};
    const std::int64_t size = st.st_size;
    const std::size_t have = static_cast<std::size_t>(std::min<std::int64_t>(size, sizeof directory));
    const bool read = ReadAt(fd, 0, directory, have);
    std::string why = read ? "" : "it cannot be read";
    bool found = false;
    for (int i = 0; read && !found; ++i) {
        const std::size_t at = kBlockBytes + static_cast<std::size_t>(kRecordBytes) * i;
        if (i == kFindableRecords || at + kRecordBytes > have || directory[at + 1] == 0) break;
        if (!IsTitleEntry(directory + at)) continue;
        found = true;
        const std::string bad = CheckTitle(fd, size, Le32(directory + at + kNameField), Le32(directory + at + kNameField + 4));
        if (!bad.empty()) {
            result.state = DataState::Corrupt;
            result.what = path + ": its title_picture entry is damaged (" + bad + ")";
            result.pictureShows = PaletteHasAColour(fd, size, Le32(directory + at + kNameField),
                                                    Le32(directory + at + kNameField + 4));
        }
    }
    close(fd);
    if (!found) {
        result.state = DataState::Missing;
        result.what = path + (read ? " has no title_picture entry" : ": " + why);
    }
    return result;
}

}  // namespace host
