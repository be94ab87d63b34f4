// The machine's event log: what each device decodes from its writes, the beam stamped
// on each event as it happens, the time order, and the cut into frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "pc/events.h"
#include "pc/machine.h"

namespace {

using pc::EventKind;

struct Decoded {
    EventKind kind;
    std::uint8_t index;
    std::uint32_t value;
    bool operator==(const Decoded&) const = default;
};

std::vector<Decoded> DecodedOf(const pc::FrameEvents& f)
{
    std::vector<Decoded> out;
    for (const pc::DeviceEvent& e : f.events)
        if (e.kind != EventKind::PortWrite) out.push_back({e.kind, e.index, e.value});
    return out;
}

void EoiHandler(void* context, pc::InterruptFrame&)
{
    static_cast<pc::Machine*>(context)->Out8(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
}

TEST(Events, EachWriteDecodedByItsDeviceAndStampedWithTheBeam)
{
    pc::Machine m;
    m.Cli();  // no timer between the writes
    pc::EventLog log(pc::EventLog::Keep::Whole);
    m.SetEventLog(&log);
    m.AdvanceTo(m.vga.LineStartTime(0, 100) + pc::Microseconds(3));
    m.Out8(pc::kDacWriteIndexPort, 7);
    for (const std::uint8_t c : {std::uint8_t{10}, std::uint8_t{20}, std::uint8_t{30}}) m.Out8(pc::kDacDataPort, c);
    m.Out16(pc::kCrtcIndexPort, 0x400C);  // the start address, high byte then low
    m.Out16(pc::kCrtcIndexPort, 0x000D);
    m.Out16(pc::kSeqIndexPort, 0x0402);   // Map Mask: plane 2
    m.Out16(pc::kGcIndexPort, 0x0304);    // Read Map Select: plane 3
    m.Out8(pc::kAcPort, 0x01);            // attribute index, then its data
    m.Out8(pc::kAcPort, 0x3F);
    m.Out8(pc::kDacMaskPort, 0xF0);
    m.Out8(pc::kPitControlPort, pc::kPitControlMode3Ch0);
    m.Out8(pc::kPitChannel0Port, 0x34);
    m.Out8(pc::kPitChannel0Port, 0x12);
    m.Out8(pc::kPitChannel0Port, 0x00);   // count 0 is 65536 clocks
    m.Out8(pc::kPitChannel0Port, 0x00);
    const std::uint8_t column[3] = {1, 2, 3};
    m.WriteWindowColumn(0x0010, 80, column, 3, false);  // three rows of one column
    const std::vector<Decoded> expected = {
        {EventKind::DacWriteIndex, 0, 7},
        {EventKind::DacEntry, 7, 10u << 16 | 20u << 8 | 30u},
        {EventKind::Crtc, pc::kCrtcStartHigh, 0x40},
        {EventKind::Crtc, pc::kCrtcStartLow, 0x00},
        {EventKind::Sequencer, pc::kSeqMapMask, 0x04},
        {EventKind::Graphics, pc::kGcReadMapSelect, 0x03},
        {EventKind::Attribute, 0x01, 0x3F},
        {EventKind::DacMask, 0, 0xF0},
        {EventKind::TimerControl, 0, pc::kPitControlMode3Ch0},
        {EventKind::TimerCount, 0, 0x1234},
        {EventKind::TimerCount, 0, 65536},
        {EventKind::WindowBytes, 0x04, 3},
    };
    EXPECT_EQ(DecodedOf(log.Current()), expected);
    const pc::DeviceEvent& stores = log.Current().events.back();
    EXPECT_EQ(stores.port, 0x0010);
    EXPECT_EQ(stores.extra, 80u) << "the stride";
    EXPECT_EQ(stores.end - stores.time, 3 * m.Cost().memoryAccess);

    // Every write as made too, each stamped where the beam was.
    std::size_t writes = 0;
    for (const pc::DeviceEvent& e : log.Current().events) {
        writes += e.kind == EventKind::PortWrite;
        const pc::BeamPosition beam = m.vga.BeamAt(e.time);
        EXPECT_EQ(e.line, beam.line);
        EXPECT_EQ(e.dot, beam.dot);
        EXPECT_EQ(e.line, 100u);
    }
    EXPECT_EQ(writes, 16u);
}

TEST(Events, TheTimerInterruptRaisedEnteredAndAcknowledgedInTimeOrder)
{
    pc::Machine m;
    m.SetVector(8, pc::Vector{&EoiHandler, &m});
    pc::EventLog log(pc::EventLog::Keep::Whole);
    m.SetEventLog(&log);
    m.Out8(pc::kPitControlPort, pc::kPitControlMode3Ch0);
    m.Out8(pc::kPitChannel0Port, 100);
    m.Out8(pc::kPitChannel0Port, 0);
    const pc::Time due = m.Now() + pc::TimeOfCycle(100, pc::kPitHz);
    // DAC writes until the interrupt: the one that reaches it is made before the
    // interrupt is noticed, yet the request is logged where it happened.
    while (m.Now() < due + pc::Microseconds(5)) m.Out8(pc::kDacWriteIndexPort, 1);
    const auto& events = log.Current().events;
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                               [](const pc::DeviceEvent& a, const pc::DeviceEvent& b) { return a.time < b.time; }));
    std::vector<EventKind> irq;
    pc::Time raised = 0;
    for (const pc::DeviceEvent& e : events) {
        if (e.kind != EventKind::IrqRaised && e.kind != EventKind::IrqEntered && e.kind != EventKind::IrqAcknowledged)
            continue;
        irq.push_back(e.kind);
        EXPECT_EQ(e.index, 0) << "IRQ 0";
        if (e.kind == EventKind::IrqRaised) raised = e.time;
        if (e.kind == EventKind::IrqEntered) {
            EXPECT_EQ(e.value, 8u) << "vector 8";
        }
    }
    EXPECT_EQ(irq, (std::vector<EventKind>{EventKind::IrqRaised, EventKind::IrqEntered, EventKind::IrqAcknowledged}));
    EXPECT_EQ(raised, due);
}

