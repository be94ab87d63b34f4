// Processor check and square roots. The processor is classified by how it pushes the
// stack pointer and then by trying one instruction of each generation, newest first,
// with an invalid-opcode handler of our own that notes the fault and skips the
// instruction. The square root normalises its argument to 8 significant bits and
// multiplies a root of the mantissa by a root of the power of two.
#include "fixmath/fixmath.h"

#include <cmath>

#include "seam/runtime.h"

const char* fixmathIdentification = nullptr;
std::int16_t cpuClass = 0;
std::uint8_t probeOk = 0;
hw::Vector savedInvalidOpVector{};
std::uint16_t SqrtTable[SqrtTableSize];
std::uint32_t SqrtPow2Table[SqrtPow2TableSize];

namespace {

constexpr const char* Identification = "Fixmath fixed-point math library v1.4, 7 Nov 1994, compiled for 386 code";
constexpr const char* CpuRefusedText = "Error: 386+ CPU required";
constexpr double RootScale = 256.0;
constexpr std::uint32_t MantissaMax = 255;  // the largest index of SqrtTable below 256
constexpr unsigned RoundBit = 15;           // p / 65536 rounded: add bit 15
constexpr unsigned ResultShift = 16;
constexpr unsigned IntBits = 32;
constexpr std::uint16_t ProbeLength = 3;  // every probe instruction: resume after it

struct ProbeClass {
    hw::Probe probe;
    std::int16_t code;
};

// Newest first: the first probe that executes decides.
constexpr ProbeClass Probes[] = {
    {hw::Probe::Xadd, CpuClass486},
    {hw::Probe::MovFromCr0, CpuClass386},
    {hw::Probe::Smsw, CpuClass286},
    {hw::Probe::ShlImmediate, CpuClass186},
};

// Runs one probe instruction; true when it executed rather than faulted.
bool ProbeExecutes(hw::Probe probe)
{
    probeOk = 1;
    hw::ExecuteProbe(probe);
    return probeOk == 1;
}

void SetInvalidOpVector(hw::Vector vector)
{
    hw::Cli();
    hw::VectorTableWrite(hw::InvalidOpcodeVector, vector);
    hw::Sti();
}

void BuildSqrtTables()
{
    for (int i = 0; i < SqrtTableSize; ++i)
        SqrtTable[i] = static_cast<std::uint16_t>(std::lround(std::sqrt(static_cast<double>(i)) * RootScale));
    std::uint32_t p = 1;
    for (int i = 0; i < SqrtPow2TableSize; ++i) {
        SqrtPow2Table[i] = static_cast<std::uint32_t>(std::lround(std::sqrt(static_cast<double>(p)) * RootScale));
        p *= 2;
    }
}

}  // namespace

void ProbeFault(void*, hw::InterruptFrame& frame)
{
    probeOk = 0;
    frame.ip = static_cast<std::uint16_t>(frame.ip + ProbeLength);
}

std::int16_t DetectCpu()
{
    // The 8086 and 80186 push the already decremented stack pointer.
    const std::uint16_t sp = hw::StackPointer();
    if (hw::PushPopStackPointer() != sp) return CpuClass8086;

    savedInvalidOpVector = hw::VectorTableRead(hw::InvalidOpcodeVector);
    SetInvalidOpVector(ProbeFaultHandler);

    std::int16_t result = CpuClassUnknown;
    for (const ProbeClass& p : Probes) {
        if (ProbeExecutes(p.probe)) {
            result = p.code;
            break;
        }
    }

    SetInvalidOpVector(savedInvalidOpVector);
    return result;
}

void FixmathInit()
{
    fixmathIdentification = Identification;
    cpuClass = DetectCpu();
    if (cpuClass < MinimumCpuClass) {
        rt::WriteLine(CpuRefusedText);
        rt::Halt(CpuRefusedExitCode);
    }
    BuildSqrtTables();
}

std::uint16_t ISqrt(std::uint32_t n)
{
    unsigned k = 0;
    while (n > MantissaMax) {
        n >>= 1;
        ++k;
    }
    // At most 1048576 * 4088: fits in 32 bits.
    const std::uint32_t p = SqrtPow2Table[k] * static_cast<std::uint32_t>(SqrtTable[n]);
    return static_cast<std::uint16_t>((p >> ResultShift) + ((p >> RoundBit) & 1));
}

std::int32_t Sar32(std::int32_t value, std::uint16_t count)
{
    if (count >= IntBits) return value < 0 ? -1 : 0;
    return value >> count;
}
