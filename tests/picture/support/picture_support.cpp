// Fixtures shared by the picture tests.
#include "picture_support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "native/runtime.h"

namespace picture_test {

namespace {

// Overwrites four bytes in place, low byte first, so `out` must already reach at + 4. 5000 (1388h)
// becomes 88 13 00 00.
void PutLe32(Bytes& out, std::size_t at, std::int32_t value)
{
    // Going through unsigned keeps the bit pattern of a negative value, so a record with a start
    // of -1 can be built as four FFh bytes.
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes RecordBytes(const Record& record)
{
    // Name at 0..15, start at 16, size at 20; bytes 24..29 stay zero. A default Record therefore
    // gives 30 zero bytes, the terminator.
    Bytes out(30, 0);
    // A name of 16 or more characters fills the field and leaves no terminating zero.
    std::memcpy(out.data(), record.name.data(), record.name.size() < 16 ? record.name.size() : 16);
    PutLe32(out, 16, record.start);
    PutLe32(out, 20, record.size);
    return out;
}

// Starts and sizes are written unchecked. The tail begins at 30 + 30 * records.size(), which is 90
// for two records.
Bytes RawArchive(const std::vector<Record>& records, const Bytes& tail)
{
    Bytes out(30, 0xA5);  // the reader never looks at this block
    for (const Record& record : records) {
        const Bytes bytes = RecordBytes(record);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes MakeArchive(const std::vector<Entry>& entries)
{
    std::vector<Record> records;
    // The + 1 counts the terminator. Two entries of 100 and 50 bytes start at 120 and 220.
    auto start = static_cast<std::int32_t>(30 + 30 * (entries.size() + 1));
    for (const Entry& entry : entries) {
        records.push_back({entry.name, start, static_cast<std::int32_t>(entry.data.size())});
        start += static_cast<std::int32_t>(entry.data.size());
    }
    records.push_back({});
    Bytes data;
    // Must follow the order of the loop above, which assigned the starts by summing sizes.
    for (const Entry& entry : entries) data.insert(data.end(), entry.data.begin(), entry.data.end());
    return RawArchive(records, data);
}

Bytes PcxEntry(const Bytes& encoded, const Bytes& palette)
{
    Bytes out(128, 0);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    // GCC 12 at -O3 takes the header's 128 bytes for the vector's whole size when it
    // inlines the insert below and reports a read and write past them: a known false
    // positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    out.insert(out.end(), encoded.begin(), encoded.end());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    out.push_back(0x0C);
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

Bytes EncodeRows(const Bytes& pixels)
{
    Bytes out;
    // Runs begin afresh at each row, so a row of one colour becomes five runs of 63 and one of 5.
    for (std::size_t row = 0; row < pixels.size(); row += 320) {
        const std::size_t end = row + 320 < pixels.size() ? row + 320 : pixels.size();
        for (std::size_t x = row; x < end;) {
            std::size_t run = 1;
            while (x + run < end && run < 63 && pixels[x + run] == pixels[x]) ++run;
            // A lone byte of C0h or more would read as a run code, so C8h is written as C1 C8,
            // while a lone 07h stands for itself.
            if (run > 1 || pixels[x] >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 | run));
            out.push_back(pixels[x]);
            x += run;
        }
    }
    return out;
}

int RunProgram(pc::Machine& machine, const std::string& directory, const std::function<void()>& body,
               std::uint32_t heapBytes)
{
    rt::Config config;
    config.directory = directory;
    config.heapBytes = heapBytes;
    return rt::Run(machine, config, body);
}

Bytes Pattern(std::size_t count, std::uint32_t seed, std::uint8_t modulo)
{
    Bytes out(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : out) {
        // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same on every
        // platform.
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        const auto v = static_cast<std::uint8_t>(state >> 24);
        // A modulo of 64 keeps values in 0..63, the DAC's range; 0 keeps the whole byte.
        b = modulo != 0 ? static_cast<std::uint8_t>(v % modulo) : v;
    }
    return out;
}

bool HaveConvert()
{
    // The shell returns a non-zero status when it cannot find the command, so a missing program
    // gives false.
    return std::system("convert -version >/dev/null 2>&1") == 0;
}


}  // namespace picture_test
