// Fuzzes the archive reader and the PCX loader: the input becomes quenz.dat in a
// scratch directory, and a program on a fresh machine searches its directory, reads
// entries and loads the title picture with and without a palette. Anything that reads
// or writes out of bounds, hangs or trips a sanitizer is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "palette/palette.h"
#include "pc/machine.h"
#include "runtime/runtime.h"

namespace {

// One directory for the whole run, removed when the process ends.
struct Scratch {
    std::string path;
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenz-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& ScratchDirectory()
{
    static const Scratch scratch;
    return scratch.path;
}

void WriteArchive(const std::uint8_t* data, std::size_t size)
{
    const std::string file = ScratchDirectory() + "/quenz.dat";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WriteArchive(data, size);
    pc::Machine machine;
    rt::Config config;
    config.directory = ScratchDirectory();
    // Exactly-sized heap blocks from the system heap, so that AddressSanitizer sees
    // any write past the picture area or the palette.
    std::vector<std::uint8_t> picture(64000);
    std::vector<std::uint8_t> row(320);
    std::vector<std::uint8_t> palette(768);
    rt::Run(machine, config, [&] {
        ArchiveInit();
        // The directory as a reader walks it: every name it holds, and a few it lacks.
        if (OpenArchive("quenz.dat") == ArchiveDone) {
            std::uint8_t buffer[1024];
            for (const char* name : {"title_picture", "TITLE_PICTURE", "aa", "x", ""}) {
                const EntryName entry = MakeEntryName(name);
                SelectEntry(entry, 0);
                const auto entrySize = static_cast<std::uint32_t>(EntrySize(entry));
                SeekInEntry(static_cast<std::int32_t>(entrySize - 768));
                ReadArchive(sizeof buffer, buffer);
                SeekInEntry(static_cast<std::int32_t>(entrySize));
                ReadArchive(16, buffer);
            }
            CloseArchive();
        }
        LoadPcx("quenz.dat", MakeEntryName("title_picture"), picture.data(), 200, palette.data());
        LoadPcx("quenz.dat", MakeEntryName("title_picture"), row.data(), 1, nullptr);
    });
    return 0;
}
