// The PCX picture loader: 8 bits per pixel, one plane, 320 bytes a row, taken as such
// without reading the header. The pixel data is read through a 1024-byte buffer; a
// code byte C0h..FFh starts a run of (code AND 3Fh) copies of the next byte, any other
// byte is one pixel. The palette is the entry's last 768 bytes.
//
// Bounds: the run that reaches the end of the area is cut there, and when the file
// ends before the area is full the rest of the area becomes colour 0, so nothing a
// read did not fill is ever taken as picture data.
#include <cstring>

#include "palette/palette.h"
#include "seam/runtime.h"

namespace {

constexpr std::uint16_t BufferSize = 1024;
constexpr std::uint32_t FullPicture = 64000;  // the area for rows = 0
constexpr std::uint8_t RunCode = 0xC0;        // both top bits set
constexpr std::uint8_t RunLengthMask = 0x3F;
constexpr unsigned PaletteScaleShift = 2;     // 8-bit values to the DAC's 6 bits

// The entry's bytes as a stream of 1024-byte blocks read from the file. A block that
// came back short was the file's last: its end is the end of the data.
struct BlockStream {
    std::uint8_t* buffer;
    std::uint16_t index = BufferSize;
    std::uint16_t filled = BufferSize;

    bool Next(std::uint8_t& byte)
    {
        if (index == filled) {
            if (filled < BufferSize) return false;
            ReadArchive(BufferSize, buffer, &filled);
            index = 0;
            if (filled == 0) return false;
        }
        byte = buffer[index++];
        return true;
    }
};

void ReadPalette(const EntryName& entryName, std::uint8_t* palette)
{
    const std::int32_t size = EntrySize(entryName);
    SeekInEntry(static_cast<std::int32_t>(static_cast<std::uint32_t>(size) - PaletteSize));
    std::uint16_t got = 0;
    ReadArchive(PaletteSize, palette, &got);
    for (int k = 0; k < PaletteSize; ++k)
        palette[k] = k < got ? static_cast<std::uint8_t>(palette[k] >> PaletteScaleShift) : 0;
}

}  // namespace

std::uint16_t LoadPcx(std::string_view archiveName, const EntryName& entryName,
                      std::uint8_t* destination, std::uint16_t rows, std::uint8_t* palette)
{
    const std::uint32_t limit = rows == 0 ? FullPicture : static_cast<std::uint16_t>(rows * PcxRowBytes);
    auto* buffer = static_cast<std::uint8_t*>(rt::GetMem(BufferSize, "LoadPcx"));
    if (buffer == nullptr) return PcxNoBuffer;
    if (OpenArchive(archiveName) != ArchiveDone) {
        rt::FreeMem(buffer, BufferSize);
        return PcxNoArchive;
    }
    if (SelectEntry(entryName, 0) != ArchiveDone) {
        CloseArchive();
        rt::FreeMem(buffer, BufferSize);
        return PcxNoEntry;
    }
    if (palette != nullptr) ReadPalette(entryName, palette);
    SeekInEntry(PcxHeaderSize);

    BlockStream stream{buffer};
    std::uint32_t pos = 0;
    while (pos < limit) {
        std::uint8_t code = 0;
        if (!stream.Next(code)) break;
        std::uint8_t value = code;
        std::uint32_t count = 1;
        if (code >= RunCode) {
            if (!stream.Next(value)) break;
            count = code & RunLengthMask;
        }
        if (count > limit - pos) count = limit - pos;
        // Most codes are single pixels: a store, not a call (it matters on a slow 386).
        if (count == 1) destination[pos] = value;
        else std::memset(destination + pos, value, count);
        pos += count;
    }
    if (pos < limit) std::memset(destination + pos, 0, limit - pos);

    CloseArchive();
    rt::FreeMem(buffer, BufferSize);
    return PcxLoaded;
}
