// The hardware services on the model: each a call into the machine the run time runs
// the program on (rt::Run binds it).
#include "seam/hw.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "native/runtime.h"
#include "pc/machine.h"

namespace {

pc::Machine& M()
{
    return *rt::currentMachine;
}

[[gnu::noinline]] void Name(pc::Machine& m, const hw::Site& site, pc::WriteWay way)
{
    m.SetWriteSite(site.file, site.line, way);
}

// The machine's next stores come from `site`, for its stamps: one test while none are
// kept.
pc::Machine& At(const hw::Site& site, pc::WriteWay way)
{
    pc::Machine& m = M();
    if (m.KeepsStamps()) [[unlikely]] Name(m, site, way);
    return m;
}

// Told as the store is made, with the registers it goes through as they stand: its
// access ends its cost from now (an interrupt delivered after it, whose handler may
// select other planes, comes before the call returns).
void Watch(bool text, std::uint16_t offset, unsigned bytes, const hw::Site& site)
{
    if (rt::storeWatch)
        rt::storeWatch->Stored(text, offset, bytes, M().Now() + M().Cost().memoryAccess, site.file, site.line);
}

// One store of `unit` bytes, as a single PokeVideo, PokeVideo16 or PokeVideo32 makes it.
void Store(pc::Machine& m, std::uint16_t offset, std::uint32_t value, unsigned unit, const hw::Site& site)
{
    Watch(false, offset, unit, site);
    if (unit == 4) m.WriteWindow32(offset, value);
    else if (unit == 2) m.WriteWindow16(offset, static_cast<std::uint16_t>(value));
    else m.WriteWindow8(offset, static_cast<std::uint8_t>(value));
}

// The machine takes its own column records: the same fields in the same places, so a
// chunk of them is copied as bytes (an empty column's offset, which the machine never
// reads, may be left unset). The columns are independent, so chunks make the same
// accesses as one call; a ball is one chunk.
static_assert(std::is_trivially_copyable_v<pc::WindowColumn> && sizeof(pc::WindowColumn) == sizeof(hw::VideoColumn) &&
              offsetof(pc::WindowColumn, offset) == offsetof(hw::VideoColumn, offset) &&
              offsetof(pc::WindowColumn, plane) == offsetof(hw::VideoColumn, plane) &&
              offsetof(pc::WindowColumn, count) == offsetof(hw::VideoColumn, count));

void Columns(const hw::VideoColumn* columns, std::uint16_t n, std::uint16_t stride, const std::uint8_t* values,
             bool whereZero)
{
    constexpr std::uint16_t Chunk = 64;
    pc::WindowColumn chunk[Chunk];
    while (n > 0) {
        const std::uint16_t m = n < Chunk ? n : Chunk;
        std::memcpy(static_cast<void*>(chunk), columns, m * sizeof(hw::VideoColumn));  // trivially copyable
        std::uint32_t bytes = 0;
        for (std::uint16_t i = 0; i < m; ++i) bytes += columns[i].count;
        M().WriteWindowColumns(chunk, m, stride, values, whereZero);
        columns += m;
        values += bytes;
        n = static_cast<std::uint16_t>(n - m);
    }
}

// The block services as their declarations state them, store by store, for a watch;
// out of line, as the services' own paths are the machine's hottest.
[[gnu::noinline]] void WatchedCopy(std::uint16_t offset, const std::uint8_t* bytes, std::uint32_t count, unsigned unit,
                                   const hw::Site& site)
{
    for (std::uint32_t k = 0; k < count; ++k, bytes += unit) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < unit; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
        Store(M(), static_cast<std::uint16_t>(offset + k * unit), value, unit, site);
    }
}

[[gnu::noinline]] void WatchedFill(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit,
                                   const hw::Site& site)
{
    for (std::uint32_t k = 0; k < count; ++k) Store(M(), static_cast<std::uint16_t>(offset + k * unit), value, unit, site);
}

