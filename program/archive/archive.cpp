// The resource archive reader: a linear directory search from record 0 on every
// lookup, one seek and one 30-byte read per record, through the run time's untyped
// files. A record that the file ends inside of counts as the directory's end, so a
// directory without a terminator reports its names as missing rather than read
// storage that no read filled.
#include "archive/archive.h"

#include <cstdint>
#include <cstring>

#include "seam/runtime.h"

namespace {

rt::File archiveFile;
bool archiveOpen = false;
std::int32_t entryStart = 0;

// Marks a search that reached the directory's end; fails the findable-index test.
constexpr std::int32_t EndOfDirectory = 666;
// The last record whose offset a 32-bit seek can reach.
constexpr std::int32_t LastAddressableRecord = (INT32_MAX - ArchiveHeaderSize) / DirRecordSize - 1;

std::int32_t ReadLe32(const std::uint8_t* bytes)
{
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) |
                                static_cast<std::uint32_t>(bytes[1]) << 8 |
                                static_cast<std::uint32_t>(bytes[2]) << 16 |
                                static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

// File offsets are 32-bit sums that wrap rather than overflow.
std::int32_t AddOffsets(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::uint8_t UpperAscii(std::uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

// Equal up to and including the stored name's NUL, letter case aside. A stored name
// without a NUL inside its field matches nothing.
bool NamesMatch(const char* wanted, const char* stored)
{
    for (int i = 0; i < EntryNameSize; ++i) {
        const auto w = UpperAscii(static_cast<std::uint8_t>(wanted[i]));
        const auto s = UpperAscii(static_cast<std::uint8_t>(stored[i]));
        if (w != s) return false;
        if (s == 0) return true;
    }
    return false;
}

// False for the terminator, and for a record the file ends inside of.
bool ReadDirRecord(std::int32_t index, DirRecord& record)
{
    std::uint8_t raw[DirRecordSize];
    if (index > LastAddressableRecord) return false;
    rt::Seek(archiveFile, ArchiveHeaderSize + DirRecordSize * index);
    if (rt::BlockRead(archiveFile, raw, DirRecordSize) != DirRecordSize) return false;
    std::memcpy(record.name, raw, EntryNameSize);
    record.start = ReadLe32(raw + 16);
    record.size = ReadLe32(raw + 20);
    std::memcpy(record.spare, raw + 24, sizeof record.spare);
    return record.name[1] != 0;
}

bool FindEntry(const EntryName& name, DirRecord& record)
{
    char wanted[EntryNameSize];
    std::memcpy(wanted, name.text, EntryNameSize);
    std::int32_t index = -1;
    for (;;) {
        ++index;
        if (!ReadDirRecord(index, record)) {
            index = EndOfDirectory;
            break;
        }
        if (NamesMatch(wanted, record.name)) break;
    }
    return index <= LastFindableRecord;
}

}  // namespace

EntryName MakeEntryName(std::string_view name)
{
    EntryName entry{};
    const std::size_t length = name.size() < EntryNameSize - 1 ? name.size() : EntryNameSize - 1;
    std::memcpy(entry.text, name.data(), length);
    return entry;
}

// Also forgets the entry start, so that every run starts as the first one did.
void ArchiveInit()
{
    archiveOpen = false;
    entryStart = 0;
}

std::uint16_t OpenArchive(std::string_view fileName)
{
    if (archiveOpen) return ArchiveFailed;
    rt::Assign(archiveFile, fileName);
    if (rt::Reset(archiveFile) != 0) return ArchiveFailed;
    archiveOpen = true;
    return ArchiveDone;
}

std::uint16_t CloseArchive()
{
    if (!archiveOpen) return ArchiveFailed;
    rt::Close(archiveFile);
    archiveOpen = false;
    return ArchiveDone;
}

std::uint16_t SelectEntry(const EntryName& name, std::int32_t offset)
{
    if (!archiveOpen) return ArchiveFailed;
    DirRecord record;
    if (!FindEntry(name, record)) return ArchiveFailed;
    entryStart = record.start;
    rt::Seek(archiveFile, AddOffsets(record.start, offset));
    return ArchiveDone;
}

std::int32_t EntrySize(const EntryName& name)
{
    if (!archiveOpen) return 0;
    DirRecord record;
    if (!FindEntry(name, record)) return 0;
    return record.size;
}

std::uint16_t SeekInEntry(std::int32_t offset)
{
    if (!archiveOpen) return ArchiveFailed;
    rt::Seek(archiveFile, AddOffsets(entryStart, offset));
    return ArchiveDone;
}

std::uint16_t ReadArchive(std::uint16_t count, void* buffer, std::uint16_t* bytesRead)
{
    if (!archiveOpen) return ArchiveFailed;
    const std::uint32_t got = rt::BlockRead(archiveFile, buffer, count);
    if (bytesRead != nullptr) *bytesRead = static_cast<std::uint16_t>(got);
    return ArchiveDone;
}
