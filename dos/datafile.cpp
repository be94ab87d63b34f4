// The data check reads what the program's loader reads, no more: the 30-byte records of
// the directory up to the last findable one, then the title entry's PCX header and the
// marker byte before its palette.
#include "dos/datafile.h"

#include "dos/services.h"
#include "seam/runtime.h"

namespace dos {

namespace {

constexpr char DataName[] = "QUENZ.DAT";
constexpr char TitleEntry[] = "title_picture";
constexpr unsigned HeaderBytes = 30;
constexpr unsigned RecordBytes = 30;
constexpr int FindableRecords = 101;
constexpr unsigned PcxHeaderBytes = 128;
constexpr unsigned PaletteBytes = 768;
constexpr std::uint8_t PcxManufacturer = 0x0A;
constexpr std::uint8_t PcxRle = 1;
constexpr std::uint8_t PaletteMarker = 0x0C;
constexpr unsigned PictureWidth = 320;
constexpr unsigned PictureHeight = 200;
constexpr unsigned PathBytes = 80;
constexpr std::uint32_t EnvironmentSegmentOffset = 0x2C;  // in the PSP
constexpr std::uint32_t EnvironmentLimit = 32768;

char note[2 * PathBytes + 64];
bool noteWanted = false;

std::int32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
unsigned Le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

bool IsTitleEntry(const std::uint8_t* name)
{
    for (unsigned i = 0; i < sizeof TitleEntry; ++i) {
        std::uint8_t c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + ('a' - 'A'));
        if (c != static_cast<std::uint8_t>(TitleEntry[i])) return false;
    }
    return true;
}

bool ReadAt(rt::File& file, std::int32_t at, void* to, unsigned size)
{
    rt::Seek(file, at);
    return rt::BlockRead(file, to, size) == size;
}

// An archive with a 320x200 256-colour PCX under the title entry's name.
bool Usable(const char* path)
{
    rt::File file;
    rt::Assign(file, path);
    if (rt::Reset(file) != 0) return false;
    bool usable = false;
    std::uint8_t record[RecordBytes];
    for (int i = 0; i < FindableRecords; ++i) {
        if (!ReadAt(file, static_cast<std::int32_t>(HeaderBytes + RecordBytes * i), record, RecordBytes) || record[1] == 0)
            break;
        if (!IsTitleEntry(record)) continue;
        const std::int32_t start = Le32(record + 16), size = Le32(record + 20);
        const std::int64_t marks = static_cast<std::int64_t>(start) + size - PaletteBytes - 1;
        std::uint8_t pcx[PcxHeaderBytes];
        std::uint8_t marker = 0;
        usable = start >= 0 && size >= static_cast<std::int32_t>(PcxHeaderBytes + 1 + PaletteBytes) &&
                 marks <= INT32_MAX && ReadAt(file, start, pcx, sizeof pcx) &&
                 ReadAt(file, static_cast<std::int32_t>(marks), &marker, 1) && pcx[0] == PcxManufacturer &&
                 pcx[2] == PcxRle && pcx[3] == 8 && pcx[65] == 1 && Le16(pcx + 8) - Le16(pcx + 4) + 1 == PictureWidth &&
                 Le16(pcx + 10) - Le16(pcx + 6) + 1 == PictureHeight && Le16(pcx + 66) == PictureWidth &&
                 marker == PaletteMarker;
        break;
    }
    rt::Close(file);
    return usable;
}

unsigned Append(char* to, unsigned at, unsigned size, const char* text)
{
    while (*text && at + 1 < size) to[at++] = *text++;
    to[at] = 0;
    return at;
}

// "C:\DIR\" for the current directory.
void CurrentDirectory(char* path)
{
    RealRegisters r;
    r.eax = 0x1900;
    Dos(r);
    path[0] = static_cast<char>('A' + (r.eax & 0xFF));
    path[1] = ':';
    path[2] = '\\';
    path[3] = 0;
    char rest[64] = {};
    const std::uint32_t at = Linear(rest);
    r = RealRegisters{};
    r.eax = 0x4700;
    r.edx = 0;
    r.ds = static_cast<std::uint16_t>(at >> 4);
    r.esi = at & 0xF;
    if (!Dos(r) || rest[0] == 0) return;
    rest[sizeof rest - 1] = 0;
    const unsigned n = Append(path, 3, PathBytes, rest);
    Append(path, n, PathBytes, "\\");
}

// The EXE's directory from the path after the environment; false before DOS 3.
bool ProgramDirectory(char* path)
{
    RealRegisters r;
    r.eax = 0x3000;
    Dos(r);
    if ((r.eax & 0xFF) < 3) return false;
    const std::uint16_t segment = static_cast<std::uint16_t>(program_psp[EnvironmentSegmentOffset] |
                                                             program_psp[EnvironmentSegmentOffset + 1] << 8);
    const auto* env = static_cast<const volatile std::uint8_t*>(FromLinear(static_cast<std::uint32_t>(segment) << 4));
    std::uint32_t i = 0;
    while (i + 1 < EnvironmentLimit && (env[i] != 0 || env[i + 1] != 0)) ++i;
    i += 4;  // the two zero bytes, then a word: the count of strings that follow
    unsigned n = 0, end = 0;
    while (i < EnvironmentLimit && env[i] != 0 && n + 1 < PathBytes) {
        path[n] = static_cast<char>(env[i++]);
        if (path[n] == '\\' || path[n] == ':') end = n + 1;
        ++n;
    }
    path[end] = 0;
    return end != 0;
}

bool SamePath(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
        const char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
        if (x != y) return false;
        if (x == 0) return true;
    }
}

}  // namespace

void FindData(char* directory, unsigned size)
{
    directory[0] = 0;
    if (Usable(DataName)) return;
    char here[PathBytes], beside[PathBytes], path[PathBytes];
    CurrentDirectory(here);
    const bool known = ProgramDirectory(beside);
    if (known && Append(path, Append(path, 0, sizeof path, beside), sizeof path, DataName) + 1 < sizeof path &&
        Usable(path)) {
        Append(directory, 0, size, beside);
        return;
    }
    unsigned n = Append(note, 0, sizeof note, "No QUENZ.DAT with a title picture in ");
    n = Append(note, n, sizeof note, here);
    if (known && !SamePath(here, beside)) {
        n = Append(note, n, sizeof note, " or in ");
        n = Append(note, n, sizeof note, beside);
    }
    Append(note, n, sizeof note, ": the presentation runs without its picture");
    noteWanted = true;
}

const char* DataNote()
{
    return noteWanted ? note : nullptr;
}

}  // namespace dos
