#include "pc/stamps.h"

#include <algorithm>
#include <limits>

namespace pc {

WriteStamps::WriteStamps() : sites_(1), planes_(4), text_(kTextMemorySize)
{
    for (auto& plane : planes_) plane.fill(WriteStamp{});
}

std::uint16_t WriteStamps::Site(const char* file, std::uint32_t line, WriteWay way)
{
    for (std::size_t i = 1; i < sites_.size(); ++i) {
        const WriteSite& s = sites_[i];
        if (s.file == file && s.line == line && s.way == way) return static_cast<std::uint16_t>(i);
    }
    // A program has a handful of sites; past what a stamp can name, they share none.
    if (sites_.size() > std::numeric_limits<std::uint16_t>::max()) return 0;
    sites_.push_back(WriteSite{file, line, way});
    return static_cast<std::uint16_t>(sites_.size() - 1);
}

BeamPosition WriteStamps::BeamAt(Time t, VgaTiming* timing) const
{
    if (epochs_.empty()) return {};
    auto it = std::upper_bound(epochs_.begin(), epochs_.end(), t,
                               [](Time time, const BeamEpoch& e) { return time < e.time; });
    const BeamEpoch& e = it == epochs_.begin() ? *it : *(it - 1);
    if (timing) *timing = e.timing;
    const std::uint64_t cycles = t > e.time ? CyclesAt(t, e.timing.dotClockHz) - e.cycle : 0;
    const std::uint64_t dots = e.timing.DotsPerLine();
    const std::uint64_t line = e.line + cycles / dots;
    BeamPosition beam;
    beam.frame = e.frame + line / e.timing.linesPerFrame;
    beam.line = static_cast<std::uint32_t>(line % e.timing.linesPerFrame);
    beam.dot = static_cast<std::uint32_t>(cycles % dots);
    return beam;
}

void WriteStamps::Window(const Vga& vga, std::uint16_t offset, std::uint32_t count, unsigned unit, Time first,
                         Time step)
{
    const bool chain4 = (vga.Seq(kSeqMemoryMode) & kSeqChain4) != 0;
    const unsigned mask = vga.Seq(kSeqMapMask) & 0x0Fu;
    // A run longer than the window wraps over itself: its last 64 KB stay.
    const std::uint32_t skip = count > kPlaneSize ? count - kPlaneSize : 0;
    if (chain4) {
        for (std::uint32_t i = skip; i < count; ++i) {
            const auto o = static_cast<std::uint16_t>(offset + i);
            if (mask & (1u << (o & 3))) planes_[o & 3][o >> 2] = {first + (i / unit) * step, current_};
        }
        return;
    }
    // Access by access, each of `unit` bytes, in every plane the Map Mask selects; in
    // stretches that do not wrap at the plane's end.
    for (unsigned p = 0; p < 4; ++p) {
        if (!(mask & (1u << p))) continue;
        WriteStamp* plane = planes_[p].data();
        for (std::uint32_t i = skip; i < count;) {
            const std::uint32_t at = static_cast<std::uint16_t>(offset + i);
            const std::uint32_t end = i + std::min(count - i, kPlaneSize - at);
            WriteStamp* out = plane + at;
            std::uint32_t k = i / unit;  // the access byte i is in
            for (unsigned b = i % unit; i < end; ++k, b = 0) {
                const WriteStamp stamp{first + k * step, current_};
                for (; b < unit && i < end; ++b, ++i) *out++ = stamp;
            }
        }
    }
}

void WriteStamps::TextBytes(std::uint32_t offset, std::uint32_t count, Time t)
{
    for (std::uint32_t i = 0; i < count && offset + i < kTextMemorySize; ++i) text_[offset + i] = {t, current_};
}

void WriteStamps::AllPlanes(Time t)
{
    for (auto& plane : planes_) plane.fill(WriteStamp{t, current_});
}

}  // namespace pc
