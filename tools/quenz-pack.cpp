// quenz-pack: writes a data archive from named files, or lists one.
//
//   quenz-pack [--force] [--] OUT.dat NAME=FILE ...   pack the files as entries, in order
//   quenz-pack --list FILE.dat         print each entry's name, start and size
//   quenz-pack title PICTURE OUT.dat   make title_picture from a PNG or JPEG (title_command.cpp)
//
// Bad input (a name the program could not find, a missing file, too many entries, a
// title_picture that the program could not show, an invalid archive to list, a
// write-protected archive without --force, memory that runs out) gets one line on
// stderr and status 1; the output file is then left as it was. Inputs are
// regular files only, checked against the archive's 2 GB before any is read; the
// archive is written as quenz writes its captures: under a random temporary name,
// renamed over the old file (never a device or a pipe) only when whole.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "demo/layout.h"
#include "tools/archive_file.h"
#include "tools/archive_output.h"
#include "tools/pcx_file.h"
#include "tools/title_command.h"
#include "util/endsignals.h"
#include "util/outputfile.h"

namespace {

constexpr int StatusBadInput = 1;
constexpr int StatusUsage = 2;
constexpr char TitleEntry[] = "title_picture";
constexpr int TitleWidth = 320;
constexpr int TitleHeight = 200;
// A 320x200 PCX with 320-byte rows is at most this long: every byte a run of one.
constexpr std::uint64_t TitleMaxBytes = tools::PcxHeaderBytes + 2ull * TitleWidth * TitleHeight + 1 + tools::PcxPaletteBytes;
constexpr std::size_t CopyChunk = 1 << 20;

int Fail(const std::string& message, int status = StatusBadInput)
{
    std::fprintf(stderr, "quenz-pack: %s\n", message.c_str());
    return status;
}

int RampFirst(int ramp)
{
    return layout::BallRamps[ramp];
}

int RampLast(int ramp)
{
    return layout::BallRamps[ramp] + layout::BallRampLevels - 1;
}

void Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: quenz-pack [--force] [--] OUT.dat NAME=FILE ...\n"
                 "                                          write an archive of the files; --force\n"
                 "                                          replaces a write-protected OUT.dat, and\n"
                 "                                          after -- OUT.dat may begin with -\n"
                 "       quenz-pack --list FILE.dat         list an archive's entries\n"
                 "%s"
                 "Names have 2 to 15 characters; at most 101 entries of regular files, 2 GB in\n"
                 "all. The presentation reads title_picture: a 320x200 256-colour PCX, which\n"
                 "`title` makes. Its palette colours the balls: entries %d-%d, %d-%d and\n"
                 "%d-%d are their %d shades, dark to bright (%d the brightest lit shade); far\n"
                 "balls show only where the picture has colour 0. Entry 255 is shown as dark red.\n",
                 tools::TitleUsage, RampFirst(0), RampLast(0), RampFirst(1), RampLast(1), RampFirst(2), RampLast(2),
                 layout::BallRampLevels, layout::BrightestLitLevel);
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
    for (int r = 0; r < 3; ++r) {
        const int base = RampFirst(r);
        const auto luminance = [&](int index) {
            const std::uint8_t* c = &image.palette[3 * index];
            return 30 * c[0] + 59 * c[1] + 11 * c[2];
        };
        constexpr int lit = layout::BrightestLitLevel;
        bool ramp = luminance(base + lit) > luminance(base);
        for (int level = 1; level <= lit; ++level) ramp = ramp && luminance(base + level) >= luminance(base + level - 1);
        if (!ramp) bad += (bad.empty() ? "" : ", ") + std::to_string(base) + "-" + std::to_string(RampLast(r));
    }
    if (bad.empty()) return "";
    return "warning: title_picture's palette entries " + bad +
           " do not run from dark to bright; the balls take their shades from there";
}

bool Printable(const std::string& name)
{
    for (const char c : name)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

// Only the block and the directory are read, however large the file.
int List(const std::string& path)
{
    int fd = -1;
    std::uint64_t size = 0;
    std::string error;
    if (!tools::OpenRegularFile(path, fd, size, error)) return Fail(error);
    const std::uint64_t directoryMost =
        tools::ArchiveBlockBytes + static_cast<std::uint64_t>(tools::RecordBytes) * (tools::MaxListedRecords + 1);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min(size, directoryMost)));
    const bool read = tools::ReadExactly(fd, 0, head.data(), head.size());
    close(fd);
    if (!read) return Fail(path + ": read error");
    std::vector<tools::ListedEntry> entries;
    if (std::string why = tools::ParseArchive(head, size, entries); !why.empty())
        return Fail(path + ": not a valid archive: " + why);
    // Without quenz-pack's signature, names that are not text mean some other file
    // that merely happens to parse.
    if (!tools::HasSignature(head))
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!Printable(entries[i].name))
                return Fail(path + ": not a valid archive: record " + std::to_string(i) +
                            "'s name is not text, and the file does not begin as quenz-pack writes it");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::printf("%-15s %10ld %10ld%s\n", tools::ShownName(entries[i].name).c_str(), static_cast<long>(entries[i].start),
                    static_cast<long>(entries[i].size),
                    i >= static_cast<std::size_t>(tools::MaxEntries) ? "  (past record 100: not found)" : "");
    }
    return 0;
}