[[gnu::noinline]] void WatchedColumns(const hw::VideoColumn* columns, std::uint16_t n, std::uint16_t stride,
                                      const std::uint8_t* values, bool whereZero, const hw::Site& site)
{
    for (std::uint16_t i = 0; i < n; ++i) {
        const hw::VideoColumn& c = columns[i];
        const auto plane = static_cast<std::uint8_t>(c.plane & 3);
        hw::Cli();
        hw::OutIndexed(hw::SeqIndex, hw::SeqMapMask, static_cast<std::uint8_t>(1u << plane));
        hw::OutIndexed(hw::GcIndex, hw::GcReadMapSelect, plane);
        hw::Sti();
        for (std::uint8_t k = 0; k < c.count; ++k, ++values) {
            const auto offset = static_cast<std::uint16_t>(c.offset + k * stride);
            if (!whereZero || hw::PeekVideo(offset) == 0) Store(M(), offset, *values, 1, site);
        }
    }
}

}  // namespace

rt::StoreWatch* rt::storeWatch = nullptr;

std::uint8_t hw::In8(std::uint16_t port) { return M().In8(port); }
void hw::Out8(std::uint16_t port, std::uint8_t value) { M().Out8(port, value); }
void hw::Out16(std::uint16_t port, std::uint16_t value) { M().Out16(port, value); }
void hw::OutIndexed(std::uint16_t port, std::uint8_t index, std::uint8_t data)
{
    M().Out16(port, static_cast<std::uint16_t>(index | (data << 8)));
}
void hw::WaitInputStatus(std::uint8_t mask, std::uint8_t want) { M().WaitInputStatus1(mask, want); }

std::uint8_t hw::PeekVideo(std::uint16_t offset) { return M().ReadWindow8(offset); }
void hw::PokeVideo(std::uint16_t offset, std::uint8_t value, Site site)
{
    Store(At(site, pc::WriteWay::Store), offset, value, 1, site);
}
void hw::PokeVideo16(std::uint16_t offset, std::uint16_t value, Site site)
{
    Store(At(site, pc::WriteWay::Store), offset, value, 2, site);
}
void hw::PokeVideo32(std::uint16_t offset, std::uint32_t value, Site site)
{
    Store(At(site, pc::WriteWay::Store), offset, value, 4, site);
}
void hw::MoveToVideo(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit, Site site)
{
    pc::Machine& m = At(site, pc::WriteWay::Copy);
    if (rt::storeWatch) WatchedCopy(offset, static_cast<const std::uint8_t*>(src), count, unit, site);
    else m.CopyToWindow(offset, src, count, unit);
}
void hw::FillVideo(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit, Site site)
{
    pc::Machine& m = At(site, pc::WriteWay::Fill);
    if (rt::storeWatch) WatchedFill(offset, value, count, unit, site);
    else m.FillWindow(offset, value, count, unit);
}
void hw::PokeVideoColumns(const VideoColumn* columns, std::uint16_t n, std::uint16_t stride, const std::uint8_t* values,
                          bool whereZero, Site site)
{
    At(site, pc::WriteWay::Columns);
    if (rt::storeWatch) WatchedColumns(columns, n, stride, values, whereZero, site);
    else Columns(columns, n, stride, values, whereZero);
}

std::uint8_t hw::PeekText(std::uint16_t offset) { return M().ReadText8(offset); }
void hw::PokeText(std::uint16_t offset, std::uint8_t value, Site site)
{
    pc::Machine& m = At(site, pc::WriteWay::Text);
    Watch(true, offset, 1, site);
    m.WriteText8(offset, value);
}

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

void hw::BiosSetMode(std::uint8_t mode, Site site)
{
    pc::Machine& m = At(site, pc::WriteWay::ModeSet);
    const pc::Time begun = m.Now();
    m.BiosSetMode(mode);
    if (rt::storeWatch) rt::storeWatch->ModeSet(mode, begun, m.Now(), site.file, site.line);
}
bool hw::BiosDisplayCombination(std::uint8_t* active) { return M().BiosDisplayCombination(active); }
bool hw::BiosKeyWaiting(std::uint16_t* key) { return M().BiosKeyStatus(key); }
std::uint16_t hw::BiosReadKey() { return M().BiosReadKey(); }
