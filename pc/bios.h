// The BIOS and DOS services the program uses, on top of the devices: video (mode set,
// teletype, cursor, display combination), keyboard (functions 00h and 01h over the
// 15-key buffer, which pass over the keys only 10h and 11h give), the
// timer handler on vector 8 (time of day, EOI) and DOS get/set vector.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// Keyboard words as the BIOS stores them: scan code high, character low.
inline constexpr std::uint16_t kKeyEsc = 0x011B;
inline constexpr std::uint16_t kKeyEnter = 0x1C0D;
inline constexpr std::uint16_t kKeySpace = 0x3920;
inline constexpr std::uint16_t kKeyF1 = 0x3B00;
inline constexpr std::uint16_t kKeyUpGrey = 0x48E0;
inline constexpr std::uint16_t kKeyLeftGrey = 0x4BE0;
inline constexpr std::uint16_t kKeyRightGrey = 0x4DE0;
inline constexpr std::uint16_t kKeyDownGrey = 0x50E0;

// INT 10h AX=1A00h: the active display's code as a VGA BIOS reports it (08h: a VGA with
// a colour display; 07h with a monochrome one; 02h CGA, 04h EGA, ...).
inline constexpr std::uint8_t kDisplayVgaColour = 0x08;
// A BIOS older than the VGA's does not know the call and leaves AL as it was.
inline constexpr std::uint8_t kDisplayCallUnknown = 0x00;

inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;  // 1,573,040 ticks, then midnight

// The keyboard ring of the BIOS data area: 16 words, full at 15 keys.
struct KeyBuffer {
    std::array<std::uint16_t, 16> ring{};
    std::uint8_t head = 0;
    std::uint8_t tail = 0;
    std::uint64_t dropped = 0;  // keys lost to a full buffer

    bool Empty() const { return head == tail; }
    bool Full() const { return (tail + 1) % ring.size() == head; }
    int Count() const { return (tail + static_cast<int>(ring.size()) - head) % static_cast<int>(ring.size()); }
    bool Push(std::uint16_t key);
    std::uint16_t Peek() const { return ring[head]; }
    std::uint16_t Pop();
};

struct Bios {
    KeyBuffer keys;
    std::uint32_t timeOfDay = 0;      // 0040:006C
    std::uint8_t midnightFlag = 0;    // 0040:0070
    std::uint8_t videoMode = 3;       // 0040:0049
    std::uint8_t cursorRow = 0;       // 0040:0050, page 0
    std::uint8_t cursorCol = 0;
    std::uint16_t cursorShape = 0x0607;  // 0040:0060
    std::uint8_t activeDisplay = kDisplayVgaColour;  // what 1A00h reports; tests change it
    std::uint64_t timerHandlerCalls = 0;
};

// Enhanced keys stored with E0h as character come out of the standard functions
// with 00h (function 00h/01h translation).
constexpr std::uint16_t StandardKey(std::uint16_t key)
{
    return (key & 0xFF) == 0xE0 ? static_cast<std::uint16_t>(key & 0xFF00) : key;
}

// Keys only the enhanced functions 10h/11h hand out, which 00h and 01h take out of the
// buffer and pass over: scan codes above 84h (F11 85h, F12 86h and their shifted forms,
// Ctrl with the grey keys).
constexpr bool EnhancedOnly(std::uint16_t key)
{
    return (key >> 8) > 0x84;
}

}  // namespace pc
