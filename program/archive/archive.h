// The resource archive: one data file holding named entries. The file is a 30-byte
// block the reader skips, a directory of 30-byte records (name, start, size) that ends
// with a record whose second name byte is zero, and the entries' bytes. One archive is
// open at a time; the start of the entry selected last is kept so that reads can be
// positioned relative to it.
#pragma once

#include <cstdint>
#include <string_view>

// A name of at most 15 characters and its NUL in 16 bytes; bytes after the NUL are
// ignored.
struct EntryName {
    char text[16];
};

// Builds an EntryName from `name`, cut to 15 characters, zero-padded.
EntryName MakeEntryName(std::string_view name);

inline constexpr int ArchiveHeaderSize = 30;
inline constexpr int DirRecordSize = 30;
inline constexpr int EntryNameSize = 16;
// Records 0 to LastFindableRecord can be found; a name first met later is missing.
inline constexpr int LastFindableRecord = 100;
// Offsets are signed 32-bit numbers: an entry can be read only when it ends by this
// byte, so no archive is made larger.
inline constexpr std::int64_t LastReachableByte = INT32_MAX;

// Whether an entry of a directory record lies inside a file of `fileSize` bytes and
// within the offsets' reach. The host's check and the tools use this one rule.
constexpr bool EntryInFile(std::int64_t start, std::int64_t size, std::int64_t fileSize)
{
    return start >= 0 && size >= 0 && start + size <= fileSize;
}
constexpr bool EntryInReach(std::int64_t start, std::int64_t size)
{
    return start + size <= LastReachableByte;
}

// One directory record as stored: little-endian, 30 bytes.
struct DirRecord {
    char name[EntryNameSize];  // NUL-terminated inside the field
    std::int32_t start;        // file offset of the entry's first byte
    std::int32_t size;         // length of the entry in bytes
    std::uint8_t spare[6];     // not read
};

// Status codes.
inline constexpr std::uint16_t ArchiveDone = 0;
inline constexpr std::uint16_t ArchiveFailed = 1;  // wrong state, no such entry, no file

void ArchiveInit();
// 1 when an archive is already open or the file cannot be opened.
std::uint16_t OpenArchive(std::string_view fileName);
std::uint16_t CloseArchive();
// Finds `name` and positions the file at its start + offset. 1 when no archive is open
// or the name is missing; the remembered entry start is then unchanged.
std::uint16_t SelectEntry(const EntryName& name, std::int32_t offset);
// The entry's size; 0 when no archive is open or the name is missing.
std::int32_t EntrySize(const EntryName& name);
// Positions the file at the remembered entry start + offset.
std::uint16_t SeekInEntry(std::int32_t offset);
// Reads `count` bytes at the current position into `buffer`. A read that meets the end
// of the file fills only the start of the buffer and leaves the rest as it was;
// `bytesRead`, when given, receives how many bytes the read delivered.
std::uint16_t ReadArchive(std::uint16_t count, void* buffer, std::uint16_t* bytesRead = nullptr);
