// The block copy and fill, the column writes and the runs of columns make their
// accesses in runs that end before the machine's deadline. They must be exactly the
// accesses that one call per unit makes: the same video memory, registers, clock,
// interrupt delivery times and frames, also while interrupts come in the middle of a
// block, a handler changes the plane being written, and the scan-out renders the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "tests/support/framesseen.h"

namespace {

using testframes::FrameSeen;

struct Outcome {
    std::vector<std::uint8_t> planes;  // and the plane selects at the end
    pc::Time end = 0;
    std::vector<pc::Time> interrupts;
    std::vector<FrameSeen> frames;
};

struct Handler {
    pc::Machine* machine = nullptr;
    Outcome* outcome = nullptr;
    bool switchPlanes = false;
    std::uint8_t plane = 1;
};

// Records its time, sends EOI and, unchained, moves the writes and reads to the other of
// two planes.
void TimerHandler(void* context, pc::InterruptFrame&)
{
    auto* h = static_cast<Handler*>(context);
    h->outcome->interrupts.push_back(h->machine->Now());
    if (h->switchPlanes) {
        h->plane = h->plane == 1 ? 2 : 1;
        h->machine->Out16(pc::kSeqIndexPort, static_cast<std::uint16_t>(pc::kSeqMapMask | ((1u << h->plane) << 8)));
        h->machine->Out16(pc::kGcIndexPort, static_cast<std::uint16_t>(pc::kGcReadMapSelect | (h->plane << 8)));
    }
    h->machine->Out8(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
}

enum class Kind { Copy, Fill, Column, ColumnWhereZero, Columns, ColumnsWhereZero };

struct Case {
    const char* name;
    Kind kind;
    unsigned unit;         // bytes per access; a column's stride
    std::uint32_t count;   // accesses
    std::uint16_t offset;  // where the block begins
    std::uint32_t value;   // the fill's unit
    bool chained;          // mode 13h as the BIOS sets it, else unchained
    bool onTheTick;        // an access of the first block ends exactly as the timer fires
};

// A column's bytes are 0 as often as not, so that a column where zero finds both.
std::vector<std::uint8_t> Source(const Case& c, std::uint32_t seed)
{
    const bool column = c.kind != Kind::Copy && c.kind != Kind::Fill;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.count) * (column ? 1 : c.unit));
    std::uint32_t x = seed;
    for (std::uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
        if (column && (x >> 30) < 2) b = 0;
    }
    return bytes;
}

// A rasteriser's run of columns over `count` bytes: of 0 to 44 bytes each, the planes in
// turn, every fourth a byte further on.
std::vector<pc::WindowColumn> Columns(const Case& c)
{
    std::vector<pc::WindowColumn> run;
    std::uint32_t left = c.count;
    for (std::uint32_t j = 0; left > 0; ++j) {
        pc::WindowColumn col;
        col.plane = static_cast<std::uint8_t>(j & 3);
        col.offset = static_cast<std::uint16_t>(c.offset + j / 4);
        col.count = static_cast<std::uint8_t>(std::min<std::uint32_t>(left, j * 7 % 45));
        left -= col.count;
        run.push_back(col);
    }
    return run;
}

// A run of columns as the calls it stands for.
void ColumnsOneByOne(pc::Machine& m, const std::vector<pc::WindowColumn>& run, std::uint16_t stride,
                     const std::uint8_t* values, bool whereZero)
{
    for (const pc::WindowColumn& col : run) {
        m.Cli();
        m.Out16(pc::kSeqIndexPort, static_cast<std::uint16_t>(pc::kSeqMapMask | (1u << col.plane) << 8));
        m.Out16(pc::kGcIndexPort, static_cast<std::uint16_t>(pc::kGcReadMapSelect | col.plane << 8));
        m.Sti();
        for (std::uint32_t k = 0; k < col.count; ++k) {
            const auto at = static_cast<std::uint16_t>(col.offset + k * stride);
            if (whereZero && m.ReadWindow8(at) != 0) continue;
            m.WriteWindow8(at, values[k]);
        }
        values += col.count;
    }
}

