// The whole PC: one clock, the CPU's interrupt flag and vectors, the interrupt
// controller, timer channel 0, the VGA, the BIOS and the DOS vector services, joined by
// a port bus. The program's code runs natively on the caller's thread and reaches the
// hardware only through these calls; each access costs machine time from the cost
// profile, and pending interrupts are delivered at access points, there and then.
//
// The inner loop: every access adds its cost to the clock and compares the clock with
// one deadline, the earliest of
//   - the next device event (a timer IRQ 0 edge, a VGA retrace start or frame end),
//   - the start of the next scanline the VGA must render before anything it shows may
//     change (never while no image is wanted),
//   - now, while an interrupt is pending and IF is set.
// An access that ends before the deadline is only its effect. One that reaches it takes
// the slow path, out of line: the scanlines begun by then are rendered, the effect
// happens, then the due events run, pending interrupts are delivered (their handlers
// make accesses of their own) and the deadline is worked out again. A port write may
// bring the deadline forward (an EOI, a timer count, STI), so it checks the deadline
// once more after its effect. A deadline that is too early only costs a slow path; one
// that is too late would be wrong, so whatever can bring it forward sets it again.
//
// The host receives every finished display frame through a FrameSink, at the instant
// the frame ends, and may push keys or switch the machine off from there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/events.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/stamps.h"
#include "pc/vga.h"

namespace pc {

class Machine;

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Frame `frame` has ended; `image` is its picture when images were requested.
    virtual void FrameEnded(Machine& machine, std::uint64_t frame, const FrameImage* image) = 0;
    // The time Machine::SetAlarm set has come (at the first access point at or after it).
    virtual void Alarm(Machine& machine) { (void)machine; }
};

// Thrown out of the running program when the machine is switched off.
struct MachineOff {
    int reason = 0;
};

// Thrown when the machine model meets something it cannot go on from.
struct MachineFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One column of a run of columns (Machine::WriteWindowColumns): the plane it is in, its
// first window offset and how many of the run's bytes are its own (0: the plane is
// selected, nothing written).
struct WindowColumn {
    std::uint16_t offset = 0;
    std::uint8_t plane = 0;
    std::uint8_t count = 0;
};

struct MachineConfig {
    CpuModel cpu = CpuModel::I80486;
    CostProfile cost;
};

class Machine {
public:
    explicit Machine(const MachineConfig& config = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Time Now() const { return clock_; }
    const CostProfile& Cost() const { return cost_; }
    // Counted since power-on, whether or not anything listens: IRQ 0 raised, and its
    // handler entered.
    std::uint64_t TimerIrqsRaised() const { return timerIrqsRaised_; }
    std::uint64_t TimerIrqsEntered() const { return timerIrqsEntered_; }

    // Ports. A 16-bit write puts the low byte to `port` and the high byte to port + 1,
    // as one access.
    // A read changes nothing the deadline depends on. The status register is polled in
    // tight loops and read on the spot.
    std::uint8_t In8(std::uint16_t port)
    {
        return Access(cost_.portAccess, [this, port] {
            return port == kInputStatus1Port ? vga.ReadInputStatus1(clock_) : BusRead(port);
        });
    }
    // Reads Input Status #1 until the bits of `mask` read `want`: the reads of a polling
    // loop of In8, at the same times. Reads inside one stretch of the status value that
    // end before the deadline change nothing but the clock, so they are made in one step.
    void WaitInputStatus1(std::uint8_t mask, std::uint8_t want);
    void Out8(std::uint16_t port, std::uint8_t value);
    void Out16(std::uint16_t port, std::uint16_t value)
    {
        clock_ += cost_.portAccess;
        // A plane select moves no part of the deadline: with nothing due, that is all.
        if (clock_ < deadline_ && log_ == nullptr &&
            vga.SelectPlanes(port, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)))
            return;
        WriteWord(port, value);
    }

