// What the start-up code offers the DOS run time: BIOS and DOS calls with a register
// record, flat real mode, the handler stubs and the program's place in memory.
#pragma once

#include <cstdint>

#include "seam/hw.h"

namespace dos {

struct RealRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
    std::uint16_t ds = 0, es = 0;
    std::uint16_t flags = 0;
};
// The start-up code reads and writes the fields at these offsets.
static_assert(__builtin_offsetof(RealRegisters, ds) == 24 && __builtin_offsetof(RealRegisters, flags) == 28);

inline constexpr std::uint16_t CarryFlag = 0x0001;
inline constexpr std::uint16_t ZeroFlag = 0x0040;

// Linear address of a program data address and back.
std::uint32_t Linear(const volatile void* p);
void* FromLinear(std::uint32_t linear);
std::uint16_t ProgramSegment();

// A DOS call (INT 21h) or a BIOS one; the flat data limit is put back afterwards, as a
// resident program or memory manager may have reset it. Dos is true when the call set
// no carry.
bool Dos(RealRegisters& r);
void Bios(std::uint8_t interrupt, RealRegisters& r);

}  // namespace dos

extern "C" {
void RealInterrupt(std::uint32_t number, dos::RealRegisters* registers);
void EnterFlatMode();
void DosStart();
extern std::uint32_t program_base;
// The PSP, at the start of the program's segment.
extern const volatile std::uint8_t program_psp[256];
extern std::uint16_t program_segment_word;
struct IsrSlot {
    hw::HandlerFn fn;
    void* context;
};
// Stubs 0 to 2 serve the program's handlers (vectors 6, 8 and 23h), 3 to 5 the run
// time's for the processor's faults.
extern IsrSlot isr_slots[6];
void isr_entry_0();
void isr_entry_1();
void isr_entry_2();
void isr_entry_3();
void isr_entry_4();
void isr_entry_5();
}
