// The machine's interrupt delivery, pause, processor models, BIOS and DOS services.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "tests/support/portlog.h"

namespace {

struct Counter {
    pc::Machine* machine = nullptr;
    std::vector<pc::Time> times;
    bool sendEoi = true;
};

void CountingHandler(void* context, pc::InterruptFrame&)
{
    auto* counter = static_cast<Counter*>(context);
    counter->times.push_back(counter->machine->Now());
    if (counter->sendEoi) counter->machine->Out8(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
}

void ProgramTimer(pc::Machine& m, std::uint16_t count)
{
    m.Out8(pc::kPitControlPort, pc::kPitControlMode3Ch0);
    m.Out8(pc::kPitChannel0Port, static_cast<std::uint8_t>(count & 0xFF));
    m.Out8(pc::kPitChannel0Port, static_cast<std::uint8_t>(count >> 8));
}

TEST(Machine, InterruptArrivesAtTheFirstAccessAfterItsTime)
{
    pc::Machine m;
    Counter counter;
    counter.machine = &m;
    m.SetVector(8, pc::Vector{&CountingHandler, &counter});
    ProgramTimer(m, 1000);
    const pc::Time due = m.Now() + pc::TimeOfCycle(1000, pc::kPitHz);
    while (counter.times.empty()) m.In8(0x61);  // 1 us per access
    EXPECT_GE(counter.times[0], due);
    EXPECT_LT(counter.times[0], due + m.Cost().portAccess + m.Cost().portAccess);
}

TEST(Machine, DisabledInterruptsHoldOneRequestUntilSti)
{
    pc::Machine m;
    Counter counter;
    counter.machine = &m;
    m.SetVector(8, pc::Vector{&CountingHandler, &counter});
    ProgramTimer(m, 100);
    m.Cli();
    for (int i = 0; i < 1000; ++i) m.In8(0x61);  // ten periods go by
    EXPECT_TRUE(counter.times.empty());
    m.Sti();
    EXPECT_EQ(counter.times.size(), 1u);  // the held request, at once
}

TEST(Machine, NoEoiBlocksFurtherTimerInterrupts)
{
    pc::Machine m;
    Counter counter;
    counter.machine = &m;
    counter.sendEoi = false;
    m.SetVector(8, pc::Vector{&CountingHandler, &counter});
    ProgramTimer(m, 100);
    for (int i = 0; i < 1000; ++i) m.In8(0x61);
    EXPECT_EQ(counter.times.size(), 1u);
    m.Out8(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
    EXPECT_EQ(counter.times.size(), 2u);  // the one held meanwhile
}

TEST(Machine, PauseMovesTheClockToTheNextEvent)
{
    pc::Machine m;
    Counter counter;
    counter.machine = &m;
    m.SetVector(8, pc::Vector{&CountingHandler, &counter});
    ProgramTimer(m, 50000);
    const pc::Time due = m.Now() + pc::TimeOfCycle(50000, pc::kPitHz);
    while (counter.times.empty()) m.Pause();
    EXPECT_EQ(counter.times[0], due);
}

TEST(Machine, BiosTimerKeepsTimeOfDayAndPassesMidnight)
{
    pc::Machine m;
    m.bios.timeOfDay = pc::kTicksPerDay - 2;
    const pc::Time tick = pc::TimeOfCycle(65536, pc::kPitHz);
    m.AdvanceTo(tick);
    EXPECT_EQ(m.bios.timeOfDay, pc::kTicksPerDay - 1);
    EXPECT_EQ(m.bios.midnightFlag, 0);
    m.AdvanceTo(2 * tick);
    EXPECT_EQ(m.bios.timeOfDay, 0u);
    EXPECT_EQ(m.bios.midnightFlag, 1);
    EXPECT_EQ(m.pic.isr, 0);  // it sent its end of interrupt
}

TEST(Machine, KeyboardBufferHoldsFifteenKeys)
{
    pc::Machine m;
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(m.PushKey(pc::kKeySpace));
    EXPECT_FALSE(m.PushKey(pc::kKeyEnter));
    EXPECT_EQ(m.bios.keys.Count(), 15);
    std::uint16_t key = 0;
    EXPECT_TRUE(m.BiosKeyStatus(&key));
    EXPECT_EQ(key, pc::kKeySpace);
    EXPECT_EQ(m.bios.keys.Count(), 15);  // function 01h leaves it
    EXPECT_EQ(m.BiosReadKey(), pc::kKeySpace);
    EXPECT_EQ(m.bios.keys.Count(), 14);
}

TEST(Machine, GreyKeysComeOutWithZeroCharacter)
{
    pc::Machine m;
    m.PushKey(pc::kKeyUpGrey);
    m.PushKey(pc::kKeyF1);
    std::uint16_t key = 0;
    ASSERT_TRUE(m.BiosKeyStatus(&key));
    EXPECT_EQ(key, 0x4800);
    EXPECT_EQ(m.BiosReadKey(), 0x4800);
    EXPECT_EQ(m.BiosReadKey(), 0x3B00);
}

TEST(Machine, KeysOnlyTheEnhancedFunctionsGiveArePassedOver)
{
    // F11, F12, Shift+F11, Alt+F12, Ctrl+Up: taken out of the buffer by 01h and 00h alike.
    const std::uint16_t keys[] = {0x8500, 0x8600, 0x8700, 0x8C00, 0x8DE0};
    for (const std::uint16_t enhanced : keys) {
        pc::Machine m;
        m.PushKey(enhanced);
        std::uint16_t key = 0;
        EXPECT_FALSE(m.BiosKeyStatus(&key)) << std::hex << enhanced;
        EXPECT_TRUE(m.bios.keys.Empty()) << std::hex << enhanced;
        m.PushKey(enhanced);
        m.PushKey(pc::kKeyF1);
        m.PushKey(enhanced);
        m.PushKey(pc::kKeyEsc);
        EXPECT_EQ(m.BiosReadKey(), pc::kKeyF1) << std::hex << enhanced;
        ASSERT_TRUE(m.BiosKeyStatus(&key));
        EXPECT_EQ(key, pc::kKeyEsc) << std::hex << enhanced;
        EXPECT_EQ(m.bios.keys.Count(), 1);
    }
}

struct ProbeLog {
    int faults = 0;
    std::uint16_t skip = pc::kProbeLength;
    std::vector<std::uint16_t> ips;
};

void ProbeHandler(void* context, pc::InterruptFrame& frame)
{
    auto* log = static_cast<ProbeLog*>(context);
    ++log->faults;
    log->ips.push_back(frame.ip);
    frame.ip = static_cast<std::uint16_t>(frame.ip + log->skip);
}

TEST(Machine, ProbesThatTheModelLacksRaiseInterruptSix)
{
    struct Case {
        pc::CpuModel model;
        int faults;  // of the four probes, newest first
        bool pushStoresDecremented;
    };
    for (const Case c : {Case{pc::CpuModel::I8086, 4, true}, Case{pc::CpuModel::I80186, 3, true},
                         Case{pc::CpuModel::I80286, 2, false}, Case{pc::CpuModel::I80386, 1, false},
                         Case{pc::CpuModel::I80486, 0, false}}) {
        pc::Machine m(pc::MachineConfig{c.model, {}});
        ProbeLog log;
        m.SetVector(6, pc::Vector{&ProbeHandler, &log});
        const std::uint16_t start = m.cpu.ip;
        for (pc::Probe p : {pc::Probe::Xadd, pc::Probe::MovFromCr0, pc::Probe::Smsw, pc::Probe::ShlImmediate})
            m.ExecuteProbe(p);
        EXPECT_EQ(log.faults, c.faults) << pc::CpuModelName(c.model);
        EXPECT_EQ(m.cpu.ip, start + 4 * pc::kProbeLength);
        for (std::size_t i = 0; i < log.ips.size(); ++i)
            EXPECT_EQ(log.ips[i], start + i * pc::kProbeLength) << "return address is the faulting probe";
        EXPECT_EQ(m.PushStackPointer() != m.StackPointer(), c.pushStoresDecremented);
    }
}

TEST(Machine, AHandlerThatDoesNotSkipTheProbeIsAFault)
{
    pc::Machine m(pc::MachineConfig{pc::CpuModel::I80286, {}});
    ProbeLog log;
    log.skip = 0;
    m.SetVector(6, pc::Vector{&ProbeHandler, &log});
    EXPECT_THROW(m.ExecuteProbe(pc::Probe::Xadd), pc::MachineFault);
}

TEST(Machine, DosVectorsAndTheTraceOfPortWrites)
{
    pc::Machine m;
    const pc::Vector bios = m.DosGetVector(8);
    EXPECT_EQ(bios, m.BiosTimerVector());
    ProbeLog log;
    m.DosSetVector(8, pc::Vector{&ProbeHandler, &log});
    EXPECT_EQ(m.GetVector(8).context, &log);
    testlog::PortLog ports(m);
    ports.On(true);
    m.Out16(pc::kSeqIndexPort, 0x0F02);
    m.Out8(pc::kDacWriteIndexPort, 7);
    const std::vector<testlog::PortWrite> writes = ports.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].port, pc::kSeqIndexPort);
    EXPECT_EQ(writes[0].value, 0x0F02);
    EXPECT_EQ(writes[0].width, 16);
    EXPECT_EQ(m.vga.Seq(pc::kSeqMapMask), 0x0F);
    EXPECT_EQ(writes[1].width, 8);
}

TEST(Machine, TeletypeWritesAtTheCursorAndScrolls)
{
    pc::Machine m;
    for (char c : std::string("Hi\r\n")) m.BiosTeletype(static_cast<std::uint8_t>(c));
    EXPECT_EQ(m.vga.ReadText(0), 'H');
    EXPECT_EQ(m.vga.ReadText(2), 'i');
    EXPECT_EQ(m.bios.cursorRow, 1);
    EXPECT_EQ(m.bios.cursorCol, 0);
    for (int i = 0; i < 24; ++i) {
        m.BiosTeletype('\r');
        m.BiosTeletype('\n');
    }
    EXPECT_EQ(m.bios.cursorRow, 24);
    EXPECT_EQ(m.vga.ReadText(0), ' ');  // scrolled away
}

}  // namespace
