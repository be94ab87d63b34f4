// The PC hardware services on a real PC under DOS: port instructions, the A000h and
// B800h windows through flat real mode (data addresses are 32-bit offsets from the
// program's segment, with a 4 GB limit), the vector table, and the BIOS and DOS
// interrupts. The same names and meanings as the model's services.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"
#include "video/ports.h"

namespace hw {

// What the processor pushed on entry to a handler; a handler may change it.
struct InterruptFrame {
    std::uint16_t ip;
    std::uint16_t cs;
    std::uint16_t flags;
};

using HandlerFn = void (*)(void* context, InterruptFrame& frame);

// A vector: either a handler of the program (installed through an entry stub of the
// start-up code) or a far address found in the table.
struct Vector {
    HandlerFn fn = nullptr;
    void* context = nullptr;
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
};

enum class Probe : std::uint8_t { Xadd, MovFromCr0, Smsw, ShlImmediate };

inline std::uint8_t In8(std::uint16_t port)
{
    std::uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port) : "memory");
    return v;
}
inline void Out8(std::uint16_t port, std::uint8_t value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
// An index/data pair in one write: index in the low byte, data in the high byte.
inline void Out16(std::uint16_t port, std::uint16_t value)
{
    asm volatile("outw %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
inline void OutIndexed(std::uint16_t port, std::uint8_t index, std::uint8_t data)
{
    Out16(port, static_cast<std::uint16_t>(index | (data << 8)));
}

// Reads Input Status #1 until the bits of `mask` read `want`: a polling loop of In8.
inline void WaitInputStatus(std::uint8_t mask, std::uint8_t want)
{
    while ((In8(InputStatus1) & mask) != want) {
    }
}

// Segment A000h and B800h as the program's data addresses (set by the start-up).
extern volatile std::uint8_t* videoWindow;
extern volatile std::uint8_t* textWindow;

inline std::uint8_t PeekVideo(std::uint16_t offset) { return videoWindow[offset]; }
inline void PokeVideo(std::uint16_t offset, std::uint8_t value) { videoWindow[offset] = value; }
inline void PokeVideo16(std::uint16_t offset, std::uint16_t value)
{
    *reinterpret_cast<volatile std::uint16_t*>(videoWindow + offset) = value;
}
inline void PokeVideo32(std::uint16_t offset, std::uint32_t value)
{
    *reinterpret_cast<volatile std::uint32_t*>(videoWindow + offset) = value;
}
void MoveToVideo(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit);
void FillVideo(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit);

// A run of columns as a Mode X rasteriser draws them. For each column: Cli, its plane
// selected for writes and reads (OutIndexed to the Map Mask and the Read Map Select),
// Sti; then its count bytes from values on, byte k to offset + k * stride as a
// PokeVideo, where whereZero reads each first (a PeekVideo) and writes only a 0.
struct VideoColumn {
    std::uint16_t offset;
    std::uint8_t plane;
    std::uint8_t count;
};
void PokeVideoColumns(const VideoColumn* columns, std::uint16_t n, std::uint16_t stride, const std::uint8_t* values,
                      bool whereZero);

inline std::uint8_t PeekText(std::uint16_t offset) { return textWindow[offset]; }
inline void PokeText(std::uint16_t offset, std::uint8_t value) { textWindow[offset] = value; }

inline void Cli() { asm volatile("cli" : : : "memory"); }
inline void Sti() { asm volatile("sti" : : : "memory"); }
// A spin-wait step: the variable spun on is volatile and changed by an interrupt.
inline void Pause() { asm volatile("" : : : "memory"); }

// Vectors: through DOS (INT 21h 35h/25h) or directly in the table at 0000:0000.
Vector DosGetIntVec(std::uint8_t n);
void DosSetIntVec(std::uint8_t n, Vector v);
Vector VectorTableRead(std::uint8_t n);
void VectorTableWrite(std::uint8_t n, Vector v);
// Calls a handler found in the table as the processor would: flags pushed, far call.
void CallAsInterrupt(const Vector& v);

// The stack-pointer test, with both values taken relative to the pointer just before
// the push: PUSH SP gives 0 where it stores the pointer as it was, -2 on an 8086.
inline std::uint16_t StackPointer() { return 0; }
inline std::uint16_t PushPopStackPointer()
{
    std::uint16_t before, pushed;
    asm volatile("movw %%sp, %0\n\tpushw %%sp\n\tpopw %1" : "=&r"(before), "=r"(pushed));
    return static_cast<std::uint16_t>(pushed - before);
}
void ExecuteProbe(Probe probe);

void BiosSetMode(std::uint8_t mode);
bool BiosDisplayCombination(std::uint8_t* active);
bool BiosKeyWaiting(std::uint16_t* key);
std::uint16_t BiosReadKey();

}  // namespace hw
