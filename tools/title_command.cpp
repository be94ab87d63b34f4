// quenz-pack title [OPTIONS] PICTURE ARCHIVE: the picture is made first, so nothing is
// written when it fails; an existing archive keeps its other entries and their order.
#include "tools/title_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/archive_file.h"
#include "tools/archive_output.h"
#include "tools/pcx_file.h"
#include "tools/title_import.h"
#include "util/outputfile.h"

namespace tools {

// Turns the words after "title" into a finished archive. TitleCommand fills a TitleOptions from
// the command line, has ImportTitle reduce the picture to an indexed image, then calls
// ReadDirectory and WriteArchive in that order. The two share an OldArchive: the first leaves its
// descriptor open and its entries listed, and the second copies the entries' bytes through that
// descriptor into a new output. The steps report failure as a string, empty on success, which
// TitleCommand passes to Fail to get the exit status.
const char TitleUsage[] =
    "       quenz-pack title [OPTIONS] PICTURE ARCHIVE\n"
    "                                          make title_picture from a PNG or JPEG,\n"
    "                                          in a new ARCHIVE or replacing it in one\n"
    "  --fit cover|contain|stretch  a picture not 4:3: cut to 4:3 about its centre\n"
    "                               (cover, the default), shown whole with bars of\n"
    "                               colour 0 (contain), or stretched\n"
    "  --behind COLOUR   pixels of this colour (#rrggbb, #rgb or a name) become\n"
    "                    colour 0 as clear ones do; colour 0 then shows it\n"
    "  --tolerance N     how far a pixel may be from COLOUR, 0-255 a channel (16)\n"
    "  --dither LEVEL    0 (none) to 1 (full, the default)\n"
    "  --verbose         print the sizes, colours and the picture's error\n"
    "  --force           replace a write-protected ARCHIVE\n"
    "  --                the words after it are files, even if they begin with -\n";

namespace {

constexpr int StatusBadInput = 1;
constexpr int StatusUsage = 2;
constexpr char TitleEntry[] = "title_picture";

// Gives back the status so that a caller can print and leave in one statement, as in "return
// Fail(why)". Command line mistakes must pass StatusUsage, since the default is for bad input.
int Fail(const std::string& message, int status = StatusBadInput)
{
    std::fprintf(stderr, "quenz-pack: %s\n", message.c_str());
    return status;
}

// Folds only A to Z, so the result doesn't depend on the locale; "Title_Picture" matches
// TitleEntry.
bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Takes the whole text or nothing: "5x" fails because strtod stops at the x, and an empty text
// needs its own test because strtod's end is then the terminator too. errno is cleared first since
// strtod sets it only on a range error. "nan" fails both comparisons. `value` is overwritten even
// when the result is false.
bool ParseNumber(const char* text, double low, double high, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return *text != '\0' && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// Bounds the memory used for copying to 1 MiB, whatever an entry's size.
constexpr std::size_t CopyChunk = 1 << 20;

// The archive there is now: its directory, and the file to copy the entries from.
struct OldArchive {
    // Stays -1 when there is no archive yet; `entries` is then empty and nothing is read through
    // it.
    int fd = -1;
    std::vector<ListedEntry> entries;
    OldArchive() = default;
    // A copy would close the same descriptor a second time.
    OldArchive(const OldArchive&) = delete;
    OldArchive& operator=(const OldArchive&) = delete;
    ~OldArchive()
    {
        if (fd >= 0) close(fd);
    }
};

// Reads the directory of the archive at `path`; none when there is no file there yet.
std::string ReadDirectory(const std::string& path, OldArchive& old)
{
    struct stat info {};
    // Only a missing file counts as a new archive. Any other stat failure goes on to
    // OpenRegularFile, which has to report it.
    if (stat(path.c_str(), &info) != 0 && errno == ENOENT) return "";
    std::uint64_t size = 0;
    std::string error;
    if (!OpenRegularFile(path, old.fd, size, error)) return error;
    // Limits the read to the front of the file, so a large archive isn't loaded to learn its
    // entries; a file shorter than this is read whole. ParseArchive gets the real size separately,
    // as `head` may be only a part.
    const std::uint64_t directoryMost =
        ArchiveBlockBytes + static_cast<std::uint64_t>(RecordBytes) * (MaxListedRecords + 1);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min(size, directoryMost)));
    if (!ReadExactly(old.fd, 0, head.data(), head.size())) return path + ": read error";
    std::string why = ParseArchive(head, size, old.entries);
    // Without quenz-pack's signature, names it could not have written mean another file.
    for (std::size_t i = 0; why.empty() && !HasSignature(head) && i < old.entries.size(); ++i)
        if (!CheckEntryName(old.entries[i].name).empty()) why = "record " + std::to_string(i) + "'s name is not one";
    // TitleCommand stops on this message before WriteArchive opens any output, which is what keeps
    // the old file unchanged.
    if (!why.empty()) return path + ": not a valid archive (" + why + "); it is left as it was";
    return "";
}

// Writes the old archive's entries with title_picture replaced or added at the end.
std::string WriteArchive(const std::string& path, const OldArchive& old, const std::vector<std::uint8_t>& title,
                         bool force)
{
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    // The number of old entries means "not found". With three old entries, a match at index 1
    // makes this 1; without a match it stays 3, the index the added title then gets.
    std::size_t replaced = old.entries.size();
    for (std::size_t i = 0; i < old.entries.size(); ++i) {
        // Only the first match is replaced; the test on `replaced` makes a later one an ordinary
        // entry.
        const bool isTitle = replaced == old.entries.size() && SameNameIgnoringCase(old.entries[i].name, TitleEntry);
        if (isTitle) replaced = i;
        // A replaced entry keeps its old spelling, capitals included.
        names.push_back(old.entries[i].name);
        sizes.push_back(isTitle ? title.size() : static_cast<std::uint64_t>(old.entries[i].size));
    }
    if (replaced == old.entries.size()) {
        names.push_back(TitleEntry);
        sizes.push_back(title.size());
    }
    // Checked before the output is opened, so a refused set of entries creates nothing.
    if (std::string why = CheckEntries(names, sizes); !why.empty()) return path + ": " + why;

    ArchiveOutput output;
    std::string error;
    if (!output.Open(path, force, error)) return error;
    util::OutputFile& out = output.File();
    // The directory goes out ahead of the data, so the loop below must write the entries in the
    // order of `names` and with exactly the lengths in `sizes`.
    const std::vector<std::uint8_t> directory = BuildDirectory(names, sizes);
    bool written = std::fwrite(directory.data(), 1, directory.size(), out.Stream()) == directory.size();
    std::vector<std::uint8_t> chunk;
    for (std::size_t i = 0; written && i < names.size(); ++i) {
        // The title's turn, whether it replaces an entry or follows the last one; past this test,
        // `i` is a valid index into the old entries.
        if (i == replaced || i == old.entries.size()) {
            written = std::fwrite(title.data(), 1, title.size(), out.Stream()) == title.size();
            continue;
        }
        const ListedEntry& e = old.entries[i];
        const std::uint64_t size = static_cast<std::uint64_t>(e.size);
        // An empty entry gives an empty chunk, but the loop below then never runs, so it can't
        // step by zero.
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, CopyChunk)));
        for (std::uint64_t at = 0; written && at < size; at += chunk.size()) {
            // An entry of 2.5 MiB is copied as 1, 1 and 0.5 MiB; only the last piece is shorter
            // than the chunk.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, chunk.size()));
            if (!ReadExactly(old.fd, static_cast<std::uint64_t>(e.start) + at, chunk.data(), n))
                return path + ": read error";
            written = std::fwrite(chunk.data(), 1, n, out.Stream()) == n;
        }
    }
    // A failed fwrite ends both loops at once, so errno still belongs to it here.
    if (!written) return "cannot write " + path + ": " + std::strerror(errno);
    if (!out.Commit(&error)) return error;
    // Only a warning: the archive is already committed, and the command still succeeds.
    if (const std::string warning = output.OwnershipWarning(); !warning.empty())
        std::fprintf(stderr, "quenz-pack: %s\n", warning.c_str());
    return "";
}

}  // namespace

