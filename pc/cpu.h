// The processor as the program sees it: the interrupt flag, the real-mode vector table,
// the stack pointer's PUSH behaviour and the four probe instructions of the processor
// check. Instructions themselves are native code; only what differs between models is
// modelled.
#pragma once

#include <cstdint>

namespace pc {

enum class CpuModel : std::uint8_t { I8086, I80186, I80286, I80386, I80486 };

// The probe instructions, each 3 bytes long.
enum class Probe : std::uint8_t {
    Xadd,          // 0F C1 D2  XADD DX, DX      (80486)
    MovFromCr0,    // 0F 20 C2  MOV EDX, CR0     (80386)
    Smsw,          // 0F 01 E2  SMSW DX          (80286)
    ShlImmediate,  // C1 E2 05  SHL DX, 5        (80186)
};

inline constexpr std::uint16_t kProbeLength = 3;
inline constexpr std::uint16_t kFlagInterrupt = 0x0200;

// What the processor pushes when it enters a handler: the return address and flags.
// A handler may change them; IRET restores them.
struct InterruptFrame {
    std::uint16_t ip = 0;
    std::uint16_t cs = 0;
    std::uint16_t flags = 0;
};

using HandlerFn = void (*)(void* context, InterruptFrame& frame);

// One entry of the vector table: a handler reference standing for a far address.
struct Vector {
    HandlerFn fn = nullptr;
    void* context = nullptr;
    friend bool operator==(const Vector&, const Vector&) = default;
};

struct Cpu {
    CpuModel model = CpuModel::I80486;
    bool interruptFlag = false;    // IF
    std::uint16_t sp = 0xFFFE;     // stack pointer, only for the PUSH SP test
    std::uint16_t ip = 0x0100;     // instruction pointer of the probe sequence
    Vector vectors[256] = {};      // real-mode vector table at 0000:0000
};

// True when the model executes the probe instruction rather than faulting.
bool ProbeExecutes(CpuModel model, Probe probe);

// The value PUSH SP stores: 8086 and 80186 store the already decremented pointer.
std::uint16_t PushedStackPointer(const Cpu& cpu);

// Parses "8086", "80186", "80286", "80386", "80486"; false for anything else.
bool ParseCpuModel(const char* text, CpuModel* model);
const char* CpuModelName(CpuModel model);

}  // namespace pc
