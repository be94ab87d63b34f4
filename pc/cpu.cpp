// Processor models: what each one executes of the probes, and its PUSH SP.
#include "pc/cpu.h"

#include <cstring>

namespace pc {

bool ProbeExecutes(CpuModel model, Probe probe)
{
    switch (probe) {
    case Probe::Xadd: return model >= CpuModel::I80486;
    case Probe::MovFromCr0: return model >= CpuModel::I80386;
    case Probe::Smsw: return model >= CpuModel::I80286;
    case Probe::ShlImmediate: return model >= CpuModel::I80186;
    }
    return false;
}

std::uint16_t PushedStackPointer(const Cpu& cpu)
{
    // The 8086 and 80186 decrement SP before they store it; later processors store the
    // value SP had before the instruction.
    if (cpu.model <= CpuModel::I80186)
        return static_cast<std::uint16_t>(cpu.sp - 2);
    return cpu.sp;
}

namespace {
struct ModelName {
    CpuModel model;
    const char* name;
};
constexpr ModelName kModelNames[] = {
    {CpuModel::I8086, "8086"},   {CpuModel::I80186, "80186"}, {CpuModel::I80286, "80286"},
    {CpuModel::I80386, "80386"}, {CpuModel::I80486, "80486"},
};
}  // namespace

bool ParseCpuModel(const char* text, CpuModel* model)
{
    for (const ModelName& entry : kModelNames) {
        if (std::strcmp(text, entry.name) == 0) {
            *model = entry.model;
            return true;
        }
    }
    return false;
}

const char* CpuModelName(CpuModel model)
{
    for (const ModelName& entry : kModelNames)
        if (entry.model == model) return entry.name;
    return "?";
}

}  // namespace pc