// A machine in mode 13h, unchained unless `chained`, whose timer handler records its
// times (and switches planes, unchained); Finish ends the frame and reads the outcome.
struct Rig {
    Outcome outcome;
    testframes::FramesSeen recorder{outcome.frames};
    pc::Machine m;
    Handler handler;

    explicit Rig(bool chained) : handler{&m, &outcome, !chained}
    {
        m.SetFrameSink(&recorder);
        m.SetVector(8, pc::Vector{&TimerHandler, &handler});
        m.BiosSetMode(0x13);
        if (!chained) m.Out16(pc::kSeqIndexPort, static_cast<std::uint16_t>(pc::kSeqMemoryMode | (0x06 << 8)));
    }
    Outcome Finish()
    {
        m.AdvanceTo(m.vga.FrameStartTime(m.CurrentFrame() + 1));  // the last frame ends
        for (unsigned p = 0; p < 4; ++p)
            for (std::uint32_t o = 0; o < pc::kPlaneSize; ++o)
                outcome.planes.push_back(m.vga.Plane(p, static_cast<std::uint16_t>(o)));
        outcome.planes.push_back(m.vga.Seq(pc::kSeqMapMask));
        outcome.planes.push_back(m.vga.Gc(pc::kGcReadMapSelect));
        outcome.end = m.Now();
        m.SetFrameSink(nullptr);
        return outcome;
    }
};

// Two blocks of other bytes with a pause between, so that the second begins at another
// phase of the timer and the beam.
Outcome Write(const Case& c, bool asBlocks)
{
    Rig rig(c.chained);
    pc::Machine& m = rig.m;
    if (!c.chained) {
        m.Out16(pc::kSeqIndexPort, static_cast<std::uint16_t>(pc::kSeqMapMask | (0x02 << 8)));
        m.Out16(pc::kGcIndexPort, static_cast<std::uint16_t>(pc::kGcReadMapSelect | (0x01 << 8)));
    }
    m.RequestImages(true);
    // A timer interrupt every 250 us or so: dozens in each block.
    m.Out8(pc::kPitControlPort, pc::kPitControlMode3Ch0);
    m.Out8(pc::kPitChannel0Port, 0x2B);
    m.Out8(pc::kPitChannel0Port, 0x01);

    if (c.onTheTick) m.AdvanceTo(m.pit.nextIrq - 1000 * m.Cost().memoryAccess);
    for (std::uint32_t block = 0; block < 2; ++block) {
        const std::vector<std::uint8_t> source = Source(c, 12345 + block);
        const std::uint32_t value = c.value + block * 0x01010101u;
        // A column over what the first block left: a byte read 0 takes a write.
        const bool column = c.kind == Kind::Column || c.kind == Kind::ColumnWhereZero;
        const bool whereZero = (c.kind == Kind::ColumnWhereZero || c.kind == Kind::ColumnsWhereZero) && block == 1;
        if (c.kind == Kind::Columns || c.kind == Kind::ColumnsWhereZero) {
            // Entered with interrupts off and the timer pending: the first STI delivers.
            m.Cli();
            const std::vector<pc::WindowColumn> run = Columns(c);
            if (asBlocks) {
                m.WriteWindowColumns(run.data(), static_cast<std::uint32_t>(run.size()),
                                     static_cast<std::uint16_t>(c.unit), source.data(), whereZero);
            } else {
                ColumnsOneByOne(m, run, static_cast<std::uint16_t>(c.unit), source.data(), whereZero);
            }
        } else if (asBlocks) {
            if (c.kind == Kind::Fill) m.FillWindow(c.offset, value, c.count, c.unit);
            else if (c.kind == Kind::Copy) m.CopyToWindow(c.offset, source.data(), c.count, c.unit);
            else m.WriteWindowColumn(c.offset, static_cast<std::uint16_t>(c.unit), source.data(), c.count, whereZero);
        } else if (column) {
            for (std::uint32_t k = 0; k < c.count; ++k) {
                const auto at = static_cast<std::uint16_t>(c.offset + k * c.unit);
                if (whereZero && m.ReadWindow8(at) != 0) continue;
                m.WriteWindow8(at, source[k]);
            }
        } else {
            for (std::uint32_t k = 0; k < c.count; ++k) {
                const auto at = static_cast<std::uint16_t>(c.offset + k * c.unit);
                std::uint32_t v = value;
                if (c.kind == Kind::Copy) {
                    v = 0;
                    for (unsigned i = 0; i < c.unit; ++i) v |= static_cast<std::uint32_t>(source[k * c.unit + i]) << (8 * i);
                }
                if (c.unit == 1) m.WriteWindow8(at, static_cast<std::uint8_t>(v));
                else if (c.unit == 2) m.WriteWindow16(at, static_cast<std::uint16_t>(v));
                else m.WriteWindow32(at, v);
            }
        }
        for (int i = 0; i < 777; ++i) m.In8(0x61);
    }
    return rig.Finish();
}

