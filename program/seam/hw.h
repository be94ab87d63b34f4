// The PC hardware services: every port, video-memory, interrupt, BIOS and DOS access
// the program makes, declared once for both targets. The model defines them as calls
// into its machine (native/hw.cpp), a real PC under DOS as port instructions, the
// memory windows and real interrupts (dos/hw.cpp, dos/seam/hw_inline.h). The build puts
// one target's seam/ folder on the program's include path; that folder gives the
// types below and whatever services the target inlines.
//
// Each target defines every service by its qualified name (`hw::In8`), so a definition
// whose signature differs from the one here does not compile, and one that is missing
// fails the link.
#pragma once

#include <cstdint>

#include "seam/ports.h"
#include "target.h"  // Vector, InterruptFrame, Probe, HandlerFn, Site, Word and File

namespace hw {

// Every service that writes video memory takes the site of its call, which the model
// keeps with each byte written for its inspector; on a real PC a Site is empty.

std::uint8_t In8(std::uint16_t port);
void Out8(std::uint16_t port, std::uint8_t value);
// An index/data pair in one write: index in the low byte, data in the high byte.
void Out16(std::uint16_t port, std::uint16_t value);
void OutIndexed(std::uint16_t port, std::uint8_t index, std::uint8_t data);
// Reads Input Status #1 until the bits of `mask` read `want`: a polling loop of In8.
void WaitInputStatus(std::uint8_t mask, std::uint8_t want);

// Segment A000h.
std::uint8_t PeekVideo(std::uint16_t offset);
void PokeVideo(std::uint16_t offset, std::uint8_t value, Site site = Site::current());
void PokeVideo16(std::uint16_t offset, std::uint16_t value, Site site = Site::current());
void PokeVideo32(std::uint16_t offset, std::uint32_t value, Site site = Site::current());
// `count` stores of `unit` bytes (1, 2 or 4) to consecutive offsets, as REP MOVS / STOS.
void MoveToVideo(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit,
                 Site site = Site::current());
void FillVideo(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit,
               Site site = Site::current());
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
                      bool whereZero, Site site = Site::current());

// Segment B800h.
std::uint8_t PeekText(std::uint16_t offset);
void PokeText(std::uint16_t offset, std::uint8_t value, Site site = Site::current());

// Interrupt flag and spin-waits. Pause is one step of a wait on a variable that an
// interrupt changes.
void Cli();
void Sti();
void Pause();

// Vectors: through DOS (INT 21h 35h/25h) or directly in the table at 0000:0000.
Vector DosGetIntVec(std::uint8_t n);
void DosSetIntVec(std::uint8_t n, Vector v);
Vector VectorTableRead(std::uint8_t n);
void VectorTableWrite(std::uint8_t n, Vector v);
// Calls a handler found in the table as the processor would: flags pushed, far call.
void CallAsInterrupt(const Vector& v);

// Processor: the stack-pointer test, with both values taken relative to the pointer
// just before the push (PUSH SP gives 0 where it stores the pointer as it was, -2 on an
// 8086), and the probe instructions of the processor check.
std::uint16_t StackPointer();
std::uint16_t PushPopStackPointer();
void ExecuteProbe(Probe probe);

// BIOS.
void BiosSetMode(std::uint8_t mode, Site site = Site::current());
// INT 10h AX=1A00h: the active display's code; false where the BIOS does not know it.
bool BiosDisplayCombination(std::uint8_t* active);
bool BiosKeyWaiting(std::uint16_t* key);
std::uint16_t BiosReadKey();

}  // namespace hw

#include "hw_inline.h"  // the services this target defines inline, if any
