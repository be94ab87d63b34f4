// Waiting on Input Status #1 makes the reads of a polling loop in one step per stretch
// of the status value. It must be exactly that loop: the same clock after every wait,
// interrupt delivery times and frames, also while the timer interrupts in the middle of
// a wait, its handler polls the status itself, the scan-out renders the frames and the
// program changes the timing between waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "tests/support/framesseen.h"

namespace {

constexpr std::uint8_t kRetrace = pc::kStatusVerticalRetrace;
constexpr std::uint8_t kDisabled = pc::kStatusDisplayDisabled;

using testframes::FrameSeen;

struct Outcome {
    std::vector<pc::Time> waitsEnd;  // the clock as each of the program's waits returns
    std::vector<pc::Time> interrupts;
    std::vector<FrameSeen> frames;
};

struct Case {
    const char* name;
    bool images;         // the scan-out renders every frame
    bool interrupts;     // IF set while the program waits
    bool handlerWaits;   // the timer's handler waits for a display-enable edge, as a raster effect does
    std::uint16_t timer; // timer channel 0's count
    bool retimes;        // the program switches between 25 and 28 MHz dot clocks now and then
};

struct Handler {
    pc::Machine* machine = nullptr;
    Outcome* outcome = nullptr;
    bool waits = false;
    bool batched = false;
};

// One wait: through the machine's wait or as a loop of reads.
void Wait(pc::Machine& m, bool batched, std::uint8_t mask, std::uint8_t want)
{
    if (batched) {
        m.WaitInputStatus1(mask, want);
        return;
    }
    while ((m.In8(pc::kInputStatus1Port) & mask) != want) {
    }
}

void TimerHandler(void* context, pc::InterruptFrame&)
{
    auto* h = static_cast<Handler*>(context);
    h->outcome->interrupts.push_back(h->machine->Now());
    if (h->waits) {
        Wait(*h->machine, h->batched, kDisabled, 0);
        Wait(*h->machine, h->batched, kDisabled, kDisabled);
        // A DAC write as the blank begins: it shows from the next line down.
        h->machine->Out8(pc::kDacWriteIndexPort, 0);
        h->machine->Out8(pc::kDacDataPort, static_cast<std::uint8_t>(h->outcome->interrupts.size() & 63));
    }
    h->machine->Out8(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
}

Outcome Poll(const Case& c, bool batched)
{
    Outcome outcome;
    testframes::FramesSeen recorder(outcome.frames);
    pc::Machine m;
    m.SetFrameSink(&recorder);
    Handler handler{&m, &outcome, c.handlerWaits, batched};
    m.SetVector(8, pc::Vector{&TimerHandler, &handler});
    m.BiosSetMode(0x13);
    for (std::uint16_t o = 0; o < 64000; ++o) m.vga.PokePlane(o & 3, o >> 2, static_cast<std::uint8_t>(o / 320));
    m.RequestImages(c.images);
    m.Out8(pc::kPitControlPort, pc::kPitControlMode3Ch0);
    m.Out8(pc::kPitChannel0Port, static_cast<std::uint8_t>(c.timer));
    m.Out8(pc::kPitChannel0Port, static_cast<std::uint8_t>(c.timer >> 8));
    if (!c.interrupts) m.Cli();

    // The waits of a frame loop, a credits fade's horizontal blanks and retrace ends,
    // with a little other work between that lands at other phases of the beam.
    for (int round = 0; round < 40; ++round) {
        Wait(m, batched, kRetrace, 0);
        Wait(m, batched, kRetrace, kRetrace);
        outcome.waitsEnd.push_back(m.Now());
        for (int line = 0; line < 12; ++line) {
            Wait(m, batched, kDisabled, 0);
            Wait(m, batched, kDisabled, kDisabled);
            outcome.waitsEnd.push_back(m.Now());
            for (int i = 0; i < round % 5; ++i) m.In8(0x61);
        }
        Wait(m, batched, kRetrace, kRetrace);
        Wait(m, batched, kRetrace, 0);
        outcome.waitsEnd.push_back(m.Now());
        if (c.retimes && round % 7 == 3) {
            const std::uint8_t misc = round % 2 ? 0x67 : 0x63;  // dot clock 28 or 25 MHz
            m.Out8(pc::kMiscWritePort, misc);
        }
        // Waits begun a whole number of reads before a status edge and before the
        // timer's tick, to the picosecond: the read that ends on it reads the new state.
        const pc::Time read = m.Cost().portAccess;
        const pc::Time early = static_cast<pc::Time>(round % 4 + 1) * read;
        m.AdvanceTo(m.vga.LineStartTime(m.CurrentFrame() + 1, 100) - early);
        Wait(m, batched, kDisabled, 0);
        outcome.waitsEnd.push_back(m.Now());
        m.AdvanceTo(m.vga.LineStartTime(m.CurrentFrame() + 1, m.vga.Timing().retraceStart) - early);
        Wait(m, batched, kRetrace, kRetrace);
        outcome.waitsEnd.push_back(m.Now());
        m.AdvanceTo(m.pit.nextIrq - early);
        Wait(m, batched, kRetrace, kRetrace);
        outcome.waitsEnd.push_back(m.Now());
        // A wait for nothing: one read.
        Wait(m, batched, 0, 0);
        outcome.waitsEnd.push_back(m.Now());
    }
    m.Sti();
    m.AdvanceTo(m.vga.FrameStartTime(m.CurrentFrame() + 1));  // the last frame ends
    outcome.waitsEnd.push_back(m.Now());
    m.SetFrameSink(nullptr);
    return outcome;
}

TEST(StatusWait, IsTheSameAsALoopOfReads)
{
    const Case cases[] = {
        {"interrupts on, images, the handler waits", true, true, true, 0x0400, false},
        {"interrupts on, no images", false, true, false, 0x012B, false},
        {"interrupts off, the timer pending throughout", true, false, false, 0x012B, false},
        {"interrupts on, images, a timer tick every few lines, timing changes", true, true, false, 0x0081, true},
        {"interrupts on, no images, the handler waits, timing changes", false, true, true, 0x0C00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome loop = Poll(c, false);
        const Outcome batched = Poll(c, true);
        ASSERT_GE(loop.frames.size(), 30u);
        if (c.interrupts) {
            ASSERT_GT(loop.interrupts.size(), 100u);
        }
        EXPECT_EQ(batched.waitsEnd, loop.waitsEnd);
        EXPECT_EQ(batched.interrupts, loop.interrupts);
        EXPECT_TRUE(batched.frames == loop.frames);
    }
}

}  // namespace
