// Host option parsing: every value is checked here, before anything runs, so a run
// never starts on a command line it would trip over later.
#include "host/options.h"

#include <algorithm>
#include <set>

#include "host/keys.h"
#include "host/transport.h"

namespace host {

namespace {

constexpr std::size_t kUsageWidth = 80;

// A decimal number without sign or spaces, at most `max`; leading zeros are fine.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value)
{
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// The words quoted in the line may hold control characters: shown as \xHH, so the
// line stays one line and the terminal does not act on them.
bool Fail(std::string* error, const std::string& text)
{
    *error = "quenz: ";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            *error += c;
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            *error += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        }
    }
    return false;
}

bool ParseFrame(const std::string& option, const std::string& text, std::uint64_t* frame, std::string* error)
{
    if (ParseNumber(text, kMaxFrame, frame)) return true;
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        return Fail(error, option + ": frame number too large: " + text + " (at most " + std::to_string(kMaxFrame) + ")");
    return Fail(error, option + ": not a frame number: '" + text + "'");
}

// WIDTHxHEIGHT for a recording: even (video encoders halve the colour planes), 4:3
// within 1 % (both modes fill 4:3), between 320x240 and 3840x2880.
bool ParseRecordSize(const std::string& text, std::pair<int, int>* size, std::string* error)
{
    const std::size_t x = text.find('x');
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    if (x == std::string::npos || !ParseNumber(text.substr(0, x), kMaxFrame, &w) ||
        !ParseNumber(text.substr(x + 1), kMaxFrame, &h))
        return Fail(error, "--record-size: expected WIDTHxHEIGHT such as 1440x1080, not '" + text + "'");
    const std::string range = " (" + std::to_string(kMinRecordWidth) + "x" + std::to_string(kMinRecordHeight) +
                              " to " + std::to_string(kMaxRecordWidth) + "x" + std::to_string(kMaxRecordHeight) + ")";
    if (w < kMinRecordWidth || h < kMinRecordHeight) return Fail(error, "--record-size: " + text + " is too small" + range);
    if (w > kMaxRecordWidth || h > kMaxRecordHeight) return Fail(error, "--record-size: " + text + " is too large" + range);
    if (w % 2 != 0 || h % 2 != 0) return Fail(error, "--record-size: " + text + ": width and height must be even");
    const std::uint64_t wide = w * 3;
    const std::uint64_t tall = h * 4;
    if ((wide > tall ? wide - tall : tall - wide) * 100 > tall)
        return Fail(error, "--record-size: " + text + " is not 4:3 (within 1 %)");
    *size = {static_cast<int>(w), static_cast<int>(h)};
    return true;
}

// A name that looks like the next option means the name was left out.
bool Named(const char* option, const std::string& v, const char* what, std::string* error)
{
    const std::string name = option;
    if (v.empty()) return Fail(error, name + ": expected " + what);
    if (v.rfind("--", 0) == 0)
        return Fail(error, name + ": expected " + what + ", not the option " + v + " (write ./" + v + " for such a name)");
    return true;
}

// A number from 1 to `max`, or the line that says what was expected.
bool Count(const std::string& v, std::uint64_t max, const std::string& expected, std::uint64_t* n, std::string* error)
{
    if (ParseNumber(v, max, n) && *n != 0) return true;
    return Fail(error, expected + ", not '" + v + "'");
}

std::vector<OptionSpec> MakeTable()
{
    const std::string heap = std::to_string(kMaxHeapKb);
    const std::string scale = std::to_string(kMaxScale);
    using S = const std::string&;
    return {
        {.name = "--headless", .repeatable = true,
         .help = "no window; the machine runs as fast as it can",
         .apply = [](S, Options* o, std::string*) { return o->headless = true; }},
        {.name = "--terminal", .repeatable = true,
         .help = "show it in the terminal that standard output is, in colour half blocks, the text screen as characters "
         "(24-bit colour when COLORTERM says truecolor or 24bit, else 256 colours)",
         .apply = [](S, Options* o, std::string*) { return o->terminal = true; }},
        {.name = "--frames", .value = "N", .inPage = true,
         .help = "switch the machine off as display frame N begins (124)",
         .apply = [](S v, Options* o, std::string* error) {
             std::uint64_t n = 0;
             if (!Count(v, kMaxFrame, "--frames: expected a number of frames from 1 to " + std::to_string(kMaxFrame), &n,
                        error))
                 return false;
             o->frames = n;
             return true;
         }},
        {.name = "--key", .value = "F[:NAME]", .repeatable = true, .inPage = true,
         .help = std::string("a key enters the keyboard buffer as frame F begins;\nNAME (default space): ") + kKeyNames +
             "\nf11 and f12 do not end the run: the BIOS's functions 00h and 01h pass over them",
         .apply = [](S v, Options* o, std::string* error) {
             const std::size_t colon = v.find(':');
             KeyAt k;
             if (!ParseFrame("--key", v.substr(0, colon), &k.frame, error)) return false;
             const std::string name = colon == std::string::npos ? "space" : v.substr(colon + 1);
             const auto key = KeyByName(name);
             if (!key) return Fail(error, "--key: unknown key name '" + name + "' (known: " + kKeyNames + ")");
             k.key = *key;
             o->keys.push_back(k);
             return true;
         }},
        {.name = "--shot", .value = "F:FILE", .repeatable = true,
         .help = "write display frame F as a PNG",
         .apply = [](S v, Options* o, std::string* error) {
             const std::size_t colon = v.find(':');
             if (colon == std::string::npos || colon + 1 == v.size())
                 return Fail(error, "--shot: expected FRAME:FILE, not '" + v + "'");
             ShotAt s;
             if (!ParseFrame("--shot", v.substr(0, colon), &s.frame, error)) return false;
             s.file = v.substr(colon + 1);
             o->shots.push_back(s);
             return true;
         }},
        {.name = "--record", .value = "FILE",
         .help = "write every frame, in the format the name ends in: .mp4 (H.264), .webm (VP9), .mkv (lossless FFV1), .png "
         "or .apng (animated PNG)",
         .apply = [](S v, Options* o, std::string* error) {
             if (!Named("--record", v, "a file name", error)) return false;
             o->record = v;
             return true;
         }},
        {.name = "--record-size", .value = "WxH",
         .help = "the recording's 4:3 size, even, 320x240 to 3840x2880 (default 1440x1080 for video, 640x480 for animated "
         "PNG)",
         .apply = [](S v, Options* o, std::string* error) {
             std::pair<int, int> size;
             if (!ParseRecordSize(v, &size, error)) return false;
             o->recordSize = size;
             return true;
         }},
        {.name = "--record-fast",
         .help = "encode as fast as the encoders go: WebM about 5 times as fast, files about 40 % larger",
         .apply = [](S, Options* o, std::string*) { return o->recordFast = true; }},
        {.name = "--cpu", .value = "MODEL", .inPage = true,
         .help = "8086, 80186, 80286, 80386 or 80486 (default)",
         .apply = [](S v, Options* o, std::string* error) {
             if (pc::ParseCpuModel(v.c_str(), &o->cpu)) return true;
             return Fail(error, "--cpu: unknown processor '" + v + "' (8086, 80186, 80286, 80386 or 80486)");
         }},
        {.name = "--heap", .value = "KB", .inPage = true,
         .help = "the program's heap, 1 to " + heap + " KB",
         .apply = [](S v, Options* o, std::string* error) {
             std::uint64_t kb = 0;
             if (!Count(v, kMaxHeapKb, "--heap: expected a size in KB from 1 to " + std::to_string(kMaxHeapKb), &kb,
                        error))
                 return false;
             o->heapKb = static_cast<std::uint32_t>(kb);
             return true;
         }},
        {.name = "--dir", .value = "DIR",
         .help = "the program's current directory, which must hold quenz.dat (default: the working directory when it "
         "holds quenz.dat, else the installed data)",
         .apply = [](S v, Options* o, std::string* error) {
             if (!Named("--dir", v, "a directory", error)) return false;
             o->dir = v;
             return true;
         }},
        {.name = "--stats", .repeatable = true, .inPage = true,
         .help = "on exit, print frames, wall time and speed on stderr",
         .apply = [](S, Options* o, std::string*) { return o->stats = true; }},
        {.name = "--scale", .value = "N",
         .help = "window size, 320N x 240N (1 to " + scale + ", default 3)",
         .apply = [](S v, Options* o, std::string* error) {
             std::uint64_t n = 0;
             if (!Count(v, kMaxScale, "--scale: expected a number from 1 to " + std::to_string(kMaxScale), &n, error))
                 return false;
             o->scale = static_cast<int>(n);
             o->scaleGiven = true;
             return true;
         }},
        {.name = "--fullscreen", .repeatable = true,
         .help = "start in full screen (Alt+Enter toggles)",
         .apply = [](S, Options* o, std::string*) { return o->fullscreen = true; }},
        {.name = "--inspect", .repeatable = true,
         .help = "open the inspector beside the window: the frame as the beam scanned it, both pages plane by plane, the DAC line by line, the beam's timeline and its device events, breaks on them and on a pixel's writes inside the frame",
         .apply = [](S, Options* o, std::string*) { return o->inspect = true; }},
        {.name = "--start", .value = "F", .inPage = true,
         .help = "open at display frame F (the frames before it run headless first; status 2 when the run ends before)",
         .apply = [](S v, Options* o, std::string* error) { return ParseFrame("--start", v, &o->start, error); }},
        {.name = "--paused", .repeatable = true, .inPage = true,
         .help = "open paused (" + std::string(kControlModifier) + "+P goes on)",
         .apply = [](S, Options* o, std::string*) { return o->paused = true; }},
        {.name = "--help", .repeatable = true, .inPage = true,
         .help = "", .apply = [](S, Options* o, std::string*) { return o->help = true; }},
        {.name = "--version", .repeatable = true, .inPage = true,
         .help = "", .apply = [](S, Options* o, std::string*) { return o->version = true; }},
    };
}

const OptionSpec* FindOption(const std::string& name)
{
    for (const OptionSpec& row : OptionTable())
        if (name == row.name) return &row;
    return nullptr;
}

// Checks across options, once all are read.
bool CheckTogether(const Options& o, const std::set<std::string>& given, std::string* error)
{
    if (o.terminal) {
        const char* other = o.headless                ? "--headless"
                            : given.count("--scale") ? "--scale"
                            : o.fullscreen            ? "--fullscreen"
                                                      : nullptr;
        if (other) return Fail(error, std::string("--terminal and ") + other + " contradict each other");
    }
    if (o.paused && o.headless) return Fail(error, "--paused and --headless contradict each other (nothing would go on)");
    if (o.frames && o.start >= *o.frames)
        return Fail(error, "--start: frame " + std::to_string(o.start) + " is never shown with --frames " +
                               std::to_string(*o.frames));
    if (o.inspect && (o.headless || o.terminal))
        return Fail(error, std::string("--inspect and ") + (o.headless ? "--headless" : "--terminal") +
                               " contradict each other (the inspector is a window)");
    std::set<std::uint64_t> shotFrames;
    for (const ShotAt& s : o.shots) {
        if (!shotFrames.insert(s.frame).second)
            return Fail(error, "--shot: two shots of frame " + std::to_string(s.frame));
    }
    if (o.recordSize && o.record.empty()) return Fail(error, "--record-size: there is no --record to size");
    if (o.recordFast && o.record.empty()) return Fail(error, "--record-fast: there is no --record to speed up");
    if (o.frames) {
        const std::uint64_t n = *o.frames;
        const std::string never = " is never shown with --frames " + std::to_string(n);
        for (const KeyAt& k : o.keys)
            if (k.frame >= n) return Fail(error, "--key: frame " + std::to_string(k.frame) + never);
        for (const ShotAt& s : o.shots)
            if (s.frame >= n) return Fail(error, "--shot: frame " + std::to_string(s.frame) + never);
    }
    return true;
}

// `text` after `head`, wrapped at kUsageWidth with the continuation lines under the
// text's first column; '\n' in `text` starts a new line.
std::string Wrap(std::string head, const std::string& text, std::size_t column)
{
    const std::string indent(column, ' ');
    if (head.size() < column) head.resize(column, ' ');
    else head += ' ';
    std::string result;
    std::string line = head;
    bool fresh = true;  // nothing on `line` yet but its head
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        const std::string word = text.substr(at, end - at);
        if (!word.empty()) {
            if (!fresh && line.size() + 1 + word.size() > kUsageWidth) {
                result += line + '\n';
                line = indent;
                fresh = true;
            }
            line += (fresh ? "" : " ") + word;
            fresh = false;
        }
        if (end < text.size() && text[end] == '\n') {
            result += line + '\n';
            line = indent;
            fresh = true;
        }
        at = end + 1;
    }
    return result + line + '\n';
}

}  // namespace

