// Keys as the BIOS keyboard buffer holds them (scan code high, character low), by the
// names the command line uses and by the keys a window front end sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// "space", "enter", "esc", "a".."z" ("A".."Z" shifted), "0".."9", "f1".."f12", "up",
// "down", "left", "right", "backspace", "tab"; longer names in any case. Nothing for an
// unknown name.
std::optional<std::uint16_t> KeyByName(std::string_view name);

// The name KeyByName takes for `key`, in the shortest form; nothing for a key without one.
std::optional<std::string> KeyName(std::uint16_t key);

// A letter key with the character it types (upper case when shifted).
std::optional<std::uint16_t> LetterKey(char letter, bool shifted);
// The digit keys of the main block.
std::optional<std::uint16_t> DigitKey(char digit);
// F1..F12.
std::optional<std::uint16_t> FunctionKey(int n);

// The names KeyByName accepts, for the help text.
inline constexpr const char* kKeyNames = "space enter esc a-z 0-9 f1-f12 up down left right backspace tab";

}  // namespace host
