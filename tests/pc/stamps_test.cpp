// The write stamps of window stores: every byte of a run gets the time of the access
// it is in and the current site, in the planes the Map Mask (or chain-4) selects,
// wrapping at the window's end, a run longer than the window keeping its last 64 KB.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "pc/stamps.h"
#include "pc/vga.h"

namespace {

struct Case {
    const char* name;
    bool chain4;
    std::uint8_t mapMask;
    std::uint16_t offset;
    std::uint32_t count;
    unsigned unit;
};

// Byte by byte as a run's accesses make them: byte i is in access i / unit.
pc::WriteStamp Expected(const Case& c, unsigned plane, std::uint16_t at, pc::Time first, pc::Time step,
                        std::uint16_t site)
{
    pc::WriteStamp last;
    for (std::uint32_t i = 0; i < c.count; ++i) {
        const auto o = static_cast<std::uint16_t>(c.offset + i);
        const unsigned p = c.chain4 ? o & 3u : plane;
        const std::uint16_t where = c.chain4 ? static_cast<std::uint16_t>(o >> 2) : o;
        if (p != plane || where != at || !(c.mapMask & (1u << p))) continue;
        last = {first + (i / c.unit) * step, site};
    }
    return last;
}

TEST(WriteStamps, WindowRunsStampEachByteWithItsAccess)
{
    const Case cases[] = {
        {"one plane, bytes", false, 0x04, 100, 37, 1},
        {"all planes, words from an odd byte", false, 0x0F, 1001, 77, 2},
        {"two planes, dwords wrapping at the end", false, 0x05, 0xFFF3, 40, 4},
        {"a run longer than the window", false, 0x02, 0xFFF0, 65536 + 70, 4},
        {"chain-4, dwords", true, 0x0F, 0x3FF8, 24, 4},
        {"chain-4, masked planes, wrapping", true, 0x0A, 0xFFFA, 13, 1},
    };
    for (const Case& c : cases) {
        pc::Vga vga;
        vga.Reset(0);
        vga.SetMode(0x13, 0);
        const auto seq = [&](std::uint8_t index, std::uint8_t value) {
            vga.WritePort(pc::kSeqIndexPort, index, 0);
            vga.WritePort(pc::kSeqIndexPort + 1, value, 0);
        };
        if (!c.chain4) seq(pc::kSeqMemoryMode, 0x06);  // Mode X
        seq(pc::kSeqMapMask, c.mapMask);
        ASSERT_EQ((vga.Seq(pc::kSeqMemoryMode) & pc::kSeqChain4) != 0, c.chain4) << c.name;
        pc::WriteStamps stamps;
        const std::uint16_t site = stamps.Site("here", 7, pc::WriteWay::Copy);
        stamps.SetCurrent(site);
        const pc::Time first = 5000;
        const pc::Time step = 120;
        stamps.Window(vga, c.offset, c.count, c.unit, first, step);
        // Every byte the run can reach, and its neighbours.
        std::vector<std::uint16_t> offsets;
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(c.count, 70000) + 8; ++i) {
            const auto o = static_cast<std::uint16_t>(c.offset - 4 + i);
            offsets.push_back(c.chain4 ? static_cast<std::uint16_t>(o >> 2) : o);
        }
        if (c.count > 65536) offsets.resize(200);  // the wrapped-over start and the end
        for (unsigned p = 0; p < 4; ++p)
            for (const std::uint16_t at : offsets) {
                const pc::WriteStamp want = Expected(c, p, at, first, step, site);
                const pc::WriteStamp& got = stamps.Plane(p, at);
                ASSERT_EQ(got.site, want.site) << c.name << ": plane " << p << " offset " << at;
                ASSERT_EQ(got.time, want.time) << c.name << ": plane " << p << " offset " << at;
            }
    }
}

}  // namespace
