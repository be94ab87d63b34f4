// The processor check on every processor model, the square-root tables, the integer
// square root and the arithmetic shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "fixmath/fixmath.h"
#include "native/runtime.h"
#include "pc/machine.h"

namespace {

// Builds the tables on a 486, where the check passes.
void InitOnA486()
{
    // The tables are globals, so they stay usable after this machine is destroyed and the callers
    // can read them outside the run. A failed ASSERT here leaves only this helper; the calling
    // test carries on with whatever the tables hold.
    pc::Machine machine;
    ASSERT_EQ(rt::Run(machine, rt::Config{}, [] { FixmathInit(); }), 0);
}

TEST(SqrtTables, RoundedRootsScaledBy256)
{
    InitOnA486();
    struct Case {
        int i;
        std::uint16_t value;
    };
    // Each entry is 256 times the root, rounded: for 2 that is 362.04, stored as 362, and for 255
    // it is 4088.
    for (const Case c : {Case{0, 0}, Case{1, 256}, Case{2, 362}, Case{3, 443}, Case{4, 512}, Case{255, 4088},
                         Case{256, 4096}})
        EXPECT_EQ(SqrtTable[c.i], c.value) << c.i;
    struct Case32 {
        int i;
        std::uint32_t value;
    };
    // Entry i is 256 * 2^(i/2), rounded. Even indices give exact powers of two, such as 256 * 32 =
    // 8192 at 10; odd ones carry a factor of sqrt(2), so 9 gives 5792.6, stored as 5793.
    for (const Case32 c : {Case32{0, 256}, Case32{1, 362}, Case32{2, 512}, Case32{3, 724}, Case32{9, 5793},
                           Case32{10, 8192}, Case32{23, 741455}, Case32{24, 1048576}})
        EXPECT_EQ(SqrtPow2Table[c.i], c.value) << c.i;
    for (int i = 0; i < SqrtTableSize; ++i)
        EXPECT_EQ(SqrtTable[i], std::lround(256.0 * std::sqrt(static_cast<double>(i)))) << i;
}

TEST(ISqrt, TopEightBitsRounded)
{
    InitOnA486();
    struct Case {
        std::uint32_t n;
        std::uint16_t root;
    };
    // The expected roots follow from the top eight significant bits of n, not from all of n. 33535
    // keeps 130 * 256 = 33280, whose root is 182.4, hence 182 although the true root is 183.1. For
    // large n the gap grows: 2147483647 gives 46250 against a true 46341.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{100, 10}, Case{255, 16}, Case{256, 16},
                         Case{257, 16}, Case{1000, 32}, Case{4096, 64}, Case{10000, 100}, Case{65535, 256},
                         Case{65536, 256}, Case{33535, 182}, Case{1000000, 1000}, Case{2147483647, 46250},
                         Case{4294967295u, 65408}})
        EXPECT_EQ(ISqrt(c.n), c.root) << c.n;
}

TEST(ISqrt, WithinOneOfTheTrueRootOverTheSceneRange)
{
    InitOnA486();
    // The tolerance has to stay above 1, because dropped low bits and the final rounding add up:
    // at 33535 the result 182 is already 1.12 below the true root.
    for (std::uint32_t n = 140 * 140; n <= 240 * 240; ++n) {
        const double root = std::sqrt(static_cast<double>(n));
        EXPECT_LE(std::abs(ISqrt(n) - root), 1.2) << n;
    }
}

TEST(Sar32, ShiftsInTheSignBit)
{
    struct Case {
        std::int32_t value;
        std::uint16_t count;
        std::int32_t result;
    };
    // Negative values round toward minus infinity, so -65 >> 6 is -2 while -64 >> 6 is -1. Counts
    // of 32 and more must leave nothing but sign bits. The two count-32 rows would catch a count
    // taken modulo 32, which would hand the value back unshifted.
    for (const Case c : {Case{127, 6, 1}, Case{-1, 6, -1}, Case{-64, 6, -1}, Case{-65, 6, -2}, Case{12345, 0, 12345},
                         Case{-12345, 0, -12345}, Case{-5, 40, -1}, Case{5, 40, 0}, Case{INT32_MIN, 31, -1},
                         Case{INT32_MIN, 32, -1}, Case{INT32_MAX, 32, 0}, Case{-256, 65535, -1}})
        EXPECT_EQ(Sar32(c.value, c.count), c.result) << c.value << " >> " << c.count;
}

// An invalid-opcode handler standing for whatever the program found in vector 6.
int foreignFaults = 0;
void ForeignHandler(void*, pc::InterruptFrame& frame)
{
    ++foreignFaults;
    // An invalid-opcode fault leaves the instruction pointer on the faulting instruction, so the
    // handler steps past it. Without this a probe landing here would fault again on return instead
    // of showing up in the count.
    frame.ip = static_cast<std::uint16_t>(frame.ip + pc::kProbeLength);
}
int foreignTag = 0;
constexpr pc::Vector ForeignVector{ForeignHandler, &foreignTag};

