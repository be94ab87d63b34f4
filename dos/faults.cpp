// A divide error or an invalid opcode ends the program as a run-time error (200, 217) at
// the faulting address, through the exit chain, which gives the timer and the display
// back. Vector 0Dh is IRQ 5's too: with IRQ 5 in service at the interrupt controller it
// is the device's interrupt and goes to the handler that was there; otherwise it is a
// general protection fault, which in real mode is an access past a segment's limit (a
// resident program or memory manager loaded DS or ES in protected mode and left them
// with 64 KB): flat real mode is entered again and the access retried. The same access
// faulting again within a timer tick is run-time error 216.
#include "dos/faults.h"

#include "dos/services.h"
#include "seam/hw.h"
#include "seam/runtime.h"

namespace dos {

namespace {

constexpr int DivideErrorCode = 200;
constexpr int GeneralProtectionCode = 216;
constexpr int InvalidOpcodeCode = 217;
constexpr std::uint8_t PicReadInService = 0x0B;   // OCW3
constexpr std::uint8_t PicReadRequests = 0x0A;    // OCW3: the BIOS's default read
constexpr std::uint8_t Irq5 = 0x20;
constexpr std::uint8_t Irq0 = 0x01;
constexpr std::uint32_t TimeOfDay = 0x46C;  // the BIOS's tick count

struct Fault {
    std::uint8_t vector;
    void (*entry)();
    unsigned slot;
    hw::HandlerFn handler;
};

void DivideError(void*, hw::InterruptFrame& frame);
void InvalidOpcode(void*, hw::InterruptFrame& frame);
void SegmentGuard(void*, hw::InterruptFrame& frame);

constexpr Fault Faults[] = {{0x00, isr_entry_3, 3, DivideError},
                            {hw::InvalidOpcodeVector, isr_entry_5, 5, InvalidOpcode},
                            {0x0D, isr_entry_4, 4, SegmentGuard}};
constexpr unsigned FaultCount = sizeof Faults / sizeof Faults[0];

hw::Vector saved[FaultCount];
bool installed = false;
std::uint16_t retriedCs = 0, retriedIp = 0;
std::uint32_t retriedTick = 0;
char place[10];

std::uint8_t InService()
{
    hw::Out8(hw::PicCommand, PicReadInService);
    const std::uint8_t isr = hw::In8(hw::PicCommand);
    hw::Out8(hw::PicCommand, PicReadRequests);
    return isr;
}

void Hex(char* to, std::uint16_t value)
{
    for (int i = 3; i >= 0; --i, value = static_cast<std::uint16_t>(value >> 4))
        to[i] = "0123456789ABCDEF"[value & 0xF];
}

[[noreturn]] void Fatal(int code, const hw::InterruptFrame& frame)
{
    // Raised inside the timer handler before its end of interrupt: the timer would stay
    // blocked for the exit chain and for DOS after it.
    if (InService() & Irq0) hw::Out8(hw::PicCommand, hw::EndOfInterrupt);
    hw::Sti();
    Hex(place, frame.cs);
    place[4] = ':';
    Hex(place + 5, frame.ip);
    place[9] = 0;
    rt::RunError(code, place);
}

void DivideError(void*, hw::InterruptFrame& frame) { Fatal(DivideErrorCode, frame); }
void InvalidOpcode(void*, hw::InterruptFrame& frame) { Fatal(InvalidOpcodeCode, frame); }

void SegmentGuard(void*, hw::InterruptFrame& frame)
{
    if (InService() & Irq5) {
        hw::CallAsInterrupt(saved[2]);
        return;
    }
    const std::uint32_t tick = *static_cast<const volatile std::uint32_t*>(FromLinear(TimeOfDay));
    if (frame.cs == retriedCs && frame.ip == retriedIp && tick - retriedTick <= 1)
        Fatal(GeneralProtectionCode, frame);
    retriedCs = frame.cs;
    retriedIp = frame.ip;
    retriedTick = tick;
    EnterFlatMode();
}

}  // namespace

void InstallFaultHandlers()
{
    hw::Cli();
    for (unsigned i = 0; i < FaultCount; ++i) {
        const Fault& f = Faults[i];
        saved[i] = hw::VectorTableRead(f.vector);
        isr_slots[f.slot] = IsrSlot{f.handler, nullptr};
        hw::VectorTableWrite(f.vector, hw::Vector{nullptr, nullptr,
                                                  static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(f.entry)),
                                                  ProgramSegment()});
    }
    installed = true;
    hw::Sti();
}

void RestoreFaultHandlers()
{
    if (!installed) return;
    hw::Cli();
    for (unsigned i = 0; i < FaultCount; ++i) hw::VectorTableWrite(Faults[i].vector, saved[i]);
    installed = false;
    hw::Sti();
}

}  // namespace dos
