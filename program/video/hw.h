// The PC hardware services: every port, video-memory, interrupt, BIOS and DOS access
// the program makes goes through here, to the machine the run time runs it on.
#pragma once

#if defined(QUENZ_DOS)
#include "dos/hw.h"
#else

#include <cstdint>

#include "pc/machine.h"
#include "runtime/runtime.h"
#include "video/ports.h"

namespace hw {

using pc::InterruptFrame;
using pc::Probe;
using pc::Vector;

inline pc::Machine& M() { return *rt::currentMachine; }

inline std::uint8_t In8(std::uint16_t port) { return M().In8(port); }
inline void Out8(std::uint16_t port, std::uint8_t value) { M().Out8(port, value); }
// An index/data pair in one write: index in the low byte, data in the high byte.
inline void Out16(std::uint16_t port, std::uint16_t value) { M().Out16(port, value); }
inline void OutIndexed(std::uint16_t port, std::uint8_t index, std::uint8_t data)
{
    M().Out16(port, static_cast<std::uint16_t>(index | (data << 8)));
}

// Reads Input Status #1 until the bits of `mask` read `want`: a polling loop of In8.
inline void WaitInputStatus(std::uint8_t mask, std::uint8_t want) { M().WaitInputStatus1(mask, want); }

// Segment A000h.
inline std::uint8_t PeekVideo(std::uint16_t offset) { return M().ReadWindow8(offset); }
inline void PokeVideo(std::uint16_t offset, std::uint8_t value) { M().WriteWindow8(offset, value); }
inline void PokeVideo16(std::uint16_t offset, std::uint16_t value) { M().WriteWindow16(offset, value); }
inline void PokeVideo32(std::uint16_t offset, std::uint32_t value) { M().WriteWindow32(offset, value); }
inline void MoveToVideo(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit)
{
    M().CopyToWindow(offset, src, count, unit);
}
inline void FillVideo(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit)
{
    M().FillWindow(offset, value, count, unit);
}

// A run of columns as a Mode X rasteriser draws them. For each column: Cli, its plane
// selected for writes and reads (OutIndexed to the Map Mask and the Read Map Select),
// Sti; then its count bytes from values on, byte k to offset + k * stride as a
// PokeVideo, where whereZero reads each first (a PeekVideo) and writes only a 0.
using VideoColumn = pc::WindowColumn;
inline void PokeVideoColumns(const VideoColumn* columns, std::uint16_t n, std::uint16_t stride,
                             const std::uint8_t* values, bool whereZero)
{
    M().WriteWindowColumns(columns, n, stride, values, whereZero);
}

// Segment B800h.
inline std::uint8_t PeekText(std::uint16_t offset) { return M().ReadText8(offset); }
inline void PokeText(std::uint16_t offset, std::uint8_t value) { M().WriteText8(offset, value); }

// Interrupt flag and spin-waits.
inline void Cli() { M().Cli(); }
inline void Sti() { M().Sti(); }
inline void Pause() { M().Pause(); }

// Vectors: through DOS (INT 21h 35h/25h) or directly in the table at 0000:0000.
inline Vector DosGetIntVec(std::uint8_t n) { return M().DosGetVector(n); }
inline void DosSetIntVec(std::uint8_t n, Vector v) { M().DosSetVector(n, v); }
inline Vector VectorTableRead(std::uint8_t n) { return M().GetVector(n); }
inline void VectorTableWrite(std::uint8_t n, Vector v) { M().SetVector(n, v); }
inline void CallAsInterrupt(Vector v) { M().CallAsInterrupt(v); }

// Processor.
inline std::uint16_t StackPointer() { return M().StackPointer(); }
inline std::uint16_t PushPopStackPointer() { return M().PushStackPointer(); }
inline void ExecuteProbe(Probe probe) { M().ExecuteProbe(probe); }

// BIOS.
inline void BiosSetMode(std::uint8_t mode) { M().BiosSetMode(mode); }
// INT 10h AX=1A00h: the active display's code; false where the BIOS does not know it.
inline bool BiosDisplayCombination(std::uint8_t* active) { return M().BiosDisplayCombination(active); }
inline bool BiosKeyWaiting(std::uint16_t* key) { return M().BiosKeyStatus(key); }
inline std::uint16_t BiosReadKey() { return M().BiosReadKey(); }

}  // namespace hw

#endif  // QUENZ_DOS
