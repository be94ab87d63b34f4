// Writing and listing archives for the tools.
#include "tools/archive_file.h"

#include <cstring>

#include "archive/archive.h"

namespace tools {
namespace {

// The trailing \x1a is the DOS end-of-text mark. sizeof counts the closing NUL, which is why the
// copy and the comparison below use sizeof - 1.
constexpr char Signature[] = "quenz data archive\x1a";
static_assert(sizeof Signature <= ArchiveBlockBytes);

void PutLe32(std::uint8_t* at, std::uint32_t value)
{
    // Shifting instead of copying memory keeps the file's byte order the same on any host:
    // 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::int32_t GetLe32(const std::uint8_t* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    // Assembled unsigned, then read as signed: FF FF FF FF becomes -1, so callers can meet
    // negative values.
    return static_cast<std::int32_t>(value);
}

std::string Upper(std::string_view name)
{
    std::string result(name);
    // Plain ASCII, whatever the locale. The result serves only to compare names; the archive keeps
    // them as given.
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

}  // namespace

std::string CheckEntryName(std::string_view name)
{
    // Two characters is the least because ParseArchive takes a zero second byte for the end of the
    // directory: a name "A" would cut the listing short there.
    if (name.size() < MinNameLength) return "entry name \"" + std::string(name) + "\" is shorter than 2 characters";
    if (name.size() > MaxNameLength) return "entry name \"" + std::string(name) + "\" is longer than 15 characters";
    // Space is refused too. Bytes from 0x80 up fail on either kind of char: negative when it is
    // signed, above 0x7E when it is not.
    for (const char c : name)
        if (c < 0x21 || c > 0x7E)
            return "entry name \"" + std::string(name) + "\" holds a character other than printable ASCII";
    return "";
}

namespace {

std::vector<std::string> Names(const std::vector<ArchiveEntry>& entries)
{
    std::vector<std::string> names;
    for (const ArchiveEntry& e : entries) names.push_back(e.name);
    return names;
}

std::vector<std::uint64_t> Sizes(const std::vector<ArchiveEntry>& entries)
{
    std::vector<std::uint64_t> sizes;
    for (const ArchiveEntry& e : entries) sizes.push_back(e.data.size());
    return sizes;
}

}  // namespace

std::string CheckEntries(const std::vector<ArchiveEntry>& entries)
{
    return CheckEntries(Names(entries), Sizes(entries));
}

// names[i] and sizes[i] describe the same entry, so both lists must have the same length. Returns
// the first problem found, or an empty string.
std::string CheckEntries(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes)
{
    if (names.size() > static_cast<std::size_t>(MaxEntries))
        return "more than 101 entries (" + std::to_string(names.size()) + ")";
    // Counts the header and the directory, including one record for the terminator, before any
    // data.
    std::uint64_t total = ArchiveBlockBytes + static_cast<std::uint64_t>(RecordBytes) * (names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::string why = CheckEntryName(names[i]); !why.empty()) return why;
        // With at most 101 names, comparing every pair stays cheap: 5050 pairs.
        for (std::size_t j = 0; j < i; ++j)
            if (Upper(names[j]) == Upper(names[i]))
                return "entry name \"" + names[i] + "\" appears twice (letter case is ignored)";
        total += sizes[i];
        if (total > static_cast<std::uint64_t>(LastReachableByte))
            return "the archive would be larger than 2 GB";
    }
    return "";
}

// The data follows in directory order without gaps, as the start offsets from BuildDirectory
// assume.
std::vector<std::uint8_t> BuildArchive(const std::vector<ArchiveEntry>& entries)
{
    std::vector<std::uint8_t> out = BuildDirectory(Names(entries), Sizes(entries));
    for (const ArchiveEntry& entry : entries) out.insert(out.end(), entry.data.begin(), entry.data.end());
    return out;
}

// Expects input that passed CheckEntries: names are copied at their full length and offsets are
// cut to 32 bits.
std::vector<std::uint8_t> BuildDirectory(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes)
{
    const std::size_t dataStart = ArchiveBlockBytes + RecordBytes * (names.size() + 1);
    // The zero fill supplies the NUL after each name and the whole terminating record.
    std::vector<std::uint8_t> out(dataStart, 0);
    std::memcpy(out.data(), Signature, sizeof Signature - 1);
    // With sizes 10 and 20 the entries start at dataStart and dataStart + 10.
    std::uint64_t start = dataStart;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::uint8_t* record = out.data() + ArchiveBlockBytes + RecordBytes * i;
        std::memcpy(record, names[i].data(), names[i].size());
        PutLe32(record + NameField, static_cast<std::uint32_t>(start));
        PutLe32(record + NameField + 4, static_cast<std::uint32_t>(sizes[i]));
        start += sizes[i];
    }
    return out;
}

std::string ShownName(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        // Escaping the backslash itself keeps the output unambiguous: a space shows as \x20, a
        // backslash as \x5C.
        if (c >= 0x21 && c <= 0x7E && c != '\\') {
            out += c;
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        }
    }
    return out;
}

bool HasSignature(const std::vector<std::uint8_t>& head)
{
    return head.size() >= sizeof Signature - 1 && std::memcmp(head.data(), Signature, sizeof Signature - 1) == 0;
}

std::string ParseArchive(const std::vector<std::uint8_t>& file, std::vector<ListedEntry>& entries)
{
    return ParseArchive(file, file.size(), entries);
}

// head may be just the first part of the file, while entries are checked against fileSize. On
// failure, entries keeps the records accepted before the bad one.
std::string ParseArchive(const std::vector<std::uint8_t>& head, std::uint64_t fileSize,
                         std::vector<ListedEntry>& entries)
{
    const std::vector<std::uint8_t>& file = head;
    entries.clear();
    for (std::size_t at = ArchiveBlockBytes;; at += RecordBytes) {
        // Tells three cases apart: a file too small for even one record, a directory that runs
        // into the end of the file, and a head that ends before the file does.
        if (at + RecordBytes > file.size())
            return entries.empty() && fileSize < ArchiveBlockBytes + RecordBytes
                       ? "too short for an archive"
                   : at + RecordBytes > fileSize
                       ? "the directory has no terminator before the end of the file"
                       : "the directory has no terminator in its first " + std::to_string(MaxListedRecords) +
                             " records";
        const std::uint8_t* record = file.data() + at;
        if (record[1] == 0) return "";
        const void* nul = std::memchr(record, 0, NameField);
        if (nul == nullptr) return "record " + std::to_string(entries.size()) + " has a name without its NUL";
        ListedEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(record),
                          static_cast<const std::uint8_t*>(nul) - record);
        entry.start = GetLe32(record + NameField);
        entry.size = GetLe32(record + NameField + 4);
        if (!EntryInFile(entry.start, entry.size, static_cast<std::int64_t>(fileSize)))
            return "entry \"" + ShownName(entry.name) + "\" lies outside the file";
        if (!EntryInReach(entry.start, entry.size))
            return "entry \"" + ShownName(entry.name) + "\" ends past the 2 GB that the program's 32-bit offsets reach";
        entries.push_back(entry);
    }
}

}  // namespace tools