    // The A000h window. Multi-byte accesses are little-endian and wrap in the window.
    std::uint8_t ReadWindow8(std::uint16_t offset)
    {
        return Access(cost_.memoryAccess, [this, offset] { return vga.ReadWindow(offset); });
    }
    void WriteWindow8(std::uint16_t offset, std::uint8_t value)
    {
        Access(cost_.memoryAccess, [this, offset, value] {
            vga.WriteWindow(offset, value);
            if (stamps_) StampWindow(offset, 1, 1, clock_, 0);
        });
    }
    void WriteWindow16(std::uint16_t offset, std::uint16_t value);
    void WriteWindow32(std::uint16_t offset, std::uint32_t value);
    std::uint16_t ReadWindow16(std::uint16_t offset);
    std::uint32_t ReadWindow32(std::uint16_t offset);
    // `count` accesses of `unit` bytes (1, 2 or 4) from `src` to consecutive offsets,
    // as a REP MOVS would make them: interrupts still come between accesses.
    void CopyToWindow(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit);
    void FillWindow(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit);
    // values[k] to offset + k * stride (wrapping), k = 0 .. count - 1, each a
    // WriteWindow8; with `whereZero` each byte is read first (a ReadWindow8) and written
    // only where the read gave 0. The same accesses as those calls, made in one go.
    void WriteWindowColumn(std::uint16_t offset, std::uint16_t stride, const std::uint8_t* values,
                           std::uint32_t count, bool whereZero);
    // A Mode X rasteriser's columns in one call: for each column, its plane selected for
    // writes (Map Mask) and reads (Read Map Select) by two 16-bit writes to 3C4h and 3CEh
    // between a CLI and an STI, then its bytes from `values` on, as WriteWindowColumn.
    // The same accesses as those calls.
    void WriteWindowColumns(const WindowColumn* columns, std::uint32_t n, std::uint16_t stride,
                            const std::uint8_t* values, bool whereZero);

    // The B800h text buffer.
    std::uint8_t ReadText8(std::uint16_t offset);
    void WriteText8(std::uint16_t offset, std::uint8_t value);
    void WriteText16(std::uint16_t offset, std::uint16_t value);
    std::uint16_t ReadText16(std::uint16_t offset);

    // CPU.
    void Cli() { cpu.interruptFlag = false; }
    void Sti()
    {
        cpu.interruptFlag = true;
        if (clock_ >= deadline_ || PicPending(pic) >= 0) DeliverAfterSti();
    }
    bool InterruptFlag() const { return cpu.interruptFlag; }
    // A spin-wait step: the clock moves on to the next scheduled event.
    void Pause();
    Vector GetVector(std::uint8_t n) const { return cpu.vectors[n]; }
    void SetVector(std::uint8_t n, Vector v) { cpu.vectors[n] = v; }
    // INT n / a call "as an interrupt": flags pushed, IF cleared, handler, IRET.
    void Interrupt(std::uint8_t n);
    void CallAsInterrupt(Vector v);
    std::uint16_t StackPointer() const { return cpu.sp; }
    std::uint16_t PushStackPointer();   // PUSH SP; POP: the value that was stored
    // Executes a probe; a model without it raises interrupt 6 with the probe's address
    // as return address, and execution resumes where the handler's IRET points.
    void ExecuteProbe(Probe probe);

    // BIOS and DOS services.
    void BiosSetMode(std::uint8_t mode);                 // INT 10h AH=00h
    void BiosSetCursor(std::uint8_t row, std::uint8_t col);  // INT 10h AH=02h, page 0
    void BiosTeletype(std::uint8_t ch);                  // INT 10h AH=0Eh
    // INT 10h AX=1A00h: false where the BIOS does not know the call (AL not 1Ah).
    bool BiosDisplayCombination(std::uint8_t* active);
    bool BiosKeyStatus(std::uint16_t* key);              // INT 16h AH=01h: false = ZF set
    std::uint16_t BiosReadKey();                         // INT 16h AH=00h: waits
    Vector DosGetVector(std::uint8_t n);                 // INT 21h AH=35h
    void DosSetVector(std::uint8_t n, Vector v);         // INT 21h AH=25h
    Vector BiosTimerVector() const;                      // the power-on vector 8

    // Host side.
    void SetFrameSink(FrameSink* sink) { sink_ = sink; }
    bool PushKey(std::uint16_t key) { return bios.keys.Push(key); }
    void RequestImages(bool on)
    {
        vga.RequestImages(on, clock_);
        SetDeadline();
    }
    std::uint64_t CurrentFrame() const { return vga.BeamAt(clock_).frame; }
    // The sink's Alarm once the clock reaches `at` (kNever: none), at an access point
    // or a spin-wait step: a debugger's stop at a scanline. A deadline earlier than
    // needed only costs a slow path, so the frames are the same.
    void SetAlarm(Time at)
    {
        alarm_ = at;
        SetDeadline();
    }
    [[noreturn]] void SwitchOff(int reason = 0);
    // A log of what the devices do from now on (null: none), for an observer; the
    // machine only writes to it.
    void SetEventLog(EventLog* log);
    // The write behind each byte of video memory from now on (null: none), for an
    // observer; the machine only writes to them. The caller of the services names the
    // site of the stores that follow.
    void SetWriteStamps(WriteStamps* stamps);
    bool KeepsStamps() const { return stamps_ != nullptr; }
    const WriteStamps* Stamps() const { return stamps_; }
    void SetWriteSite(const char* file, std::uint32_t line, WriteWay way)
    {
        if (stamps_) stamps_->SetCurrent(stamps_->Site(file, line, way));
    }