struct Input {
    std::string name;
    std::string path;
    int fd = -1;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> data;  // read only for title_picture, which is checked
};

class Inputs {
public:
    ~Inputs()
    {
        for (const Input& in : list)
            if (in.fd >= 0) close(in.fd);
    }
    std::vector<Input> list;
};

int Pack(const std::string& outPath, int count, char** pairs, bool force)
{
    if (count > tools::MaxEntries) return Fail("more than 101 entries (" + std::to_string(count) + ")");
    Inputs inputs;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < count; ++i) {
        const std::string pair = pairs[i];
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) return Fail("\"" + pair + "\" is not NAME=FILE");
        Input in;
        in.name = pair.substr(0, eq);
        in.path = pair.substr(eq + 1);
        if (std::string why = tools::CheckEntryName(in.name); !why.empty()) return Fail(why);
        std::string error;
        if (in.path.empty()) return Fail(in.name + ": no file given");
        if (SameNameIgnoringCase(in.name, TitleEntry)) {
            if (!tools::ReadWholeFile(in.path, in.data, error, TitleMaxBytes))
                return Fail(std::string(TitleEntry) + ": " + error);
            if (std::string why = CheckTitlePicture(in.path, in.data); !why.empty()) return Fail(why);
            if (std::string warning = RampWarning(in.data); !warning.empty())
                std::fprintf(stderr, "quenz-pack: %s\n", warning.c_str());
            in.size = in.data.size();
        } else if (!tools::OpenRegularFile(in.path, in.fd, in.size, error)) {
            return Fail(error);
        }
        names.push_back(in.name);
        sizes.push_back(in.size);
        inputs.list.push_back(std::move(in));
        // Checked as they come, so a huge input is refused before the next is opened.
        if (std::string why = tools::CheckEntries(names, sizes); !why.empty()) return Fail(why);
    }

    tools::ArchiveOutput output;
    std::string error;
    if (!output.Open(outPath, force, error)) return Fail(error);
    util::OutputFile& out = output.File();
    const std::vector<std::uint8_t> directory = tools::BuildDirectory(names, sizes);
    bool written = std::fwrite(directory.data(), 1, directory.size(), out.Stream()) == directory.size();
    std::vector<std::uint8_t> chunk;
    for (const Input& in : inputs.list) {
        if (!written) break;
        if (in.fd < 0) {
            written = std::fwrite(in.data.data(), 1, in.data.size(), out.Stream()) == in.data.size();
            continue;
        }
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(in.size, CopyChunk)));
        for (std::uint64_t at = 0; written && at < in.size; at += chunk.size()) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size - at, chunk.size()));
            // The file shrank since it was measured: the archive would be wrong.
            if (!tools::ReadExactly(in.fd, at, chunk.data(), n)) return Fail(in.path + ": read error");
            written = std::fwrite(chunk.data(), 1, n, out.Stream()) == n;
        }
    }
    if (!written) return Fail("cannot write " + outPath + ": " + std::strerror(errno));
    if (!out.Commit(&error)) return Fail(error);
    if (const std::string warning = output.OwnershipWarning(); !warning.empty())
        std::fprintf(stderr, "quenz-pack: %s\n", warning.c_str());
    return 0;
}

// A signal that ends quenz-pack (any but SIGKILL) leaves no temporary archive behind.
void OnEndingSignal(int sig)
{
    util::OutputFile::RemoveTemporariesNow();
    signal(sig, SIG_DFL);
    raise(sig);
}

void RemoveTemporariesOnSignals()
{
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigfillset(&sa.sa_mask);
    for (const int sig : util::SignalsThatEndTheProcess()) {
        struct sigaction before {};
        // Ignored when started (nohup, a background job), it stays ignored.
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
}

// What was printed reached standard output, or one line says why not.
int Flushed(int status)
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    const int why = errno;
    return Fail(std::string("cannot write to standard output: ") + std::strerror(why));
}

int Main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return Flushed(0);
    }
    if (argc >= 2 && std::strcmp(argv[1], "title") == 0) return Flushed(tools::TitleCommand(argc - 2, argv + 2));
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        if (argc != 3) return Fail("--list takes one archive (see --help)", StatusUsage);
        const int status = List(argv[2]);
        return status == 0 ? Flushed(0) : status;
    }
    int first = 1;
    const bool force = first < argc && std::strcmp(argv[first], "--force") == 0;
    if (force) ++first;
    const bool optionsEnded = first < argc && std::strcmp(argv[first], "--") == 0;
    if (optionsEnded) ++first;
    if (argc - first < 2 || (!optionsEnded && argv[first][0] == '-')) {
        Usage(stderr);
        return StatusUsage;
    }
    return Pack(argv[first], argc - first - 1, argv + first + 1, force);
}

}  // namespace

int main(int argc, char** argv)
{
    util::OpenStandardDescriptors();
    RemoveTemporariesOnSignals();
    // An allocation that fails anywhere (a picture's rows, the quantiser's input) is one
    // line; the archive's temporary file goes with its OutputFile.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
}
