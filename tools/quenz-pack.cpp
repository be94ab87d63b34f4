// quenz-pack: writes a data archive from named files, or lists one.
//
//   quenz-pack OUT.dat NAME=FILE ...   pack the files as entries, in the order given
//   quenz-pack --list FILE.dat         print each entry's name, start and size
//
// Bad input (a name the program could not find, a missing file, too many entries, a
// title_picture that the program could not show, an invalid archive to list) gets one
// line on stderr and status 1; the output file is then left as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/archive_file.h"
#include "tools/pcx_file.h"

namespace {

constexpr int StatusBadInput = 1;
constexpr int StatusUsage = 2;
constexpr char TitleEntry[] = "title_picture";
constexpr int TitleWidth = 320;
constexpr int TitleHeight = 200;

int Fail(const std::string& message, int status = StatusBadInput)
{
    std::fprintf(stderr, "quenz-pack: %s\n", message.c_str());
    return status;
}

void Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: quenz-pack OUT.dat NAME=FILE ...   write an archive of the files\n"
                 "       quenz-pack --list FILE.dat         list an archive's entries\n"
                 "Names have 2 to 15 characters; at most 101 entries. The presentation reads\n"
                 "title_picture: a 320x200 256-colour PCX, e.g. from\n"
                 "  convert in.png -resize 320x200! -colors 256 -type Palette PCX:out.pcx\n"
                 "Its palette colours the balls: entries 16-47, 48-79 and 112-143 are their\n"
                 "32 shades, dark to bright (24 the brightest lit shade); far balls show only\n"
                 "where the picture has colour 0. Entry 255 is shown as dark red.\n");
}

bool SameNameIgnoringCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// The program takes title_picture as 320 bytes a row, 200 rows, palette at the end.
std::string CheckTitlePicture(const std::string& path, const std::vector<std::uint8_t>& data)
{
    tools::IndexedImage image;
    std::string why = tools::DecodePcx(data, image);
    if (why.empty() && (image.width != TitleWidth || image.height != TitleHeight))
        why = "it is " + std::to_string(image.width) + "x" + std::to_string(image.height);
    if (why.empty() && image.rowBytes != TitleWidth)
        why = "its rows are " + std::to_string(image.rowBytes) + " bytes, not 320";
    if (why.empty()) return "";
    return std::string(TitleEntry) + ": " + path + " is not a 320x200 256-colour PCX (" + why + ")";
}

// The balls take their 32 shades from the picture's palette; a palette made for
// another purpose draws them in whatever colours stand there.
std::string RampWarning(const std::vector<std::uint8_t>& data)
{
    tools::IndexedImage image;
    if (!tools::DecodePcx(data, image).empty()) return "";
    std::string bad;
    for (const int base : {16, 48, 112}) {
        const auto luminance = [&](int index) {
            const std::uint8_t* c = &image.palette[3 * index];
            return 30 * c[0] + 59 * c[1] + 11 * c[2];
        };
        bool ramp = luminance(base + 24) > luminance(base);
        for (int level = 1; level <= 24; ++level) ramp = ramp && luminance(base + level) >= luminance(base + level - 1);
        if (!ramp) bad += (bad.empty() ? "" : ", ") + std::to_string(base) + "-" + std::to_string(base + 31);
    }
    if (bad.empty()) return "";
    return "warning: title_picture's palette entries " + bad +
           " do not run from dark to bright; the balls take their shades from there";
}

int List(const std::string& path)
{
    std::vector<std::uint8_t> file;
    std::string error;
    if (!tools::ReadWholeFile(path, file, error)) return Fail(error);
    std::vector<tools::ListedEntry> entries;
    if (std::string why = tools::ParseArchive(file, entries); !why.empty())
        return Fail(path + ": not a valid archive: " + why);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::printf("%-15s %10ld %10ld%s\n", entries[i].name.c_str(), static_cast<long>(entries[i].start),
                    static_cast<long>(entries[i].size),
                    i >= static_cast<std::size_t>(tools::MaxEntries) ? "  (past record 100: not found)" : "");
    }
    return 0;
}

int Pack(const std::string& outPath, int count, char** pairs)
{
    if (count > tools::MaxEntries) return Fail("more than 101 entries (" + std::to_string(count) + ")");
    std::vector<tools::ArchiveEntry> entries;
    for (int i = 0; i < count; ++i) {
        const std::string pair = pairs[i];
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) return Fail("\"" + pair + "\" is not NAME=FILE");
        tools::ArchiveEntry entry;
        entry.name = pair.substr(0, eq);
        const std::string path = pair.substr(eq + 1);
        if (std::string why = tools::CheckEntryName(entry.name); !why.empty()) return Fail(why);
        std::string error;
        if (path.empty()) return Fail(entry.name + ": no file given");
        if (!tools::ReadWholeFile(path, entry.data, error)) return Fail(error);
        if (SameNameIgnoringCase(entry.name, TitleEntry)) {
            if (std::string why = CheckTitlePicture(path, entry.data); !why.empty()) return Fail(why);
            if (std::string warning = RampWarning(entry.data); !warning.empty())
                std::fprintf(stderr, "quenz-pack: %s\n", warning.c_str());
        }
        entries.push_back(std::move(entry));
    }
    if (std::string why = tools::CheckEntries(entries); !why.empty()) return Fail(why);

    // Written beside the target and renamed, so a failed write leaves no half archive.
    const std::string temp = outPath + ".tmp";
    std::string error;
    if (!tools::WriteWholeFile(temp, tools::BuildArchive(entries), error)) {
        std::remove(temp.c_str());
        return Fail(error);
    }
    if (std::rename(temp.c_str(), outPath.c_str()) != 0) {
        std::remove(temp.c_str());
        return Fail(outPath + ": cannot write: " + std::strerror(errno));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        if (argc != 3) return Fail("--list takes one archive (see --help)", StatusUsage);
        return List(argv[2]);
    }
    if (argc < 3 || argv[1][0] == '-') {
        Usage(stderr);
        return StatusUsage;
    }
    return Pack(argv[1], argc - 2, argv + 2);
}
