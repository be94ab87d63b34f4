// Decodes any crunched stream into text memory on a machine. Input: a little-endian
// 16-bit destination offset, then the stream. Checks that the decoder reads only the
// stream (the sanitizers), touches nothing but text memory inside its 32 KB, and leaves
// there what a plain model of the format says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "endscreen/endscreen.h"
#include "native/runtime.h"
#include "pc/machine.h"
#include "seam/hw.h"
#include "tests/support/portlog.h"

namespace {

constexpr std::uint8_t Fill = 0x5A;

// Harness code that the coverage instrumentation leaves out: its branches say nothing
// about the decoder and would cost more than the decoding.
#define QUENZ_UNCOVERED __attribute__((no_sanitize("coverage")))

// The format written out as plainly as possible, positions in 64 bits; cells that do
// not fit in text memory are counted and dropped. Bytes first to last are the span
// written, to be put back to Fill afterwards.
struct Model {
    std::vector<std::uint8_t> text = std::vector<std::uint8_t>(pc::kTextMemorySize, Fill);
    std::uint64_t cellsWritten = 0;
    std::uint32_t first = pc::kTextMemorySize;
    std::uint32_t last = 0;
    std::uint8_t attribute = 0;
    std::uint64_t position = 0;

    QUENZ_UNCOVERED void Put(std::uint8_t c, unsigned count)
    {
        for (unsigned k = 0; k < count; ++k) {
            if (position + 1 >= pc::kTextMemorySize) {
                position += 2ull * (count - k);  // the rest lies past the end
                return;
            }
            text[position] = c;
            text[position + 1] = attribute;
            if (position < first) first = static_cast<std::uint32_t>(position);
            if (position + 1 > last) last = static_cast<std::uint32_t>(position + 1);
            ++cellsWritten;
            position += 2;
        }
    }

    QUENZ_UNCOVERED void Decode(const std::uint8_t* data, std::size_t length, std::uint64_t destination)
    {
        cellsWritten = 0;
        first = pc::kTextMemorySize;
        last = 0;
        attribute = 0;
        position = destination;
        std::uint64_t line = destination;
        std::size_t i = 0;
        while (i < length) {
            const std::uint8_t b = data[i++];
            if (b < 16) {
                attribute = static_cast<std::uint8_t>((attribute & 0xF0) | b);
            } else if (b < 24) {
                attribute = static_cast<std::uint8_t>((attribute & 0x8F) | ((b - 16) << 4));
            } else if (b == 24) {
                line += 160;
                position = line;
            } else if (b == 25) {
                if (i + 1 > length) return;
                Put(' ', data[i] + 1u);
                i += 1;
            } else if (b == 26) {
                if (i + 2 > length) return;
                Put(data[i + 1], data[i] + 1u);
                i += 2;
            } else if (b == 27) {
                attribute ^= 0x80;
            } else if (b >= 32) {
                Put(b, 1);
            }
        }
    }
};

void Check(bool ok)
{
    if (!ok) std::abort();
}

// The whole of text memory against the model.
QUENZ_UNCOVERED bool TextMatches(const pc::Vga& vga, const std::vector<std::uint8_t>& text)
{
    for (std::uint32_t i = 0; i < pc::kTextMemorySize; ++i)
        if (vga.ReadText(i) != text[i]) return false;
    return true;
}

QUENZ_UNCOVERED void FillText(pc::Vga& vga, std::vector<std::uint8_t>& text, std::uint32_t first,
                              std::uint32_t last)
{
    for (std::uint32_t i = first; i <= last; ++i) {
        vga.WriteText(i, Fill);
        text[i] = Fill;
    }
}

}  // namespace

// Text memory holds Fill everywhere before every input: only the bytes the last input
// wrote are put back, as a mismatch anywhere has already ended the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    static pc::Machine machine;
    static testlog::PortLog ports(machine);
    static Model model;
    static const bool filled = [] {
        FillText(machine.vga, model.text, 0, pc::kTextMemorySize - 1);
        return true;
    }();
    (void)filled;
    const auto destination = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    std::size_t length = size - 2;
    if (length > 0xFFFF) length = 0xFFFF;
    // The stream in a buffer of its own size, so that any read past it is caught.
    std::vector<std::uint8_t> stream(data + 2, data + 2 + length);

    ports.Clear();
    pc::Time spent = 0;
    static const rt::Config config = [] {
        rt::Config c;
        c.heapBytes = 1024;
        return c;
    }();
    rt::Run(machine, config, [&] {
        // With interrupts off nothing but the decoder makes accesses.
        hw::Cli();
        ports.On(true);
        const pc::Time before = machine.Now();
        Uncrunch(stream.data(), destination, static_cast<std::uint16_t>(length));
        spent = machine.Now() - before;
        ports.On(false);
        hw::Sti();
    });

    model.Decode(stream.data(), stream.size(), destination);
    // No port was touched, and every access was one of the text writes the model makes:
    // a write past text memory would cost time too.
    Check(ports.Writes().empty());
    const pc::Time access = machine.Cost().memoryAccess;
    Check(spent % access == 0);
    Check(spent / access == 2 * model.cellsWritten);
    Check(TextMatches(machine.vga, model.text));
    if (model.cellsWritten > 0) FillText(machine.vga, model.text, model.first, model.last);
    return 0;
}
