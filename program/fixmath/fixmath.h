// Fixed-point math library: the processor check that refuses anything older than a
// 386, the two square-root tables scaled by 256, the table-driven integer square root
// and the 32-bit arithmetic shift.
#pragma once

#include <cstdint>

#include "seam/hw.h"

// Processor classes as DetectCpu reports them.
inline constexpr std::int16_t CpuClass8086 = 0;   // 8086/8088/80186/80188, by PUSH SP
inline constexpr std::int16_t CpuClass186 = 1;    // 80186 instruction set only
inline constexpr std::int16_t CpuClass286 = 2;
inline constexpr std::int16_t CpuClass386 = 3;
inline constexpr std::int16_t CpuClass486 = 4;    // 80486 or later
inline constexpr std::int16_t CpuClassUnknown = -1;
inline constexpr std::int16_t MinimumCpuClass = CpuClass386;
inline constexpr int CpuRefusedExitCode = 386;

inline constexpr int SqrtTableSize = 257;
inline constexpr int SqrtPow2TableSize = 25;

extern const char* fixmathIdentification;
extern std::int16_t cpuClass;
extern std::uint8_t probeOk;  // 1 before each probe; the fault handler clears it
extern hw::Vector savedInvalidOpVector;
// round(256 * sqrt(i)), i = 0..256.
extern std::uint16_t SqrtTable[SqrtTableSize];
// round(256 * sqrt(2^i)), i = 0..24.
extern std::uint32_t SqrtPow2Table[SqrtPow2TableSize];

// The invalid-opcode handler of the probes: notes the fault and skips the 3-byte probe.
void ProbeFault(void* context, hw::InterruptFrame& frame);
inline constexpr hw::Vector ProbeFaultHandler{ProbeFault, nullptr};

// Classifies the processor; vector 6 is the same afterwards as before.
std::int16_t DetectCpu();
// Refuses a pre-386 processor (one console line, exit code 386), then builds the tables.
void FixmathInit();

// Square root of n (unsigned) from its top 8 significant bits, rounded: 0..65408.
std::uint16_t ISqrt(std::uint32_t n);
// value shifted right arithmetically by count bits; counts of 32 or more give 0 or -1.
std::int32_t Sar32(std::int32_t value, std::uint16_t count);
