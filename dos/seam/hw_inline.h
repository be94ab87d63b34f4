// The services that are one instruction or one memory access on a real PC: port
// instructions, the A000h and B800h windows through flat real mode (data addresses are
// 32-bit offsets from the program's segment, with a 4 GB limit), the interrupt flag.
// The rest are in dos/hw.cpp.
#pragma once

#include <cstdint>

namespace hw {

// Segment A000h and B800h as the program's data addresses (set by the start-up).
extern volatile std::uint8_t* videoWindow;
extern volatile std::uint8_t* textWindow;

}  // namespace hw

// The services dos/hw.cpp defines, as they are called: without the site, which an empty
// argument would still pass on the stack.
namespace hw::bare {
void MoveToVideo(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit);
void FillVideo(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit);
void PokeVideoColumns(const VideoColumn* columns, std::uint16_t n, std::uint16_t stride, const std::uint8_t* values,
                      bool whereZero);
void BiosSetMode(std::uint8_t mode);
}  // namespace hw::bare

inline void hw::MoveToVideo(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit, Site)
{
    bare::MoveToVideo(offset, src, count, unit);
}
inline void hw::FillVideo(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit, Site)
{
    bare::FillVideo(offset, value, count, unit);
}
inline void hw::PokeVideoColumns(const VideoColumn* columns, std::uint16_t n, std::uint16_t stride,
                                 const std::uint8_t* values, bool whereZero, Site)
{
    bare::PokeVideoColumns(columns, n, stride, values, whereZero);
}
inline void hw::BiosSetMode(std::uint8_t mode, Site) { bare::BiosSetMode(mode); }

inline std::uint8_t hw::In8(std::uint16_t port)
{
    std::uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port) : "memory");
    return v;
}
inline void hw::Out8(std::uint16_t port, std::uint8_t value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
inline void hw::Out16(std::uint16_t port, std::uint16_t value)
{
    asm volatile("outw %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
inline void hw::OutIndexed(std::uint16_t port, std::uint8_t index, std::uint8_t data)
{
    Out16(port, static_cast<std::uint16_t>(index | (data << 8)));
}
inline void hw::WaitInputStatus(std::uint8_t mask, std::uint8_t want)
{
    while ((In8(InputStatus1) & mask) != want) {
    }
}

inline std::uint8_t hw::PeekVideo(std::uint16_t offset) { return videoWindow[offset]; }
inline void hw::PokeVideo(std::uint16_t offset, std::uint8_t value, Site) { videoWindow[offset] = value; }
inline void hw::PokeVideo16(std::uint16_t offset, std::uint16_t value, Site)
{
    *reinterpret_cast<volatile std::uint16_t*>(videoWindow + offset) = value;
}
inline void hw::PokeVideo32(std::uint16_t offset, std::uint32_t value, Site)
{
    *reinterpret_cast<volatile std::uint32_t*>(videoWindow + offset) = value;
}

inline std::uint8_t hw::PeekText(std::uint16_t offset) { return textWindow[offset]; }
inline void hw::PokeText(std::uint16_t offset, std::uint8_t value, Site) { textWindow[offset] = value; }

inline void hw::Cli() { asm volatile("cli" : : : "memory"); }
inline void hw::Sti() { asm volatile("sti" : : : "memory"); }
// The variable spun on is volatile and changed by an interrupt: nothing to do but let
// the compiler read it again.
inline void hw::Pause() { asm volatile("" : : : "memory"); }

// Both values are taken relative to the pointer just before the push, which thus reads 0.
inline std::uint16_t hw::StackPointer() { return 0; }
inline std::uint16_t hw::PushPopStackPointer()
{
    std::uint16_t before, pushed;
    asm volatile("movw %%sp, %0\n\tpushw %%sp\n\tpopw %1" : "=&r"(before), "=r"(pushed));
    return static_cast<std::uint16_t>(pushed - before);
}