    // Moves the clock to `t` (for tests and service costs), handling events and
    // interrupts on the way.
    void AdvanceTo(Time t);
    void AddCost(Time cost) { Access(cost, [] {}); }

    // The devices as they stand, for the host, an observer and the tools: read only.
    const Cpu& CpuState() const { return cpu; }
    const Pic& PicState() const { return pic; }
    const Pit& PitState() const { return pit; }
    const Vga& VgaState() const { return vga; }
    const Bios& BiosState() const { return bios; }

    // The devices themselves: changed only by the machine, its BIOS and DOS services,
    // and tests that set a device up or look inside it. Other code reads them through
    // the accessors above.
    Cpu cpu;
    Pic pic;
    Pit pit;
    Vga vga;
    Bios bios;

private:
    // One access of `cost`: its effect, on the slow path when it reaches the deadline.
    template <typename Effect>
    std::invoke_result_t<Effect&> Access(Time cost, Effect effect)
    {
        clock_ += cost;
        if (clock_ < deadline_) [[likely]] return effect();
        return SlowAccess(effect);
    }
    template <typename Effect>
    [[gnu::noinline]] std::invoke_result_t<Effect&> SlowAccess(Effect effect)
    {
        RenderBegunLines();
        if constexpr (std::is_void_v<std::invoke_result_t<Effect&>>) {
            effect();
            HandleDue();
        } else {
            const auto value = effect();
            HandleDue();
            return value;
        }
    }
    // Scanlines that began by now show the state before the access.
    void RenderBegunLines()
    {
        if (clock_ >= vga.RenderCheck()) vga.CatchUp(clock_);
    }
    // Runs the due device events and delivers pending interrupts, then sets the deadline.
    void HandleDue();
    void RunDueEvents();
    void SetDeadline()
    {
        const Time next = std::min(std::min(std::min(pit.nextIrq, vga.NextEvent()), vga.RenderCheck()), alarm_);
        deadline_ = cpu.interruptFlag && PicPending(pic) >= 0 ? 0 : next;
    }
    // While a log is attached.
    void Record(EventKind kind, Time time, std::uint8_t index, std::uint32_t value);
    void RecordBlock(EventKind kind, Time start, std::uint16_t offset, std::uint32_t bytes,
                     std::uint8_t mapMask, const void* src, std::uint32_t pattern);
    void ListenedWrite(std::uint16_t port, std::uint16_t value, std::uint8_t width);
    // While stamps are kept: `count` window bytes from `offset` in accesses of `unit`,
    // the first ending at `first`, each next `step` later.
    [[gnu::noinline]] void StampWindow(std::uint16_t offset, std::uint32_t count, unsigned unit, Time first, Time step);
    [[gnu::noinline]] void StampText(std::uint16_t offset, std::uint32_t count);
    WriteStamp* SoloPlaneStamps();  // while stamps are kept: WriteStamps::SoloPlane
    static void BiosTimerHandler(void* context, InterruptFrame& frame);
    static void DefaultHandler(void* context, InterruptFrame& frame);
    void WriteWindowColumnUnlogged(std::uint16_t offset, std::uint16_t stride, const std::uint8_t* values,
                                   std::uint32_t count, bool whereZero);
    void CopyToWindowUnlogged(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit);
    void FillWindowUnlogged(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit);
    void BusWrite(std::uint16_t port, std::uint8_t value);
    void WriteWord(std::uint16_t port, std::uint16_t value);  // Out16 after its cost
    void DeliverAfterSti();
    std::uint8_t BusRead(std::uint16_t port);

    CostProfile cost_;
    Time clock_ = 0;
    Time deadline_ = 0;  // the one deadline every access checks (see the top)
    Time alarm_ = kNever;
    void RingAlarm();
    FrameSink* sink_ = nullptr;
    EventLog* log_ = nullptr;
    WriteStamps* stamps_ = nullptr;
    std::uint64_t timerIrqsRaised_ = 0;
    std::uint64_t timerIrqsEntered_ = 0;
};

}  // namespace pc
