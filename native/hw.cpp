// The hardware services on the model: each a call into the machine the run time runs
// the program on (rt::Run binds it).
#include "seam/hw.h"

#include "native/runtime.h"
#include "pc/machine.h"

namespace {

pc::Machine& M()
{
    return *rt::currentMachine;
}

}  // namespace

std::uint8_t hw::In8(std::uint16_t port) { return M().In8(port); }
void hw::Out8(std::uint16_t port, std::uint8_t value) { M().Out8(port, value); }
void hw::Out16(std::uint16_t port, std::uint16_t value) { M().Out16(port, value); }
void hw::OutIndexed(std::uint16_t port, std::uint8_t index, std::uint8_t data)
{
    M().Out16(port, static_cast<std::uint16_t>(index | (data << 8)));
}
void hw::WaitInputStatus(std::uint8_t mask, std::uint8_t want) { M().WaitInputStatus1(mask, want); }

std::uint8_t hw::PeekVideo(std::uint16_t offset) { return M().ReadWindow8(offset); }
void hw::PokeVideo(std::uint16_t offset, std::uint8_t value) { M().WriteWindow8(offset, value); }
void hw::PokeVideo16(std::uint16_t offset, std::uint16_t value) { M().WriteWindow16(offset, value); }
void hw::PokeVideo32(std::uint16_t offset, std::uint32_t value) { M().WriteWindow32(offset, value); }
void hw::MoveToVideo(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit)
{
    M().CopyToWindow(offset, src, count, unit);
}
void hw::FillVideo(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit)
{
    M().FillWindow(offset, value, count, unit);
}
void hw::PokeVideoColumns(const VideoColumn* columns, std::uint16_t n, std::uint16_t stride, const std::uint8_t* values,
                          bool whereZero)
{
    // The machine takes its own column records, so they are copied, a chunk at a time
    // (one chunk for a ball); the columns are independent, so chunks make the same
    // accesses as one call. A column with nothing to write need not have an offset.
    constexpr std::uint16_t Chunk = 64;
    pc::WindowColumn chunk[Chunk];
    while (n > 0) {
        const std::uint16_t m = n < Chunk ? n : Chunk;
        std::uint32_t bytes = 0;
        for (std::uint16_t i = 0; i < m; ++i) {
            const VideoColumn& c = columns[i];
            chunk[i] = {c.count != 0 ? c.offset : std::uint16_t{0}, c.plane, c.count};
            bytes += c.count;
        }
        M().WriteWindowColumns(chunk, m, stride, values, whereZero);
        columns += m;
        values += bytes;
        n = static_cast<std::uint16_t>(n - m);
    }
}

std::uint8_t hw::PeekText(std::uint16_t offset) { return M().ReadText8(offset); }
void hw::PokeText(std::uint16_t offset, std::uint8_t value) { M().WriteText8(offset, value); }

void hw::Cli() { M().Cli(); }
void hw::Sti() { M().Sti(); }
void hw::Pause() { M().Pause(); }

hw::Vector hw::DosGetIntVec(std::uint8_t n) { return M().DosGetVector(n); }
void hw::DosSetIntVec(std::uint8_t n, Vector v) { M().DosSetVector(n, v); }
hw::Vector hw::VectorTableRead(std::uint8_t n) { return M().GetVector(n); }
void hw::VectorTableWrite(std::uint8_t n, Vector v) { M().SetVector(n, v); }
void hw::CallAsInterrupt(const Vector& v) { M().CallAsInterrupt(v); }

std::uint16_t hw::StackPointer() { return M().StackPointer(); }
std::uint16_t hw::PushPopStackPointer() { return M().PushStackPointer(); }
void hw::ExecuteProbe(Probe probe) { M().ExecuteProbe(probe); }

void hw::BiosSetMode(std::uint8_t mode) { M().BiosSetMode(mode); }
bool hw::BiosDisplayCombination(std::uint8_t* active) { return M().BiosDisplayCombination(active); }
bool hw::BiosKeyWaiting(std::uint16_t* key) { return M().BiosKeyStatus(key); }
std::uint16_t hw::BiosReadKey() { return M().BiosReadKey(); }
