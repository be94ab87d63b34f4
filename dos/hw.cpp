// The hardware services that are more than one instruction: the vectors, the calls
// into the BIOS and DOS, the block moves into the video window and the probes.
#include "seam/hw.h"
#include "seam/runtime.h"

#include "dos/services.h"

namespace hw {

// BIOS and DOS requests travel in a dos::RealRegisters through dos::Bios and dos::Dos, which
// complete the segments, run RealInterrupt and put flat mode back before any result is used.
// Vectors pass through FarAddress, which turns a program handler into its stub's address and
// copies a far address unchanged, so a Vector read from DOS or the table can later be written back
// as it is. The video routines address memory through videoWindow, which must be set before the
// first call.
volatile std::uint8_t* videoWindow = nullptr;
volatile std::uint8_t* textWindow = nullptr;

namespace {

// The vectors that get a program handler, each with its stub in the start-up code.
struct StubFor {
    std::uint8_t vector;
    void (*entry)();
};
// The position in this table also selects the isr_slots entry, so entry i must name the stub that
// serves slot i.
constexpr StubFor Stubs[] = {{InvalidOpcodeVector, isr_entry_0}, {TimerVector, isr_entry_1}, {0x23, isr_entry_2}};

// The far address that a vector gets for `v`: its stub, with the handler noted for it.
void FarAddress(std::uint8_t n, const Vector& v, std::uint16_t* offset, std::uint16_t* segment)
{
    // No handler means a far address found earlier, as when an old vector is restored.
    if (!v.fn) {
        *offset = v.offset;
        *segment = v.segment;
        return;
    }
    for (unsigned i = 0; i < sizeof Stubs / sizeof Stubs[0]; ++i) {
        if (Stubs[i].vector != n) continue;
        // The slot is filled before the caller stores the vector, so the stub finds its handler at
        // the first interrupt.
        isr_slots[i].fn = v.fn;
        isr_slots[i].context = v.context;
        *offset = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(Stubs[i].entry));
        *segment = dos::ProgramSegment();
        return;
    }
    rt::RunError(216, "SetIntVec");
}

// Offset first, then segment: the order in which the far call reads them. Static storage keeps the
// operand's address independent of the stack pointer, which moves before the call.
volatile std::uint16_t chainTarget[2];

}  // namespace
}  // namespace hw

