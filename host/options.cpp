// Host option parsing: every value is checked here, before anything runs, so a run
// never starts on a command line it would trip over later.
#include "host/options.h"

#include <algorithm>
#include <set>

#include "host/keys.h"

namespace host {

namespace {

constexpr std::size_t kUsageWidth = 80;

// A decimal number without sign or spaces, at most `max`.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value)
{
    if (text.empty() || text.size() > 20) return false;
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

bool Fail(std::string* error, const std::string& text)
{
    *error = "quenz: " + text;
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

}  // namespace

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
        // Options that take a value read the next word, whatever it is.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) return Fail(error, arg + " needs a value");
            *out = args[++i];
            return true;
        };
        // Options that hold one value may be given once: a second one is a slip.
        auto once = [&] {
            if (given.insert(arg).second) return true;
            return Fail(error, arg + " given twice");
        };
        // A name that looks like the next option means the name was left out.
        auto named = [&](const std::string& v, const char* what) {
            if (v.empty()) return Fail(error, arg + ": expected " + what);
            if (v.rfind("--", 0) == 0)
                return Fail(error, arg + ": expected " + what + ", not the option " + v + " (write ./" + v +
                                       " for such a name)");
            return true;
        };
        std::string v;
        if (arg == "--headless") {
            o.headless = true;
        } else if (arg == "--terminal") {
            o.terminal = true;
        } else if (arg == "--stats") {
            o.stats = true;
        } else if (arg == "--fullscreen") {
            o.fullscreen = true;
        } else if (arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--frames") {
            if (!once() || !value(&v)) return false;
            std::uint64_t n = 0;
            if (!ParseNumber(v, kMaxFrame, &n) || n == 0)
                return Fail(error, "--frames: expected a number of frames from 1 to " + std::to_string(kMaxFrame) +
                                       ", not '" + v + "'");
            o.frames = n;
        } else if (arg == "--key") {
            if (!value(&v)) return false;
            const std::size_t colon = v.find(':');
            KeyAt k;
            if (!ParseFrame("--key", v.substr(0, colon), &k.frame, error)) return false;
            const std::string name = colon == std::string::npos ? "space" : v.substr(colon + 1);
            const auto key = KeyByName(name);
            if (!key)
                return Fail(error, "--key: unknown key name '" + name + "' (known: " + kKeyNames + ")");
            k.key = *key;
            o.keys.push_back(k);
        } else if (arg == "--shot") {
            if (!value(&v)) return false;
            const std::size_t colon = v.find(':');
            if (colon == std::string::npos || colon + 1 == v.size())
                return Fail(error, "--shot: expected FRAME:FILE, not '" + v + "'");
            ShotAt s;
            if (!ParseFrame("--shot", v.substr(0, colon), &s.frame, error)) return false;
            s.file = v.substr(colon + 1);
            o.shots.push_back(s);
        } else if (arg == "--record") {
            if (!once() || !value(&v) || !named(v, "a file name")) return false;
            o.record = v;
        } else if (arg == "--record-size") {
            if (!once() || !value(&v)) return false;
            std::pair<int, int> size;
            if (!ParseRecordSize(v, &size, error)) return false;
            o.recordSize = size;
        } else if (arg == "--cpu") {
            if (!once() || !value(&v)) return false;
            if (!pc::ParseCpuModel(v.c_str(), &o.cpu))
                return Fail(error, "--cpu: unknown processor '" + v + "' (8086, 80186, 80286, 80386 or 80486)");
        } else if (arg == "--heap") {
            if (!once() || !value(&v)) return false;
            std::uint64_t kb = 0;
            if (!ParseNumber(v, kMaxHeapKb, &kb) || kb == 0)
                return Fail(error, "--heap: expected a size in KB from 1 to " + std::to_string(kMaxHeapKb) + ", not '" +
                                       v + "'");
            o.heapKb = static_cast<std::uint32_t>(kb);
        } else if (arg == "--dir") {
            if (!once() || !value(&v) || !named(v, "a directory")) return false;
            o.dir = v;
        } else if (arg == "--scale") {
            if (!once() || !value(&v)) return false;
            std::uint64_t n = 0;
            if (!ParseNumber(v, kMaxScale, &n) || n == 0)
                return Fail(error, "--scale: expected a number from 1 to " + std::to_string(kMaxScale) + ", not '" + v + "'");
            o.scale = static_cast<int>(n);
        } else {
            return Fail(error, "unknown option " + arg + " (see --help)");
        }
        if (subset && std::find(subset->names.begin(), subset->names.end(), arg) == subset->names.end()) {
            std::string taken;
            for (const std::string& name : subset->names) taken += (taken.empty() ? "" : ", ") + name;
            return Fail(error, arg + " is not available " + subset->where + " (only " + taken + ")");
        }
    }