TEST(Events, StatusReadsCountedInRunsOfOneValue)
{
    pc::Machine m;
    m.Cli();
    pc::EventLog log(pc::EventLog::Keep::Whole);
    m.SetEventLog(&log);
    constexpr int kReads = 20000;  // 20 ms: more than a frame, through every stretch
    for (int i = 0; i < kReads; ++i) m.In8(pc::kInputStatus1Port);
    m.AdvanceTo(m.vga.FrameStartTime(m.CurrentFrame() + 1));  // the frame end closes the last run
    std::uint64_t counted = 0;
    std::uint32_t runs = 0;
    for (const pc::DeviceEvent& e : log.Current().events) {
        if (e.kind != EventKind::StatusReads) continue;
        counted += e.value;
        ++runs;
        EXPECT_EQ(e.index, m.vga.StatusAt(e.time)) << "the run's first read";
    }
    EXPECT_EQ(counted, static_cast<std::uint64_t>(kReads));
    EXPECT_GT(runs, 400u * 2) << "display and blank of every line";
}

// A wait makes the reads of a polling loop in one step: the log counts them all the same.
TEST(Events, AStatusWaitCountsTheReadsOfTheLoopItStandsFor)
{
    struct Reads {
        std::uint64_t total = 0;
        std::vector<std::pair<pc::Time, std::uint32_t>> runs;
    };
    auto poll = [](bool wait) {
        pc::Machine m;
        m.Cli();
        pc::EventLog log(pc::EventLog::Keep::Whole);
        m.SetEventLog(&log);
        for (int i = 0; i < 3; ++i) {  // the retrace's start and end, then the display's
            const std::uint8_t want = i == 1 ? 0 : pc::kStatusVerticalRetrace;
            if (wait) m.WaitInputStatus1(pc::kStatusVerticalRetrace, want);
            else
                while ((m.In8(pc::kInputStatus1Port) & pc::kStatusVerticalRetrace) != want) {
                }
        }
        m.AdvanceTo(m.vga.FrameStartTime(m.CurrentFrame() + 1));
        Reads r;
        for (const pc::DeviceEvent& e : log.Current().events)
            if (e.kind == EventKind::StatusReads) {
                r.total += e.value;
                r.runs.emplace_back(e.time, e.value);
            }
        return r;
    };
    const Reads loop = poll(false);
    const Reads wait = poll(true);
    EXPECT_GT(loop.total, 1000u);
    EXPECT_EQ(wait.total, loop.total);
    EXPECT_EQ(wait.runs, loop.runs);
}