TEST(BlockAccess, BlocksAreTheSameAccessesAsOneCallPerUnit)
{
    const Case cases[] = {
        {"copy bytes, unchained, wrapping", Kind::Copy, 1, 90000, 0xF000, 0, false, false},
        {"copy words, unchained, on the tick", Kind::Copy, 2, 50000, 0x0101, 0, false, true},
        {"copy doublewords, unchained, odd start", Kind::Copy, 4, 30000, 0x3FFF, 0, false, false},
        {"copy doublewords, chained", Kind::Copy, 4, 30000, 0x8000, 0, true, false},
        {"fill bytes, unchained, on the tick", Kind::Fill, 1, 120000, 0x0000, 0x5A, false, true},
        {"fill words of one byte, unchained", Kind::Fill, 2, 60000, 0x7FFF, 0xC3C3, false, false},
        {"fill words of two bytes, unchained", Kind::Fill, 2, 40000, 0x0000, 0x1234, false, false},
        {"fill doublewords, chained, wrapping", Kind::Fill, 4, 40000, 0xFFFE, 0xA5A5A5A5, true, false},
        {"column, unchained, on the tick", Kind::Column, 80, 90000, 0x0010, 0, false, true},
        {"column, chained", Kind::Column, 81, 60000, 0x0000, 0, true, false},
        {"column where zero, unchained", Kind::ColumnWhereZero, 80, 90000, 0x0007, 0, false, false},
        {"column where zero, unchained, on the tick", Kind::ColumnWhereZero, 79, 70000, 0x1234, 0, false, true},
        {"column where zero, chained", Kind::ColumnWhereZero, 80, 60000, 0x0000, 0, true, false},
        {"columns, unchained, on the tick", Kind::Columns, 80, 90000, 0x0010, 0, false, true},
        {"columns, chained", Kind::Columns, 80, 60000, 0x0000, 0, true, false},
        {"columns where zero, unchained", Kind::ColumnsWhereZero, 80, 90000, 0x0007, 0, false, false},
        {"columns where zero, unchained, on the tick", Kind::ColumnsWhereZero, 79, 70000, 0x1234, 0, false, true},
        {"columns where zero, chained", Kind::ColumnsWhereZero, 80, 60000, 0x0000, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome single = Write(c, false);
        const Outcome blocks = Write(c, true);
        ASSERT_GT(single.interrupts.size(), 40u);  // the blocks were interrupted often
        ASSERT_GE(single.frames.size(), 2u);       // and crossed frame ends
        EXPECT_EQ(blocks.end, single.end);
        EXPECT_EQ(blocks.interrupts, single.interrupts);
        EXPECT_TRUE(blocks.frames == single.frames);
        EXPECT_TRUE(blocks.planes == single.planes);
    }
}

// A ball's run of columns, small enough to end before the deadline as a whole, is made in
// one go: the same as the single calls also where columns overlap (the order counts where
// zero), wrap in the window or are empty, when entered with interrupts off, and when the
// run's last access ends exactly as the timer fires (it must then go the single way).
struct RunCase {
    const char* name;
    std::vector<pc::WindowColumn> columns;
    std::uint16_t stride;
    bool whereZero;
    bool interruptsOff;
    bool chained;
    bool endsOnTheTick;
    bool blankPage;  // all zeros: every byte where zero is a read and a write
};

Outcome WriteRun(const RunCase& c, bool asBlocks)
{
    Rig rig(c.chained);
    pc::Machine& m = rig.m;
    // A page half of zeros, so that a where-zero run finds both, or a blank one.
    for (unsigned p = 0; p < 4; ++p)
        for (std::uint32_t o = 0; o < pc::kPlaneSize; ++o)
            m.vga.PokePlane(p, static_cast<std::uint16_t>(o),
                            c.blankPage || (o * 7 + p) % 5 < 2 ? 0 : static_cast<std::uint8_t>(o));
    std::uint32_t bytes = 0;
    for (const pc::WindowColumn& col : c.columns) bytes += col.count;
    const std::vector<std::uint8_t> values = Source(Case{"", Kind::Columns, c.stride, bytes, 0, 0, c.chained, false}, 99);
    if (c.endsOnTheTick) {
        // The run's accesses at most, as the machine bounds them before it takes the run
        // in one go: its last ends as IRQ 0 is raised.
        const pc::Time most = c.columns.size() * 2 * m.Cost().portAccess +
                              bytes * (c.whereZero ? 2 : 1) * m.Cost().memoryAccess;
        m.AdvanceTo(m.pit.nextIrq - most);
    } else {
        m.AdvanceTo(m.pit.nextIrq + 10 * m.Cost().memoryAccess);  // well clear of the next
    }
    if (c.interruptsOff) m.Cli();
    if (asBlocks)
        m.WriteWindowColumns(c.columns.data(), static_cast<std::uint32_t>(c.columns.size()), c.stride, values.data(),
                             c.whereZero);
    else
        ColumnsOneByOne(m, c.columns, c.stride, values.data(), c.whereZero);
    rig.outcome.planes.push_back(m.InterruptFlag() ? 1 : 0);
    for (int i = 0; i < 77; ++i) m.In8(0x61);
    return rig.Finish();
}

// A disc of radius r as the rasteriser makes it: columns -r .. r-1 about x = 100, row 60.
std::vector<pc::WindowColumn> Disc(int r)
{
    std::vector<pc::WindowColumn> run;
    for (int u = -r; u < r; ++u) {
        int h = 0;
        while ((h + 1) * (h + 1) + u * u <= r * r) ++h;
        const int x = 100 + u;
        run.push_back({static_cast<std::uint16_t>((60 - h) * 80 + x / 4), static_cast<std::uint8_t>(x & 3),
                       static_cast<std::uint8_t>(2 * h + 1)});
    }
    return run;
}

TEST(BlockAccess, ABallsRunInOneGoIsTheSameAsTheSingleCalls)
{
    const std::vector<pc::WindowColumn> overlapping = {
        {0x0100, 1, 30}, {0x0100, 1, 30}, {0x0150, 2, 0}, {0x0101, 1, 25}, {0x0100, 1, 12}};
    const std::vector<pc::WindowColumn> wrapping = {{0xFF00, 0, 20}, {0xFFF0, 3, 9}, {0x0000, 2, 0}};
    const RunCase cases[] = {
        {"a disc in front", Disc(22), 80, false, false, false, false, false},
        {"a disc behind", Disc(22), 80, true, false, false, false, false},
        {"a small disc behind, interrupts off", Disc(3), 80, true, true, false, false, false},
        {"overlapping columns", overlapping, 80, false, false, false, false, false},
        {"overlapping columns behind", overlapping, 80, true, false, false, false, false},
        {"columns wrapping in the window, the last empty", wrapping, 80, false, true, false, false, false},
        {"columns wrapping behind, odd stride", wrapping, 81, true, false, false, false, false},
        {"a disc in front ending on the tick", Disc(12), 80, false, false, false, true, false},
        {"a disc behind a blank page ending on the tick", Disc(12), 80, true, false, false, true, true},
        {"a disc behind ending before the tick", Disc(12), 80, true, false, false, true, false},
        {"a disc, chained", Disc(12), 80, true, false, true, false, false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome single = WriteRun(c, false);
        const Outcome blocks = WriteRun(c, true);
        ASSERT_FALSE(single.interrupts.empty());
        EXPECT_EQ(blocks.end, single.end);
        EXPECT_EQ(blocks.interrupts, single.interrupts);
        EXPECT_TRUE(blocks.frames == single.frames);
        EXPECT_TRUE(blocks.planes == single.planes);
    }
}

}  // namespace
