// Fuzzes the host's option parser, as the command takes it and with the web page's
// subset: the input is the command line's words, separated by NUL bytes. A command
// line it takes must hold only values in range (frames, sizes, keys, the checks
// across options); one it refuses must say so in one line starting "quenz: ". A
// value out of range, a crash or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/options.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void CheckAccepted(const std::vector<std::string>& words, const host::Options& o, const host::OptionSubset* subset)
{
    if (o.frames) Check(*o.frames >= 1 && *o.frames <= host::kMaxFrame);
    for (const host::KeyAt& k : o.keys) {
        Check(k.frame <= host::kMaxFrame && k.key != 0);
        if (o.frames) Check(k.frame < *o.frames);
    }
    std::set<std::uint64_t> shotFrames;
    for (const host::ShotAt& s : o.shots) {
        Check(s.frame <= host::kMaxFrame && !s.file.empty());
        Check(shotFrames.insert(s.frame).second);
        if (o.frames) Check(s.frame < *o.frames);
    }
    if (!o.record.empty()) Check(o.record.rfind("--", 0) != 0);
    if (!o.dir.empty()) Check(o.dir.rfind("--", 0) != 0);
    if (o.recordSize) {
        const auto [w, h] = *o.recordSize;
        Check(!o.record.empty());
        Check(w >= host::kMinRecordWidth && w <= host::kMaxRecordWidth && w % 2 == 0);
        Check(h >= host::kMinRecordHeight && h <= host::kMaxRecordHeight && h % 2 == 0);
        const long wide = 3L * w, tall = 4L * h;
        Check((wide > tall ? wide - tall : tall - wide) * 100 <= tall);
    }
    if (o.heapKb) Check(*o.heapKb >= 1 && *o.heapKb <= host::kMaxHeapKb);
    Check(o.scale >= 1 && o.scale <= host::kMaxScale);
    if (o.terminal) Check(!o.headless && !o.fullscreen && o.scale == 3);
    // The program's words: everything that is not a host option, in order.
    std::string tail;
    bool firstWord = true;
    bool programOnly = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!programOnly && w == "--") {
            programOnly = true;
            continue;
        }
        if (!programOnly && w.rfind("--", 0) == 0) {
            for (const host::OptionSpec& row : host::OptionTable())
                if (w == row.name && row.value) ++i;  // its value, whatever it is
            continue;
        }
        tail += (firstWord ? "" : " ") + w;
        firstWord = false;
    }
    Check(o.commandTail == tail);
    if (subset) {
        // Nothing the page leaves out got in.
        Check(o.shots.empty() && o.record.empty() && o.dir.empty() && !o.headless && !o.terminal && !o.fullscreen &&
              o.scale == 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size && words.size() <= 64; ++i) {
        if (data[i] == 0) words.emplace_back();
        else words.back() += static_cast<char>(data[i]);
    }
    if (size == 0) words.clear();
    static const host::OptionSubset page = host::PageOptions();
    for (const host::OptionSubset* subset : {static_cast<const host::OptionSubset*>(nullptr), &page}) {
        host::Options options;
        std::string error;
        if (host::ParseOptions(words, &options, &error, subset)) {
            CheckAccepted(words, options, subset);
        } else {
            Check(error.rfind("quenz: ", 0) == 0 && error.find('\n') == std::string::npos);
        }
    }
    return 0;
}