const std::vector<OptionSpec>& OptionTable()
{
    static const std::vector<OptionSpec> table = MakeTable();
    return table;
}

OptionSubset PageOptions()
{
    OptionSubset subset{{}, "in the web page"};
    for (const OptionSpec& row : OptionTable())
        if (row.inPage) subset.names.emplace_back(row.name);
    return subset;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error,
                  const OptionSubset* subset)
{
    Options o;
    std::vector<std::string> words;
    std::set<std::string> given;
    bool programOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (programOnly || arg.rfind("--", 0) != 0) {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            programOnly = true;
            continue;
        }
        const OptionSpec* row = FindOption(arg);
        if (!row) return Fail(error, "unknown option " + arg + " (see --help)");
        // Refused before its value, which may not even make sense there.
        if (subset && std::find(subset->names.begin(), subset->names.end(), arg) == subset->names.end()) {
            std::string taken;
            for (const std::string& name : subset->names) taken += (taken.empty() ? "" : ", ") + name;
            return Fail(error, arg + " is not available " + subset->where + " (only " + taken + ")");
        }
        // Options that hold one value may be given once: a second one is a slip.
        if (!given.insert(arg).second && !row->repeatable) return Fail(error, arg + " given twice");
        // Options that take a value read the next word, whatever it is.
        std::string value;
        if (row->value) {
            if (i + 1 >= args.size()) return Fail(error, arg + " needs a value");
            value = args[++i];
        }
        if (!row->apply(value, &o, error)) return false;
    }
    if (!CheckTogether(o, given, error)) return false;

    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) o.commandTail += ' ';
        o.commandTail += words[i];
    }
    o.programWords = std::move(words);
    *options = std::move(o);
    return true;
}

