// The archive format for the tools: a 30-byte block (a signature; the program never
// reads it), 30-byte directory records (a NUL-terminated name in 16 bytes, start and
// size as little-endian signed 32-bit numbers, 6 zero bytes), an all-zero terminator
// record, then the entries' bytes in directory order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

inline constexpr int ArchiveBlockBytes = 30;
inline constexpr int RecordBytes = 30;
inline constexpr int NameField = 16;
inline constexpr int MinNameLength = 2;   // a one-character name would end the directory
inline constexpr int MaxNameLength = 15;
inline constexpr int MaxEntries = 101;    // the reader finds records 0 to 100 only

struct ArchiveEntry {
    std::string name;
    std::vector<std::uint8_t> data;
};

struct ListedEntry {
    std::string name;
    std::int32_t start = 0;
    std::int32_t size = 0;
};

// Empty when `name` can be stored and found, else why not.
std::string CheckEntryName(std::string_view name);
// Empty when the entries make a valid archive (names, no duplicates regardless of
// letter case, count, total size), else why not.
std::string CheckEntries(const std::vector<ArchiveEntry>& entries);
std::vector<std::uint8_t> BuildArchive(const std::vector<ArchiveEntry>& entries);
// The same for entries given by name and size, and the archive's block and directory
// (its data, in the same order, follows).
std::string CheckEntries(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes);
std::vector<std::uint8_t> BuildDirectory(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes);
// Reads the directory as the program does. Empty, or what is wrong with the file.
std::string ParseArchive(const std::vector<std::uint8_t>& file, std::vector<ListedEntry>& entries);
// The same from the file's first bytes (`head`, the whole directory when it has an
// end) for a file of `fileSize` bytes.
std::string ParseArchive(const std::vector<std::uint8_t>& head, std::uint64_t fileSize,
                         std::vector<ListedEntry>& entries);
// A stored name as text: bytes a terminal would act on, and the backslash, as \xHH.
std::string ShownName(std::string_view name);
// Whether the block begins as quenz-pack writes it.
bool HasSignature(const std::vector<std::uint8_t>& head);

// The most directory records a lister reads: far past the 101 the program finds.
inline constexpr int MaxListedRecords = 65536;

}  // namespace tools
