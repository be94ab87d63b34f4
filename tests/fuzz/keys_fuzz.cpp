// Fuzzes the terminal's key decoder: the same bytes read in one piece, byte by byte,
// and cut where the input's first bytes say must give the same keys, each a key the
// keyboard buffer knows. A difference, a crash or a sanitizer report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/keys.h"

namespace {

constexpr std::size_t kCuts = 4;  // the input's first bytes: where to cut the rest

std::vector<std::uint16_t> Decode(std::string_view bytes, const std::vector<std::size_t>& cuts)
{
    host::terminal::KeyDecoder decoder;
    std::vector<std::uint16_t> keys;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        decoder.Feed(bytes.substr(at, cut - at), &keys);
        at = cut;
    }
    decoder.Feed(bytes.substr(at), &keys);
    decoder.Expire(&keys);
    if (decoder.Holding()) std::abort();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kCuts) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + kCuts), size - kCuts);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < kCuts; ++i) cuts.push_back(data[i] % (bytes.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    const std::vector<std::uint16_t> whole = Decode(bytes, {});
    for (const std::uint16_t key : whole)
        if (key == 0) std::abort();
    if (Decode(bytes, cuts) != whole) std::abort();
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < bytes.size(); ++i) every.push_back(i);
    if (Decode(bytes, every) != whole) std::abort();
    return 0;
}