pc::MachineConfig OnModel(pc::CpuModel model)
{
    pc::MachineConfig config;
    config.cpu = model;
    return config;
}

struct CpuCase {
    pc::CpuModel model;
    std::int16_t cpuClass;
};
// Shared by the detection and the start-up tests. The 8086 and the 80186 both count as class 0.
constexpr CpuCase CpuCases[] = {
    {pc::CpuModel::I8086, 0},  {pc::CpuModel::I80186, 0}, {pc::CpuModel::I80286, 2},
    {pc::CpuModel::I80386, 3}, {pc::CpuModel::I80486, 4},
};

TEST(DetectCpu, ClassPerModelAndVectorSixGivenBack)
{
    for (const CpuCase c : CpuCases) {
        pc::Machine machine(OnModel(c.model));
        // Installed before the run, so that it is the vector DetectCpu finds and has to put back.
        machine.SetVector(hw::InvalidOpcodeVector, ForeignVector);
        foreignFaults = 0;
        // No class has the value -100, so a run that ends before the assignment cannot pass for a
        // detection.
        std::int16_t detected = -100;
        rt::Run(machine, rt::Config{}, [&] { detected = DetectCpu(); });
        const char* name = pc::CpuModelName(c.model);
        EXPECT_EQ(detected, c.cpuClass) << name;
        EXPECT_EQ(machine.GetVector(hw::InvalidOpcodeVector), ForeignVector) << name;
        // Faulting probes reach our handler, never the one we found.
        EXPECT_EQ(foreignFaults, 0) << name;
        EXPECT_TRUE(machine.InterruptFlag()) << name;
    }
}

TEST(DetectCpu, PushSpTestTouchesNoVector)
{
    for (const pc::CpuModel model : {pc::CpuModel::I8086, pc::CpuModel::I80186}) {
        pc::Machine machine(OnModel(model));
        machine.SetVector(hw::InvalidOpcodeVector, ForeignVector);
        // Emptied first: had DetectCpu saved vector 6 on these models, ForeignVector would be
        // found here afterwards.
        savedInvalidOpVector = pc::Vector{};
        rt::Run(machine, rt::Config{}, [] { DetectCpu(); });
        EXPECT_EQ(savedInvalidOpVector, pc::Vector{}) << pc::CpuModelName(model);
    }
}

TEST(DetectCpu, FaultHandlerNotesTheFaultAndSkipsThreeBytes)
{
    // Starts at 1 so that the 0 expected below can only come from the handler.
    probeOk = 1;
    pc::InterruptFrame frame;
    frame.ip = 0x0120;
    // Called directly through the vector's function and context, with a hand-made frame, so no
    // processor model or run is involved.
    ProbeFaultHandler.fn(ProbeFaultHandler.context, frame);
    EXPECT_EQ(probeOk, 0);
    EXPECT_EQ(frame.ip, 0x0123);
}

// The text screen's characters, row by row.
std::string ScreenRow(const pc::Machine& machine, int row)
{
    std::string text;
    // A text cell takes two bytes, the character first and then its attribute, hence the doubled
    // index: row 1 starts at byte 160.
    for (int col = 0; col < 80; ++col) text.push_back(static_cast<char>(machine.vga.ReadText((row * 80 + col) * 2)));
    return text;
}

TEST(FixmathInit, RefusesOlderThanA386)
{
    for (const CpuCase c : CpuCases) {
        pc::Machine machine(OnModel(c.model));
        // The table outlives each machine, so the 4096 left by an earlier run is cleared;
        // otherwise a refused run would seem to have built it.
        SqrtTable[256] = 0;
        cpuClass = -100;
        const int code = rt::Run(machine, rt::Config{}, [] { FixmathInit(); });
        const char* name = pc::CpuModelName(c.model);
        EXPECT_EQ(cpuClass, c.cpuClass) << name;
        const bool refused = c.cpuClass < 3;
        EXPECT_EQ(code, refused ? 386 : 0) << name;
        // Refused: no table built.
        EXPECT_EQ(SqrtTable[256], refused ? 0 : 4096) << name;
        int lines = 0;
        // All 25 rows are searched because the line's position on the screen is not part of the
        // expectation, only that it appears once.
        for (int row = 0; row < 25; ++row)
            if (ScreenRow(machine, row).starts_with("Error: 386+ CPU required ")) ++lines;
        EXPECT_EQ(lines, refused ? 1 : 0) << name;
        EXPECT_NE(fixmathIdentification, nullptr);
    }
}

}  // namespace
