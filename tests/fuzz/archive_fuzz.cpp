// Fuzzes the archive reader and the PCX loader: the input becomes quenz.dat in a
// scratch directory, and a program on the machine searches its directory, reads
// entries and loads the title picture with and without a palette. Anything that reads
// or writes out of bounds, hangs or trips a sanitizer is a finding.
//
// One machine serves every input: the archive code reads nothing of it but charges
// its service calls, so its clock going on between inputs cannot change a result, and
// building a machine (two VGA resets) would cost more than the input itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "native/runtime.h"
#include "palette/palette.h"
#include "pc/machine.h"
#include "tests/fuzz/scratch.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QUENZ_ASAN 1
#endif
#endif

namespace {

constexpr std::uint8_t Fill = 0xA5;

const fuzzing::Scratch& ScratchFile()
{
    static const fuzzing::Scratch scratch("quenz.dat");
    return scratch;
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

// The run time's heap is one arena, which may be larger than the heap it serves: the
// bytes past the heap are poisoned, so that a run past the last block is a finding
// even where the arena still goes on.
void PoisonPastHeap(std::uint32_t heapBytes)
{
#ifdef QUENZ_ASAN
    void* first = rt::GetMem(1, "PoisonPastHeap");
    rt::FreeMem(first, 1);
    char* end = static_cast<char*>(first) + heapBytes;
    if (const void* poisoned = __asan_region_is_poisoned(end, 1 << 16))
        ASAN_POISON_MEMORY_REGION(end, static_cast<std::size_t>(static_cast<const char*>(poisoned) - end));
#else
    (void)heapBytes;
#endif
}

bool All(const std::vector<std::uint8_t>& bytes, std::uint8_t value)
{
    for (const std::uint8_t b : bytes)
        if (b != value) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzing::Scratch& scratch = ScratchFile();
    scratch.Write(data, size);
    static pc::Machine machine;
    static const rt::Config config = [&] {
        rt::Config c;
        c.directory = scratch.dir;
        // LoadPcx's buffer and nothing more, so that AddressSanitizer sees a run past it.
        c.heapBytes = 1024;
        return c;
    }();
    // Exactly-sized blocks from the system heap, so that AddressSanitizer sees any
    // write past the picture area or the palette; made once, as every load that
    // finds its entry writes the whole area.
    static std::vector<std::uint8_t> picture(64000);
    static std::vector<std::uint8_t> row(320);
    static std::vector<std::uint8_t> palette(768);
    std::fill(row.begin(), row.end(), Fill);
    std::fill(palette.begin(), palette.end(), Fill);
    rt::Run(machine, config, [&] {
        PoisonPastHeap(config.heapBytes);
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
        // A load that misses its entry leaves the area untouched.
        const std::uint16_t rowResult = LoadPcx("quenz.dat", MakeEntryName("title_picture"), row.data(), 1, nullptr);
        Check(rowResult == PcxLoaded || (rowResult == PcxNoEntry && All(row, Fill)));
        const std::uint16_t result =
            LoadPcx("quenz.dat", MakeEntryName("title_picture"), picture.data(), 200, palette.data());
        Check(result == rowResult);
        Check(result == PcxLoaded || All(palette, Fill));
    });
    return 0;
}
