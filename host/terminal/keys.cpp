// Terminal key sequences. A CSI sequence is ESC [ parameters final; the Linux console
// sends F1-F5 as ESC [ [ A-E. Enter arrives as CR (the terminal's CR-to-NL mapping is
// off in raw mode), or as LF from Ctrl+J.
#include "host/terminal/keys.h"

#include <optional>

#include "host/keys.h"
#include "host/transport.h"

namespace host::terminal {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kDelete = '\x7f';

void Push(std::optional<std::uint16_t> key, std::vector<std::uint16_t>* keys)
{
    if (key) keys->push_back(*key);
}

std::optional<std::uint16_t> Arrow(char final)
{
    switch (final) {
    case 'A': return KeyByName("up");
    case 'B': return KeyByName("down");
    case 'C': return KeyByName("right");
    case 'D': return KeyByName("left");
    default: return std::nullopt;
    }
}

// ESC O x and ESC [ ... x for x in P..S: F1..F4.
std::optional<std::uint16_t> PfKey(char final)
{
    if (final >= 'P' && final <= 'S') return FunctionKey(final - 'P' + 1);
    return std::nullopt;
}

// ESC [ n ~: the VT220 numbering, with its gaps at 16 and 22.
std::optional<std::uint16_t> TildeKey(int n)
{
    if (n >= 11 && n <= 15) return FunctionKey(n - 10);
    if (n >= 17 && n <= 21) return FunctionKey(n - 11);
    if (n == 23 || n == 24) return FunctionKey(n - 12);
    return std::nullopt;
}

std::optional<std::uint16_t> PlainKey(char c)
{
    if (c >= 'a' && c <= 'z') return LetterKey(c, false);
    if (c >= 'A' && c <= 'Z') return LetterKey(c, true);
    if (c >= '0' && c <= '9') return DigitKey(c);
    switch (c) {
    case ' ': return KeyByName("space");
    case '\r':
    case '\n': return KeyByName("enter");
    case '\t': return KeyByName("tab");
    case '\b':
    case kDelete: return KeyByName("backspace");
    case kEsc: return KeyByName("esc");
    default: return std::nullopt;
    }
}

// The key a CSI sequence's final byte names, given its first parameter.
void CsiKey(char final, int first, std::vector<std::uint16_t>* keys)
{
    if (final == '~') Push(TildeKey(first), keys);
    else if (Arrow(final)) Push(Arrow(final), keys);
    else Push(PfKey(final), keys);
}

bool ParameterByte(char c)
{
    return c >= 0x30 && c <= 0x3F;
}

bool IntermediateByte(char c)
{
    return c >= 0x20 && c <= 0x2F;
}

}  // namespace

bool KeyDecoder::Csi::Take(char c)
{
    if (!intermediate && ParameterByte(c)) {
        const bool digit = c >= '0' && c <= '9';
        if (c == '?' && !started) question = true;
        else if (c == ';') ++index;
        else if (!digit) inFirst = false;
        else if (index == 0 && inFirst && first < 10000) first = first * 10 + (c - '0');
        else if (index == 1 && second < 10) second = second * 10 + (c - '0');
        if (index > 0) inFirst = false;
        started = true;
        return true;
    }
    if (IntermediateByte(c)) {
        intermediate = c;
        return true;
    }
    return false;
}

// A key, or the answer to the question on synchronised updates: ESC [ ? 2026 ; N $ y,
// where N 1 or 2 (set or reset) and 3 (always set) say the terminal has them.
void KeyDecoder::Final(char final, const Csi& csi, std::vector<std::uint16_t>* keys)
{
    constexpr int kSyncMode = 2026;
    if (csi.question) {
        if (final == 'y' && csi.intermediate == '$' && csi.first == kSyncMode && csi.index == 1)
            syncUpdates_ = csi.second >= 1 && csi.second <= 3;
        return;
    }
    CsiKey(final, csi.first, keys);
}

// Decodes the escape sequence at `at`; the bytes it takes, or 0 when it is cut off. A
// CSI sequence cut off after kLongestSequence bytes is taken up to there and goes on
// in the next call, as the rest comes.
std::size_t KeyDecoder::Sequence(std::string_view s, std::size_t at, std::vector<std::uint16_t>* keys)
{
    const std::size_t left = s.size() - at;
    if (left < 2) return 0;
    const char kind = s[at + 1];
    if (kind == 'O') {
        if (left < 3) return 0;
        const char final = s[at + 2];
        Push(final == 'M' ? KeyByName("enter") : Arrow(final) ? Arrow(final) : PfKey(final), keys);
        return 3;
    }
    if (kind != '[') {
        // Alt with a key, or Esc typed before another key: Esc, then the rest as it is.
        Push(KeyByName("esc"), keys);
        return 1;
    }
    if (left < 3) return 0;
    if (s[at + 2] == '[') {
        if (left < 4) return 0;
        const char final = s[at + 3];
        if (final >= 'A' && final <= 'E') Push(FunctionKey(final - 'A' + 1), keys);
        return 4;
    }
    Csi state;
    std::size_t end = at + 2;
    while (end < s.size() && state.Take(s[end])) ++end;
    if (end < s.size()) {
        Final(s[end], state, keys);
        return end + 1 - at;
    }
    if (end - at < kLongestSequence) return 0;
    csi_ = state;
    inCsi_ = true;
    return end - at;
}

void KeyDecoder::FeedCsi(char c, std::vector<std::uint16_t>* keys)
{
    if (csi_.Take(c)) return;
    Final(c, csi_, keys);
    inCsi_ = false;
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<std::uint16_t>* keys)
{
    while (inCsi_ && !bytes.empty()) {
        FeedCsi(bytes.front(), keys);
        bytes.remove_prefix(1);
    }
    held_.append(bytes);
    const std::string_view s = held_;
    std::size_t at = 0;
    while (at < s.size()) {
        if (s[at] == kEsc) {
            const std::size_t taken = Sequence(s, at, keys);
            if (taken == 0) break;
            at += taken;
            continue;
        }
        // Ctrl with a letter of the viewer's controls is the host's, never a key.
        const char c = s[at];
        const auto control = c >= 1 && c <= 26 ? ControlForLetter(static_cast<char>('a' + c - 1)) : std::nullopt;
        if (control) controls_.push_back(*control);
        else Push(PlainKey(c), keys);
        ++at;
    }
    held_.erase(0, at);
}

void KeyDecoder::Expire(std::vector<std::uint16_t>* keys)
{
    if (held_ == std::string(1, kEsc)) Push(KeyByName("esc"), keys);
    held_.clear();
    inCsi_ = false;
}

}  // namespace host::terminal
