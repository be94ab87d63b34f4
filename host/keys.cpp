// BIOS keyboard words: set-1 scan codes of the US layout with the character the key
// types; grey cursor keys are stored with E0h as character, as an enhanced keyboard
// leaves them in the buffer.
#include "host/keys.h"

#include <array>
#include <cctype>
#include <string>

#include "pc/bios.h"

namespace host {

namespace {

constexpr std::uint16_t Word(std::uint8_t scan, std::uint8_t ch)
{
    return static_cast<std::uint16_t>(scan << 8 | ch);
}

// Set-1 scan codes of the letters a..z.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

constexpr std::uint8_t kScanDigit1 = 0x02;  // 1..9 follow, then 0
constexpr std::uint8_t kScanDigit0 = 0x0B;
constexpr std::uint8_t kScanF1 = 0x3B;      // F1..F10 are consecutive
constexpr std::uint8_t kScanF11 = 0x85;
constexpr std::uint8_t kScanF12 = 0x86;
constexpr std::uint16_t kKeyBackspace = 0x0E08;
constexpr std::uint16_t kKeyTab = 0x0F09;

struct NamedKey {
    const char* name;
    std::uint16_t key;
};

constexpr NamedKey kNamedKeys[] = {
    {"space", pc::kKeySpace},       {"enter", pc::kKeyEnter},     {"esc", pc::kKeyEsc},
    {"up", pc::kKeyUpGrey},         {"down", pc::kKeyDownGrey},   {"left", pc::kKeyLeftGrey},
    {"right", pc::kKeyRightGrey},   {"backspace", kKeyBackspace}, {"tab", kKeyTab},
};

}  // namespace

std::optional<std::uint16_t> LetterKey(char letter, bool shifted)
{
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (lower < 'a' || lower > 'z') return std::nullopt;
    const char typed = shifted ? static_cast<char>(lower - 'a' + 'A') : lower;
    return Word(kLetterScan[static_cast<std::size_t>(lower - 'a')], static_cast<std::uint8_t>(typed));
}

std::optional<std::uint16_t> DigitKey(char digit)
{
    if (digit < '0' || digit > '9') return std::nullopt;
    const std::uint8_t scan = digit == '0' ? kScanDigit0 : static_cast<std::uint8_t>(kScanDigit1 + (digit - '1'));
    return Word(scan, static_cast<std::uint8_t>(digit));
}

std::optional<std::uint16_t> FunctionKey(int n)
{
    if (n >= 1 && n <= 10) return Word(static_cast<std::uint8_t>(kScanF1 + n - 1), 0);
    if (n == 11) return Word(kScanF11, 0);
    if (n == 12) return Word(kScanF12, 0);
    return std::nullopt;
}

std::optional<std::uint16_t> KeyByName(std::string_view name)
{
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') return LetterKey(c, false);
        if (c >= 'A' && c <= 'Z') return LetterKey(c, true);
        return DigitKey(c);
    }
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const NamedKey& k : kNamedKeys)
        if (lower == k.name) return k.key;
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < lower.size(); ++i) {
            if (lower[i] < '0' || lower[i] > '9') return std::nullopt;
            n = n * 10 + (lower[i] - '0');
        }
        if (lower[1] == '0') return std::nullopt;  // "f01"
        return FunctionKey(n);
    }
    return std::nullopt;
}

std::optional<std::string> KeyName(std::uint16_t key)
{
    for (const NamedKey& k : kNamedKeys)
        if (key == k.key) return std::string(k.name);
    const auto typed = static_cast<char>(key & 0xFF);
    if ((typed >= 'a' && typed <= 'z') || (typed >= 'A' && typed <= 'Z') || (typed >= '0' && typed <= '9'))
        if (KeyByName(std::string_view(&typed, 1)) == key) return std::string(1, typed);
    // Spelled out: GCC 12 warns falsely at -O3 on "f" + std::to_string(n).
    static constexpr const char* kFunctionNames[] = {"f1", "f2", "f3", "f4", "f5", "f6",
                                                     "f7", "f8", "f9", "f10", "f11", "f12"};
    for (int n = 1; n <= 12; ++n)
        if (FunctionKey(n) == key) return std::string(kFunctionNames[n - 1]);
    return std::nullopt;
}

}  // namespace host
