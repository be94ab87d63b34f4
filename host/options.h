// The host's command line: `quenz [host options] [program words]`. Words that begin
// with "--" are host options until a lone "--"; every other word belongs to the
// program and goes, joined by single spaces, into its command tail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/cpu.h"

namespace host {

// The modifier of the viewer's controls in the window and the terminal (host/transport.h).
inline constexpr const char* kControlModifier = "Ctrl";

inline constexpr int kExitUsage = 2;     // bad option, unwritable output, no display
inline constexpr int kExitStopped = 124;  // --frames reached while the program ran

struct KeyAt {
    std::uint64_t frame = 0;  // the key enters the buffer as this frame begins
    std::uint16_t key = 0;    // BIOS word: scan code high, character low
};

struct ShotAt {
    std::uint64_t frame = 0;
    std::string file;
};

struct Options {
    bool headless = false;
    bool terminal = false;                // the terminal that standard output is
    std::optional<std::uint64_t> frames;  // switch off as this frame begins
    std::vector<KeyAt> keys;              // in command-line order
    std::vector<ShotAt> shots;            // in command-line order
    std::string record;                   // empty: no recording
    std::optional<std::pair<int, int>> recordSize;  // width, height; none: the format's own
    bool recordFast = false;              // the encoders' real-time settings
    pc::CpuModel cpu = pc::CpuModel::I80486;
    std::optional<std::uint32_t> heapKb;  // none: the run time's default
    std::string dir;                      // empty: the default directory
    bool stats = false;
    int scale = 3;
    bool scaleGiven = false;  // --scale was given, so the window keeps that size
    bool fullscreen = false;
    bool inspect = false;    // the inspector beside the window
    std::uint64_t start = 0; // the first frame shown; those before run headless
    bool paused = false;     // open paused
    bool help = false;
    bool version = false;
    std::vector<std::string> programWords;  // as given
    std::string commandTail;                // the program's: its words joined by spaces
};

inline constexpr std::uint64_t kMaxFrame = 999'999'999;  // beyond the machine's clock anyway
inline constexpr std::uint32_t kMaxHeapKb = 640;
inline constexpr int kMaxScale = 8;
inline constexpr int kMinRecordWidth = 320;  // recording sizes, 4:3 within 1 %
inline constexpr int kMinRecordHeight = 240;
inline constexpr int kMaxRecordWidth = 3840;
inline constexpr int kMaxRecordHeight = 2880;

// One host option, all of it in one place: --help, the parser and the page's refusals
// read it from here, so a new option is one more entry.
// Rows name their fields (.name = "--frames", .inPage = true, ...); what a row leaves
// out is the default below.
struct OptionSpec {
    const char* name = nullptr;   // as written: "--frames"
    const char* value = nullptr;  // what --help calls its value: "N"; null for a switch
    bool repeatable = false;      // may be given twice (switches are, and --key, --shot collect)
    bool inPage = false;          // the web page takes it
    std::string help;             // --help's words, wrapped to the width; '\n' breaks the line;
                                  // empty: listed on the line of the option before it
    // Takes the value (empty for a switch) into `options`; false with `error` set.
    bool (*apply)(const std::string& value, Options* options, std::string* error) = nullptr;
};

// Every host option, in --help's order.
const std::vector<OptionSpec>& OptionTable();

// The host options a front end takes when it cannot take them all (the web page has no
// files to write and no window to size).
struct OptionSubset {
    std::vector<std::string> names;  // as written: "--frames"
    std::string where;               // for the error line: "in the web page"
};

// The options the web page takes, from the table.
OptionSubset PageOptions();

// Parses the words after the program name. On a malformed command line, or an option
// outside `subset` when one is given (refused before its value is read), returns false
// with `error` set to the one line to show, starting "quenz: ".
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error,
                  const OptionSubset* subset = nullptr);

// The --help text.
std::string UsageText();

}  // namespace host