// count is in units, not bytes: 100 with unit 4 moves 400 bytes. A unit other than 4 or 2 moves
// bytes.
void hw::bare::MoveToVideo(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit)
{
    volatile std::uint8_t* d = videoWindow + offset;
    const std::uint8_t* s = static_cast<const std::uint8_t*>(src);
    std::uint32_t n = count;
    if (unit == 4) asm volatile("addr32 rep movsl" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    else if (unit == 2) asm volatile("addr32 rep movsw" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    else asm volatile("addr32 rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

// The low `unit` bytes of value are stored, so an even dword fill with 0x07 needs 0x07070707.
void hw::bare::FillVideo(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit)
{
    volatile std::uint8_t* d = videoWindow + offset;
    std::uint32_t n = count;
    if (unit == 4) asm volatile("addr32 rep stosl" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    else if (unit == 2) asm volatile("addr32 rep stosw" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    else asm volatile("addr32 rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
}

void hw::bare::PokeVideoColumns(const VideoColumn* columns, std::uint16_t n, std::uint16_t stride,
                                const std::uint8_t* values, bool whereZero)
{
    for (std::uint16_t i = 0; i < n; ++i) {
        const VideoColumn& c = columns[i];
        // Writes take a bit mask and reads a plane number: plane 2 gives 0x04 for the Map Mask and
        // 2 for the Read Map Select.
        const auto plane = static_cast<std::uint8_t>(c.plane & 3);
        // With interrupts off, no handler runs between the two selections. Sti follows regardless
        // of the state on entry.
        Cli();
        OutIndexed(SeqIndex, SeqMapMask, static_cast<std::uint8_t>(1u << plane));
        OutIndexed(GcIndex, GcReadMapSelect, plane);
        Sti();
        std::uint16_t offset = c.offset;
        // The offset wraps within 64 KB: 0xFFF0 plus a stride of 80 gives 0x0040.
        for (std::uint8_t k = 0; k < c.count; ++k, offset = static_cast<std::uint16_t>(offset + stride)) {
            if (!whereZero || PeekVideo(offset) == 0) PokeVideo(offset, values[k]);
        }
        // Advances by the full count even where whereZero left pixels alone, so the next column
        // starts at its own values.
        values += c.count;
    }
}

hw::Vector hw::DosGetIntVec(std::uint8_t n)
{
    dos::RealRegisters r;
    r.eax = 0x3500u | n;
    dos::Dos(r);
    // DOS returns the address in ES:BX. fn stays null, which makes FarAddress copy it on a
    // restore.
    return Vector{nullptr, nullptr, static_cast<std::uint16_t>(r.ebx), r.es};
}

void hw::DosSetIntVec(std::uint8_t n, Vector v)
{
    std::uint16_t offset = 0, segment = 0;
    FarAddress(n, v, &offset, &segment);
    dos::RealRegisters r;
    r.eax = 0x2500u | n;
    r.ds = segment;
    r.edx = offset;
    dos::Dos(r);
}

hw::Vector hw::VectorTableRead(std::uint8_t n)
{
    // Four bytes an entry, offset before segment: vector 0x1C is at linear 0x70.
    const auto* entry = static_cast<const volatile std::uint16_t*>(dos::FromLinear(n * 4u));
    return Vector{nullptr, nullptr, entry[0], entry[1]};
}

void hw::VectorTableWrite(std::uint8_t n, Vector v)
{
    std::uint16_t offset = 0, segment = 0;
    FarAddress(n, v, &offset, &segment);
    auto* entry = static_cast<volatile std::uint16_t*>(dos::FromLinear(n * 4u));
    entry[0] = offset;
    entry[1] = segment;
}

void hw::CallAsInterrupt(const Vector& v)
{
    std::uint16_t offset = 0, segment = 0;
    // Only the far address of v counts; with fn null, 0xFF is never looked up.
    FarAddress(0xFF, Vector{nullptr, nullptr, v.offset, v.segment}, &offset, &segment);
    chainTarget[0] = offset;
    chainTarget[1] = segment;
    // The pushed flags and the far call's return address form the frame that the handler's IRET
    // removes; popal then restores the general registers.
    asm volatile("pushal\n\tpushfw\n\tlcallw *%0\n\tpopal" : : "m"(chainTarget) : "memory", "cc");
}

void hw::ExecuteProbe(Probe probe)
{
    // Each exactly 3 bytes: the fault handler resumes after them.
    switch (probe) {
    case Probe::Xadd: asm volatile(".byte 0x0F, 0xC1, 0xD2" : : : "edx", "memory"); break;
    case Probe::MovFromCr0: asm volatile(".byte 0x0F, 0x20, 0xC2" : : : "edx", "memory"); break;
    case Probe::Smsw: asm volatile(".byte 0x0F, 0x01, 0xE2" : : : "edx", "memory"); break;
    case Probe::ShlImmediate: asm volatile(".byte 0xC1, 0xE2, 0x05" : : : "edx", "memory"); break;
    }
}

void hw::bare::BiosSetMode(std::uint8_t mode)
{
    dos::RealRegisters r;
    r.eax = mode;
    dos::Bios(0x10, r);
}

bool hw::BiosDisplayCombination(std::uint8_t* active)
{
    dos::RealRegisters r;
    r.eax = 0x1A00;
    dos::Bios(0x10, r);
    // A BIOS that knows this call answers 1Ah in AL; otherwise *active is left untouched.
    if ((r.eax & 0xFF) != 0x1A) return false;
    *active = static_cast<std::uint8_t>(r.ebx);
    return true;
}

bool hw::BiosKeyWaiting(std::uint16_t* key)
{
    dos::RealRegisters r;
    r.eax = 0x0100;
    dos::Bios(0x16, r);
    // The zero flag means no key. A key found here stays in the buffer until BiosReadKey takes it.
    if (r.flags & dos::ZeroFlag) return false;
    *key = static_cast<std::uint16_t>(r.eax);
    return true;
}

// Waits until there is a key, so call BiosKeyWaiting first where the program must not stop.
std::uint16_t hw::BiosReadKey()
{
    dos::RealRegisters r;
    r.eax = 0x0000;
    dos::Bios(0x16, r);
    return static_cast<std::uint16_t>(r.eax);
}

namespace dos {

std::uint32_t Linear(const volatile void* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)) + program_base;
}

void* FromLinear(std::uint32_t linear)
{
    // May wrap below zero: with program_base 0x20000, linear 0x70 becomes 0xFFFE0070, and adding
    // the base wraps back to 0x70.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(linear - program_base));
}

std::uint16_t ProgramSegment()
{
    return program_segment_word;
}

bool Dos(RealRegisters& r)
{
    // Zero counts as not set and becomes the program's segment.
    if (r.ds == 0) r.ds = ProgramSegment();
    if (r.es == 0) r.es = ProgramSegment();
    RealInterrupt(0x21, &r);
    // The interrupt may come back without the 4 GB limits, so they are renewed before data is
    // addressed again.
    EnterFlatMode();
    return (r.flags & CarryFlag) == 0;
}

void Bios(std::uint8_t interrupt, RealRegisters& r)
{
    if (r.ds == 0) r.ds = ProgramSegment();
    if (r.es == 0) r.es = ProgramSegment();
    RealInterrupt(interrupt, &r);
    EnterFlatMode();
}

}  // namespace dos