    // Checks across options.
    if (o.terminal) {
        const char* other = o.headless                ? "--headless"
                            : given.count("--scale") ? "--scale"
                            : o.fullscreen            ? "--fullscreen"
                                                      : nullptr;
        if (other) return Fail(error, std::string("--terminal and ") + other + " contradict each other");
    }
    std::set<std::uint64_t> shotFrames;
    for (const ShotAt& s : o.shots) {
        if (!shotFrames.insert(s.frame).second)
            return Fail(error, "--shot: two shots of frame " + std::to_string(s.frame));
    }
    if (o.recordSize && o.record.empty()) return Fail(error, "--record-size: there is no --record to size");
    if (o.frames) {
        const std::uint64_t n = *o.frames;
        for (const KeyAt& k : o.keys)
            if (k.frame >= n)
                return Fail(error, "--key: frame " + std::to_string(k.frame) + " is never shown with --frames " +
                                       std::to_string(n));
        for (const ShotAt& s : o.shots)
            if (s.frame >= n)
                return Fail(error, "--shot: frame " + std::to_string(s.frame) + " is never shown with --frames " +
                                       std::to_string(n));
    }

    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) o.commandTail += ' ';
        o.commandTail += words[i];
    }
    *options = std::move(o);
    return true;
}

std::string UsageText()
{
    // The key names wrapped under their option.
    const std::string indent(20, ' ');
    std::string keys;
    std::string line = indent + "NAME (default space):";
    const std::string names = kKeyNames;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find(' ', at), names.size());
        const std::string word = names.substr(at, end - at);
        if (line.size() + 1 + word.size() > kUsageWidth) {
            keys += line + '\n';
            line = indent.substr(1);
        }
        line += ' ' + word;
        at = end + 1;
    }
    keys += line;
    return "Usage: quenz [host options] [program words]\n"
           "Runs the presentation on its own model of the PC. Words that do not begin\n"
           "with -- (and all words after a lone --) go to the program, such as /d and /m.\n"
           "\n"
           "Host options:\n"
           "  --headless        no window; the machine runs as fast as it can\n"
           "  --terminal        show it in the terminal that standard output is, in colour\n"
           "                    half blocks, the text screen as characters (24-bit colour\n"
           "                    when COLORTERM says truecolor or 24bit, else 256 colours)\n"
           "  --frames N        switch the machine off as display frame N begins (124)\n"
           "  --key F[:NAME]    a key enters the keyboard buffer as frame F begins;\n" +
           keys +
           "\n"
           "  --shot F:FILE     write display frame F as a PNG\n"
           "  --record FILE     write every frame, in the format the name ends in: .mp4\n"
           "                    (H.264), .webm (VP9), .mkv (lossless FFV1), .png or .apng\n"
           "                    (animated PNG)\n"
           "  --record-size WxH the recording's 4:3 size, even, 320x240 to 3840x2880\n"
           "                    (default 1440x1080 for video, 640x480 for animated PNG)\n"
           "  --cpu MODEL       8086, 80186, 80286, 80386 or 80486 (default)\n"
           "  --heap KB         the program's heap, 1 to 640 KB\n"
           "  --dir DIR         the program's current directory (default: the working\n"
           "                    directory when it holds quenz.dat, else the installed data)\n"
           "  --stats           on exit, print frames, wall time and speed on stderr\n"
           "  --scale N         window size, 320N x 240N (1 to 8, default 3)\n"
           "  --fullscreen      start in full screen (Alt+Enter toggles)\n"
           "  --help, --version\n"
           "\n"
           "Exit status: the program's exit code as DOS keeps it; 2 for a host error;\n"
           "124 when --frames stopped the program; 130/143/129 on SIGINT/SIGTERM/SIGHUP.\n";
}

}  // namespace host