TEST(Events, AModeSetIsStampedWhereItHappenedAndLoadsTheDac)
{
    pc::Machine m;
    m.Cli();
    pc::EventLog log(pc::EventLog::Keep::Whole);
    m.SetEventLog(&log);
    m.AdvanceTo(m.vga.LineStartTime(0, 200) + pc::Microseconds(10));
    m.Out8(pc::kDacWriteIndexPort, 3);
    const pc::Time before = m.Now();
    const std::uint32_t lineThen = m.vga.BeamAt(before).line;
    m.BiosSetMode(0x13);
    // The new timing moves the beam's epoch: worked out now, the earlier write would land
    // on the line of the change.
    ASSERT_NE(m.vga.BeamAt(before).line, lineThen);
    const auto& events = log.Current().events;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].line, lineThen);
    std::vector<Decoded> dac;
    for (const pc::DeviceEvent& e : events) {
        if (e.kind == EventKind::ModeSet) {
            EXPECT_EQ(e.index, 0x13);
        }
        if (e.kind != EventKind::DacEntry) continue;
        const std::uint8_t* c = m.vga.Dac(e.index);
        dac.push_back({e.kind, e.index, e.value});
        EXPECT_EQ(e.value, static_cast<std::uint32_t>(c[0] << 16 | c[1] << 8 | c[2])) << int{e.index};
    }
    EXPECT_EQ(dac.size(), 256u);
}

TEST(Events, CutIntoFramesAtEachFrameEnd)
{
    pc::Machine m;
    m.Cli();
    pc::EventLog log;
    m.SetEventLog(&log);
    const std::uint64_t first = m.CurrentFrame();
    for (std::uint64_t f = first; f < first + 3; ++f) {
        m.AdvanceTo(m.vga.LineStartTime(f, 50));
        m.Out8(pc::kDacWriteIndexPort, static_cast<std::uint8_t>(f));
    }
    m.AdvanceTo(m.vga.FrameStartTime(first + 3) + pc::Microseconds(1));
    const pc::FrameEvents& ended = log.Ended();
    const pc::FrameEvents& before = log.BeforeEnded();
    EXPECT_EQ(ended.frame, first + 2);
    EXPECT_EQ(before.frame, first + 1);
    EXPECT_EQ(log.Current().frame, first + 3);
    EXPECT_EQ(before.end, ended.start);
    EXPECT_EQ(ended.end, m.vga.FrameStartTime(first + 3));
    for (const pc::FrameEvents* f : {&before, &ended}) {
        bool latched = false;
        for (const pc::DeviceEvent& e : f->events) {
            EXPECT_GE(e.time, f->start);
            EXPECT_LT(e.time, f->end);
            if (e.kind == EventKind::DacWriteIndex) {
                EXPECT_EQ(e.value, f->frame & 0xFF);
            }
            if (e.kind == EventKind::StartLatched) {
                latched = true;
                EXPECT_EQ(e.line, m.vga.Timing().retraceStart);
                EXPECT_EQ(e.dot, 0u);
            }
        }
        EXPECT_TRUE(latched) << f->frame;
    }
    m.SetEventLog(nullptr);
    m.Out8(pc::kDacWriteIndexPort, 9);
    EXPECT_TRUE(log.Current().events.empty()) << "nothing after the log is taken off";
}

}  // namespace