int TitleCommand(int argc, char** argv)
{
    TitleOptions options;
    bool verbose = false;
    bool force = false;
    bool optionsEnded = false;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (optionsEnded) {
            files.push_back(word);
            continue;
        }
        // Checked once for all four options, so each argv[++i] below stays in range. The next word
        // is taken as the value even if it begins with a dash.
        const bool takesValue = word == "--fit" || word == "--behind" || word == "--tolerance" || word == "--dither";
        if (takesValue && i + 1 >= argc) return Fail(word + " needs a value (see --help)", StatusUsage);
        if (word == "--fit") {
            const std::string mode = argv[++i];
            if (mode == "cover") options.fit = TitleFit::Cover;
            else if (mode == "contain") options.fit = TitleFit::Contain;
            else if (mode == "stretch") options.fit = TitleFit::Stretch;
            else return Fail("--fit: expected cover, contain or stretch, not \"" + mode + "\"", StatusUsage);
        } else if (word == "--behind") {
            if (std::string why = ParseColour(argv[++i], options.key); !why.empty())
                return Fail("--behind: " + why, StatusUsage);
            options.keyed = true;
        } else if (word == "--tolerance") {
            double value = 0;
            // The range test comes first, so the cast to int can't overflow. 16.5 becomes 16,
            // differs and is refused, while 16.0 and 1e2 pass.
            if (!ParseNumber(argv[++i], 0, 255, value) || value != static_cast<int>(value))
                return Fail(std::string("--tolerance: expected a whole number from 0 to 255, not \"") + argv[i] + "\"",
                            StatusUsage);
            options.tolerance = static_cast<int>(value);
        } else if (word == "--dither") {
            double value = 0;
            if (!ParseNumber(argv[++i], 0, 1, value))
                return Fail(std::string("--dither: expected a level from 0 to 1, not \"") + argv[i] + "\"", StatusUsage);
            options.dither = static_cast<float>(value);
        } else if (word == "--help" || word == "-h") {
            // "usage: " is seven characters as well, so the lines below keep their columns.
            std::printf("usage: %s", TitleUsage + 7);  // past the indent that lines it up under quenz-pack's
            return 0;
        } else if (word == "--verbose") {
            verbose = true;
        } else if (word == "--force") {
            force = true;
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word.size() > 1 && word[0] == '-') {
            return Fail("title: unknown option " + word + " (see --help)", StatusUsage);
        } else {
            // A lone "-" also lands here, as a file name.
            files.push_back(word);
        }
    }
    if (files.size() != 2) return Fail("title takes a PICTURE and an ARCHIVE (see --help)", StatusUsage);
    const std::string& picture = files[0];
    const std::string& archive = files[1];

    const auto started = std::chrono::steady_clock::now();
    IndexedImage image;
    TitleReport report;
    if (std::string why = ImportTitle(picture, options, image, report); !why.empty()) return Fail(why);

    // Must outlive WriteArchive, which reads through its descriptor.
    OldArchive old;
    if (std::string why = ReadDirectory(archive, old); !why.empty()) return Fail(why);
    if (std::string why = WriteArchive(archive, old, EncodePcx(image), force); !why.empty()) return Fail(why);

    // The archive is written by now, so this doesn't change the exit status.
    if (report.behindPixels == 0)
        std::fprintf(stderr,
                     "quenz-pack: warning: no pixel is colour 0, so far balls are hidden everywhere; name a colour "
                     "with --behind or use a picture with clear parts\n");
    if (verbose) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s: %dx%d", picture.c_str(), report.sourceWidth, report.sourceHeight);
        // The sizes differ when the picture was shrunk while decoding. For 4000x3000, MaxReduction
        // allows 4: an eighth would be 500 wide, below the 640 it asks for.
        if (report.decodedWidth != report.sourceWidth)
            std::printf(" (decoded at %dx%d)", report.decodedWidth, report.decodedHeight);
        std::printf(" -> 320x200, %d colours, %d pixels of colour 0 (%.1f%%)\n", report.colours, report.behindPixels,
                    100.0 * report.behindPixels / (TitleWidth * TitleHeight));
        // The error figures leave out pixels of colour 0, and a PSNR of 99 stands for an exact
        // match.
        std::printf("error against the scaled picture: PSNR %.2f dB, mean %.2f of 255 a channel; quantiser's "
                    "quality %d of 100; %.2f s\n",
                    report.psnr, report.meanError, report.quality, seconds);
    }
    return 0;
}

}  // namespace tools
