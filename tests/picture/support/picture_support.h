// Fixtures for the archive, picture, fade and tool tests: a scratch directory, archives
// built byte by byte (so that broken ones can be made too), PCX entries, and a run of
// code on a fresh machine with that directory as the program's own.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "tests/support/files.h"

namespace picture_test {

using testfiles::Bytes;
using testfiles::ReadFileBytes;
using testfiles::ScratchDir;
using testfiles::Shell;


// One directory record: the name's bytes (at most 16, zero-padded), start, size.
struct Record {
    std::string name;
    std::int32_t start = 0;
    std::int32_t size = 0;
};
Bytes RecordBytes(const Record& record);

// The 30-byte block, the records as given (no terminator added), then `tail`.
Bytes RawArchive(const std::vector<Record>& records, const Bytes& tail = {});

struct Entry {
    std::string name;
    Bytes data;
};
// A well-formed archive: records, an all-zero terminator, the entries' data in order.
Bytes MakeArchive(const std::vector<Entry>& entries);

// A PCX entry: a 128-byte header (not read by the loader), the encoded pixel bytes,
// the 0Ch marker and a 768-byte palette.
Bytes PcxEntry(const Bytes& encoded, const Bytes& palette);
// Encodes 320-byte rows with runs of up to 63 that never cross a row.
Bytes EncodeRows(const Bytes& pixels);

// Runs `body` in the program's run time on `machine`, with `directory` as the program's
// directory; returns the exit code.
int RunProgram(pc::Machine& machine, const std::string& directory, const std::function<void()>& body,
               std::uint32_t heapBytes = 400 * 1024);

// A deterministic byte sequence for test pictures and palettes.
Bytes Pattern(std::size_t count, std::uint32_t seed, std::uint8_t modulo = 0);

// A test name from a case's `what`: letters and digits kept, the rest '_'.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param)
{
    std::string name;
    for (const char* p = param.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Whether ImageMagick's convert can be run.
bool HaveConvert();


}  // namespace picture_test