std::string UsageText()
{
    constexpr std::size_t kHelpColumn = 20;
    std::string options;
    const std::vector<OptionSpec>& table = OptionTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::string head = std::string("  ") + table[i].name + (table[i].value ? std::string(" ") + table[i].value : "");
        // Options without words of their own share a line: "--help, --version".
        while (table[i].help.empty() && i + 1 < table.size() && table[i + 1].help.empty())
            head += std::string(", ") + table[++i].name;
        options += table[i].help.empty() ? head + '\n' : Wrap(head, table[i].help, kHelpColumn);
    }
    return "Usage: quenz [host options] [program words]\n"
           "Runs the presentation on its own model of the PC. Words that do not begin\n"
           "with -- (and all words after a lone --) go to the program, such as /d and /m.\n"
           "\n"
           "Host options:\n" +
           options +
           "\n"
           "Controls in the window and the terminal (in the web page Alt, not Ctrl); keys\n"
           "with Ctrl never reach the program. Going back runs the machine again from\n"
           "power-on with every key of the run: those after the frame come again as it\n"
           "plays on, until a key typed meanwhile starts a new timeline. A step or go-to\n"
           "past the end stays on the last frame and says so; --start past it ends with\n"
           "status 2. Frame numbers are digits, at most " + std::to_string(kMaxFrame) + ".\n" +
           ControlKeysHelp(kControlModifier, 2) +
           "  Ctrl+I    open or close the inspector (the window; Alt+I in the web page)\n"
           "  Esc       stop a long seek: the frame on show stays\n"
           "The window's title (the terminal's last line, the page's bar) shows the frame,\n"
           "pause, slow motion and whether recorded keys are being replayed.\n"
           "\n"
           "Exit status: the program's exit code as DOS keeps it; 2 for a host error (also\n"
           "a shot that was never taken, or output that could not be written); 124 when\n"
           "--frames stopped the program; 130/143/129 on SIGINT/SIGTERM/SIGHUP.\n";
}

}  // namespace host
