// The machine: the port bus, the scheduler of device events, interrupt delivery and
// the cost of every access.
#include "pc/machine.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pc {

namespace {
constexpr std::uint8_t kInvalidOpcodeVector = 0x06;
constexpr std::uint8_t kTimerVector = 0x08;
constexpr int kProbeRetries = 8;
}  // namespace

Machine::Machine(const MachineConfig& config) : cost_(config.cost)
{
    cpu.model = config.cpu;
    for (Vector& v : cpu.vectors) v = Vector{&Machine::DefaultHandler, this};
    cpu.vectors[kTimerVector] = BiosTimerVector();
    PicReset(pic);
    PitReset(pit, 0);
    // As DOS hands over: interrupts enabled, the timer at the BIOS's 18.2 Hz.
    PitLoad(pit, 0, 0);
    cpu.interruptFlag = true;
    SetDeadline();
}

Vector Machine::BiosTimerVector() const
{
    return Vector{&Machine::BiosTimerHandler, const_cast<Machine*>(this)};
}

// ---- port bus ----------------------------------------------------------------------

std::uint8_t Machine::BusRead(std::uint16_t port)
{
    if (port == kPicCommandPort || port == kPicDataPort) return PicRead(pic, port);
    if (port >= kPitChannel0Port && port <= kPitControlPort) return PitRead(pit, port, clock_);
    if (port >= 0x3C0 && port <= 0x3DF) return vga.ReadPort(port, clock_);
    return 0xFF;  // nothing answers
}

// The caller sets the deadline again: a write may have moved any part of it.
void Machine::BusWrite(std::uint16_t port, std::uint8_t value)
{
    if (port >= 0x3C0 && port <= 0x3DF) vga.WritePort(port, value, clock_);
    else if (port == kPicCommandPort || port == kPicDataPort) PicWrite(pic, port, value);
    else if (port >= kPitChannel0Port && port <= kPitControlPort) PitWrite(pit, port, value, clock_);
}

void Machine::SetEventLog(EventLog* log)
{
    log_ = log;
    vga.Listen(log);
    if (log) {
        const std::uint64_t frame = CurrentFrame();
        log->Begin(frame, vga.FrameStartTime(frame));
    }
}

void Machine::SetWriteStamps(WriteStamps* stamps)
{
    stamps_ = stamps;
    vga.KeepStamps(stamps);
    if (stamps) stamps->NoteEpoch(vga);
}

void Machine::StampText(std::uint16_t offset, std::uint32_t count)
{
    stamps_->NoteEpoch(vga);
    stamps_->TextBytes(offset, count, clock_);
}

WriteStamp* Machine::SoloPlaneStamps()
{
    stamps_->NoteEpoch(vga);
    return stamps_->SoloPlane(vga);
}

void Machine::StampWindow(std::uint16_t offset, std::uint32_t count, unsigned unit, Time first, Time step)
{
    stamps_->NoteEpoch(vga);
    stamps_->Window(vga, offset, count, unit, first, step);
}

void Machine::Record(EventKind kind, Time time, std::uint8_t index, std::uint32_t value)
{
    DeviceEvent e;
    e.kind = kind;
    e.index = index;
    e.value = value;
    e.time = e.end = time;
    vga.Note(e);
}

void Machine::RecordBlock(EventKind kind, Time start, std::uint16_t offset, std::uint32_t bytes,
                          std::uint8_t mapMask, const void* src, std::uint32_t pattern)
{
    // A frame may end inside a block, and the front end detach its listener there.
    if (!log_) return;
    DeviceEvent e;
    e.kind = kind;
    e.index = mapMask;
    e.port = offset;
    e.value = bytes;
    e.time = start;
    e.end = clock_;
    e.extra = src ? log_->Copy(src, bytes) : pattern;
    vga.Note(e);
}

// The write as made, then what each byte did to its device.
void Machine::ListenedWrite(std::uint16_t port, std::uint16_t value, std::uint8_t width)
{
    DeviceEvent raw;
    raw.kind = EventKind::PortWrite;
    raw.index = width;
    raw.port = port;
    raw.value = value;
    raw.time = raw.end = clock_;
    vga.Note(raw);
    for (unsigned i = 0; i < width / 8u; ++i) {
        const auto p = static_cast<std::uint16_t>(port + i);
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        const std::uint8_t inService = pic.isr;
        const bool countHigh = pit.writeHighNext;
        BusWrite(p, byte);
        if (p >= 0x3C0 && p <= 0x3DF) {
            vga.NoteWrite(p, clock_);
        } else if (p == kPicCommandPort && pic.isr != inService) {
            const unsigned ended = static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(inService & ~pic.isr)));
            Record(EventKind::IrqAcknowledged, clock_, static_cast<std::uint8_t>(ended), 0);
        } else if (p == kPitControlPort && (byte & 0xC0) == 0) {
            Record(EventKind::TimerControl, clock_, 0, byte);
        } else if (p == kPitChannel0Port && countHigh) {
            Record(EventKind::TimerCount, clock_, 0, pit.reload);
        }
    }
}

void Machine::WaitInputStatus1(std::uint8_t mask, std::uint8_t want)
{
    const Time cost = cost_.portAccess;
    for (;;) {
        if (cost == 0 || clock_ + cost >= deadline_) {  // the read that reaches the deadline
            if ((In8(kInputStatus1Port) & mask) == want) return;
            continue;
        }
        Time until = 0;
        const std::uint8_t status = vga.ReadInputStatus1(clock_ + cost, &until);
        if ((status & mask) == want) {
            clock_ += cost;
            return;
        }
        // This read and those after it that end before the value changes and before the
        // deadline all read the same; the next one reads after either.
        const Time end = std::min(until, deadline_);
        const Time reads = (end - clock_ - 1) / cost;  // the one made and those skipped
        vga.CountStatusReads(static_cast<std::uint32_t>(reads - 1));
        clock_ += reads * cost;
    }
}

// A write may bring the deadline forward: it is checked again after the effect.
void Machine::Out8(std::uint16_t port, std::uint8_t value)
{
    clock_ += cost_.portAccess;
    if (clock_ >= deadline_) RenderBegunLines();
    if (log_) ListenedWrite(port, value, 8);
    else BusWrite(port, value);
    SetDeadline();
    if (clock_ >= deadline_) HandleDue();
}

void Machine::WriteWord(std::uint16_t port, std::uint16_t value)
{
    if (clock_ >= deadline_) RenderBegunLines();
    if (log_) {
        ListenedWrite(port, value, 16);
    } else {
        BusWrite(port, static_cast<std::uint8_t>(value & 0xFF));
        BusWrite(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    }
    SetDeadline();
    if (clock_ >= deadline_) HandleDue();
}

// ---- video memory ------------------------------------------------------------------

void Machine::WriteWindow16(std::uint16_t offset, std::uint16_t value)
{
    Access(cost_.memoryAccess, [&] {
        vga.WriteWindow(offset, static_cast<std::uint8_t>(value));
        vga.WriteWindow(static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
        if (stamps_) StampWindow(offset, 2, 2, clock_, 0);
    });
}

void Machine::WriteWindow32(std::uint16_t offset, std::uint32_t value)
{
    Access(cost_.memoryAccess, [&] {
        for (unsigned i = 0; i < 4; ++i)
            vga.WriteWindow(static_cast<std::uint16_t>(offset + i), static_cast<std::uint8_t>(value >> (8 * i)));
        if (stamps_) StampWindow(offset, 4, 4, clock_, 0);
    });
}

std::uint16_t Machine::ReadWindow16(std::uint16_t offset)
{
    return Access(cost_.memoryAccess, [&] {
        return static_cast<std::uint16_t>(vga.ReadWindow(offset) |
                                          (vga.ReadWindow(static_cast<std::uint16_t>(offset + 1)) << 8));
    });
}

std::uint32_t Machine::ReadWindow32(std::uint16_t offset)
{
    return Access(cost_.memoryAccess, [&] {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(vga.ReadWindow(static_cast<std::uint16_t>(offset + i))) << (8 * i);
        return value;
    });
}

void Machine::CopyToWindow(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit)
{
    if (log_) {
        const Time start = clock_;
        const std::uint8_t mask = vga.Seq(kSeqMapMask);
        CopyToWindowUnlogged(offset, src, count, unit);
        RecordBlock(EventKind::WindowCopy, start, offset, count * unit, mask, src, 0);
        return;
    }
    CopyToWindowUnlogged(offset, src, count, unit);
}

void Machine::CopyToWindowUnlogged(std::uint16_t offset, const void* src, std::uint32_t count, unsigned unit)
{
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    const Time cost = cost_.memoryAccess;
    while (count > 0) {
        // The accesses that end before the deadline are made in one block; the one that
        // reaches it goes alone, by the slow path.
        std::uint64_t run = deadline_ > clock_ ? (deadline_ - clock_ - 1) / cost : 0;
        run = std::min<std::uint64_t>(run, count);
        if (run > 0) {
            const std::uint32_t length = static_cast<std::uint32_t>(run) * unit;
            vga.WriteWindowBlock(offset, bytes, length);
            if (stamps_) StampWindow(offset, length, unit, clock_ + cost, cost);
            clock_ += run * cost;
            offset = static_cast<std::uint16_t>(offset + length);
            bytes += length;
            count -= static_cast<std::uint32_t>(run);
            continue;
        }
        Access(cost, [&] {
            vga.WriteWindowBlock(offset, bytes, unit);
            if (stamps_) StampWindow(offset, unit, unit, clock_, 0);
        });
        offset = static_cast<std::uint16_t>(offset + unit);
        bytes += unit;
        --count;
    }
}

void Machine::FillWindow(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit)
{
    if (log_) {
        const Time start = clock_;
        const std::uint8_t mask = vga.Seq(kSeqMapMask);
        FillWindowUnlogged(offset, value, count, unit);
        RecordBlock(EventKind::WindowFill, start, offset, count * unit, mask, nullptr, value);
        return;
    }
    FillWindowUnlogged(offset, value, count, unit);
}

void Machine::FillWindowUnlogged(std::uint16_t offset, std::uint32_t value, std::uint32_t count, unsigned unit)
{
    std::uint8_t pattern[4];
    for (unsigned i = 0; i < 4; ++i) pattern[i] = static_cast<std::uint8_t>(value >> (8 * (i % unit)));
    const bool uniform = std::all_of(pattern, pattern + unit, [&](std::uint8_t b) { return b == pattern[0]; });
    const Time cost = cost_.memoryAccess;
    while (count > 0) {
        std::uint64_t run = deadline_ > clock_ ? (deadline_ - clock_ - 1) / cost : 0;
        run = std::min<std::uint64_t>(run, count);
        if (run > 0 && uniform) {
            const std::uint32_t length = static_cast<std::uint32_t>(run) * unit;
            vga.FillWindowBlock(offset, pattern[0], length);
            if (stamps_) StampWindow(offset, length, unit, clock_ + cost, cost);
            clock_ += run * cost;
            offset = static_cast<std::uint16_t>(offset + length);
            count -= static_cast<std::uint32_t>(run);
            continue;
        }
        Access(cost, [&] {
            vga.WriteWindowBlock(offset, pattern, unit);
            if (stamps_) StampWindow(offset, unit, unit, clock_, 0);
        });
        offset = static_cast<std::uint16_t>(offset + unit);
        --count;
    }
}

void Machine::WriteWindowColumn(std::uint16_t offset, std::uint16_t stride, const std::uint8_t* values,
                                std::uint32_t count, bool whereZero)
{
    const Time start = clock_;
    WriteWindowColumnUnlogged(offset, stride, values, count, whereZero);
    if (log_ && count > 0)
        RecordBlock(EventKind::WindowBytes, start, offset, count, vga.Seq(kSeqMapMask), nullptr, stride);
}

namespace {

// One column's bytes straight into a plane, as WriteWindowColumn's accesses would leave
// it: the accesses made (a read for each byte where zero, and the writes). Out of line
// and with the column's own locals, so that the stride and the pointers stay in
// registers; a column that does not wrap in the window steps a pointer.
[[gnu::noinline]] std::uint32_t PlaneColumn(std::uint8_t* plane, std::uint16_t offset, std::uint16_t stride,
                                            const std::uint8_t* values, std::uint32_t count, bool whereZero)
{
    if (count == 0) return 0;
    std::uint32_t made = 0;
    if (std::uint32_t{offset} + (count - 1) * std::uint32_t{stride} < kPlaneSize) {
        // Four bytes a step: a column is about 20 of them, so the loop's own work counts.
        std::uint8_t* at = plane + offset;
        const std::size_t step = stride;
        std::uint32_t k = 0;
        if (!whereZero) {
            for (; k + 4 <= count; k += 4, at += 4 * step) {
                at[0] = values[k];
                at[step] = values[k + 1];
                at[2 * step] = values[k + 2];
                at[3 * step] = values[k + 3];
            }
            for (; k < count; ++k, at += step) *at = values[k];
            return count;
        }
        const auto put = [&made](std::uint8_t* byte, std::uint8_t value) {
            if (*byte != 0) return;
            *byte = value;
            ++made;
        };
        for (; k + 4 <= count; k += 4, at += 4 * step) {
            put(at, values[k]);
            put(at + step, values[k + 1]);
            put(at + 2 * step, values[k + 2]);
            put(at + 3 * step, values[k + 3]);
        }
        for (; k < count; ++k, at += step) put(at, values[k]);
        return made + count;
    }
    for (std::uint32_t k = 0; k < count; ++k, offset = static_cast<std::uint16_t>(offset + stride)) {
        if (whereZero && plane[offset] != 0) continue;
        plane[offset] = values[k];
        ++made;
    }
    return whereZero ? made + count : count;
}

}  // namespace

// A column whose accesses all end before the deadline, with nothing to log or
// deliver, is made straight in the plane; any other goes by the calls it stands for.
// When the whole run ends before the deadline, its columns are made one after the
// other in their planes and only the last one's selects are left in the registers:
// nothing between them could see the others.
void Machine::WriteWindowColumns(const WindowColumn* columns, std::uint32_t n, std::uint16_t stride,
                                 const std::uint8_t* values, bool whereZero)
{
    const Time selects = 2 * cost_.portAccess;
    const Time perByte = (whereZero ? 2 : 1) * cost_.memoryAccess;  // at most
    if (n > 0 && log_ == nullptr && stamps_ == nullptr && PicPending(pic) < 0 && vga.UnchainedPlane(0) != nullptr) {
        std::uint64_t bytes = 0;
        for (std::uint32_t i = 0; i < n; ++i) bytes += columns[i].count;
        if (clock_ + n * selects + bytes * perByte < deadline_) {
            std::uint64_t made = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                const WindowColumn& c = columns[i];
                made += PlaneColumn(vga.UnchainedPlane(c.plane), c.offset, stride, values, c.count, whereZero);
                values += c.count;
            }
            clock_ += n * selects + made * cost_.memoryAccess;
            cpu.interruptFlag = true;  // CLI, STI
            const unsigned plane = columns[n - 1].plane & 3u;
            vga.SelectPlanes(kSeqIndexPort, kSeqMapMask, static_cast<std::uint8_t>(1u << plane));
            vga.SelectPlanes(kGcIndexPort, kGcReadMapSelect, static_cast<std::uint8_t>(plane));
            return;
        }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const WindowColumn& c = columns[i];
        const unsigned plane = c.plane & 3u;
        const auto mapMask = static_cast<std::uint8_t>(1u << plane);
        if (clock_ + selects + c.count * perByte < deadline_ && log_ == nullptr && stamps_ == nullptr &&
            PicPending(pic) < 0 &&
            vga.SelectPlanes(kSeqIndexPort, kSeqMapMask, mapMask) &&
            vga.SelectPlanes(kGcIndexPort, kGcReadMapSelect, static_cast<std::uint8_t>(plane))) {
            clock_ += selects;
            cpu.interruptFlag = true;  // CLI, STI
            std::uint8_t* bytes = vga.SoloWritePlane();
            if (bytes != nullptr && bytes == vga.UnchainedReadPlane()) {
                clock_ += PlaneColumn(bytes, c.offset, stride, values, c.count, whereZero) * cost_.memoryAccess;
            } else if (c.count > 0) {
                WriteWindowColumnUnlogged(c.offset, stride, values, c.count, whereZero);
            }
            values += c.count;
            continue;
        }
        Cli();
        Out16(kSeqIndexPort, static_cast<std::uint16_t>(kSeqMapMask | mapMask << 8));
        Out16(kGcIndexPort, static_cast<std::uint16_t>(kGcReadMapSelect | plane << 8));
        Sti();
        if (c.count == 0) continue;
        WriteWindowColumn(c.offset, stride, values, c.count, whereZero);
        values += c.count;
    }
}

// The accesses that end before the deadline are made straight in the plane, the clock
// moved once for the run (and each store stamped with the time its access ends, while
// stamps are kept); the one that reaches the deadline goes alone by the slow path, whose
// interrupt handlers may select other planes.
void Machine::WriteWindowColumnUnlogged(std::uint16_t offset, std::uint16_t stride, const std::uint8_t* values,
                                        std::uint32_t count, bool whereZero)
{
    const Time cost = cost_.memoryAccess;
    const auto next = [&] { offset = static_cast<std::uint16_t>(offset + stride); };
    std::uint32_t k = 0;
    if (!whereZero) {
        while (k < count) {
            const std::uint64_t room = deadline_ > clock_ ? (deadline_ - clock_ - 1) / cost : 0;
            std::uint8_t* plane = vga.SoloWritePlane();
            if (room == 0 || plane == nullptr) {
                WriteWindow8(offset, values[k++]);
                next();
                continue;
            }
            const auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, count - k));
            if (stamps_) {
                WriteStamp* stamped = SoloPlaneStamps();
                const std::uint16_t site = stamps_->Current();
                Time t = clock_;
                for (std::uint32_t end = k + run; k < end; ++k, next()) {
                    plane[offset] = values[k];
                    stamped[offset] = {t += cost, site};
                }
            } else {
                for (std::uint32_t end = k + run; k < end; ++k, next()) plane[offset] = values[k];
            }
            clock_ += run * cost;
        }
        return;
    }
    // Each pixel a read, and a write where it read 0: while both fit before the deadline
    // and the plane read is the one written, an unchanged byte is written back as it was.
    while (k < count) {
        const std::uint64_t room = deadline_ > clock_ ? (deadline_ - clock_ - 1) / cost : 0;
        std::uint8_t* plane = vga.SoloWritePlane();
        if (room < 2 || plane == nullptr || plane != vga.UnchainedReadPlane()) {
            if (ReadWindow8(offset) == 0) WriteWindow8(offset, values[k]);
            ++k;
            next();
            continue;
        }
        std::uint64_t made = 0;
        if (stamps_) {  // a byte that read 0 is written when its second access ends
            WriteStamp* stamped = SoloPlaneStamps();
            const std::uint16_t site = stamps_->Current();
            for (; k < count && made + 2 <= room; ++k, next()) {
                if (plane[offset] == 0) {
                    plane[offset] = values[k];
                    stamped[offset] = {clock_ + (made + 2) * cost, site};
                    made += 2;
                } else {
                    ++made;
                }
            }
        } else {
            for (; k < count && made + 2 <= room; ++k, next()) {
                const std::uint8_t old = plane[offset];
                const std::uint8_t value = values[k];  // read either way: no branch on the page
                const bool zero = old == 0;
                plane[offset] = zero ? value : old;
                made += 1u + zero;
            }
        }
        clock_ += made * cost;
    }
}

std::uint8_t Machine::ReadText8(std::uint16_t offset)
{
    return Access(cost_.memoryAccess, [this, offset] { return vga.ReadText(offset); });
}

void Machine::WriteText8(std::uint16_t offset, std::uint8_t value)
{
    Access(cost_.memoryAccess, [this, offset, value] {
        vga.WriteText(offset, value);
        if (stamps_) StampText(offset, 1);
    });
}

void Machine::WriteText16(std::uint16_t offset, std::uint16_t value)
{
    Access(cost_.memoryAccess, [&] {
        vga.WriteText(offset, static_cast<std::uint8_t>(value));
        vga.WriteText(static_cast<std::uint32_t>(offset) + 1, static_cast<std::uint8_t>(value >> 8));
        if (stamps_) StampText(offset, 2);
    });
}

std::uint16_t Machine::ReadText16(std::uint16_t offset)
{
    return Access(cost_.memoryAccess, [&] {
        return static_cast<std::uint16_t>(vga.ReadText(offset) |
                                          (vga.ReadText(static_cast<std::uint32_t>(offset) + 1) << 8));
    });
}

// ---- CPU ---------------------------------------------------------------------------

void Machine::DeliverAfterSti()
{
    SetDeadline();
    if (clock_ >= deadline_) HandleDue();
}

void Machine::Pause()
{
    const bool deliverable = cpu.interruptFlag && PicPending(pic) >= 0;
    const Time next = std::min(std::min(pit.nextIrq, vga.NextEvent()), alarm_);
    if (!deliverable && next > clock_ && next != kNever) {
        clock_ = next;
        RenderBegunLines();
    }
    HandleDue();
}

void Machine::AdvanceTo(Time t)
{
    while (clock_ < t) {
        const Time next = std::min(std::min(pit.nextIrq, vga.NextEvent()), alarm_);
        clock_ = std::min(std::max(next, clock_), t);
        RenderBegunLines();
        HandleDue();
    }
}

void Machine::Interrupt(std::uint8_t n)
{
    InterruptFrame frame;
    frame.ip = cpu.ip;
    frame.flags = cpu.interruptFlag ? kFlagInterrupt : 0;
    cpu.interruptFlag = false;
    SetDeadline();
    const Vector v = cpu.vectors[n];
    // A handler's stores are its own; the interrupted ones go on with their site.
    const std::uint16_t site = stamps_ ? stamps_->Current() : 0;
    if (v.fn) v.fn(v.context, frame);
    if (stamps_) stamps_->SetCurrent(site);
    cpu.ip = frame.ip;
    cpu.interruptFlag = (frame.flags & kFlagInterrupt) != 0;  // IRET
    SetDeadline();
}

void Machine::CallAsInterrupt(Vector v)
{
    InterruptFrame frame;
    frame.ip = cpu.ip;
    frame.flags = cpu.interruptFlag ? kFlagInterrupt : 0;
    cpu.interruptFlag = false;
    SetDeadline();
    if (v.fn) v.fn(v.context, frame);
    cpu.interruptFlag = (frame.flags & kFlagInterrupt) != 0;
    SetDeadline();
    if (clock_ >= deadline_) HandleDue();
}

std::uint16_t Machine::PushStackPointer()
{
    return PushedStackPointer(cpu);
}

void Machine::ExecuteProbe(Probe probe)
{
    const std::uint16_t at = cpu.ip;
    if (ProbeExecutes(cpu.model, probe)) {
        cpu.ip = static_cast<std::uint16_t>(at + kProbeLength);
        return;
    }
    // The processor raises interrupt 6 with the faulting instruction as return address;
    // a handler that does not move it on makes the processor fault again.
    for (int attempt = 0; attempt < kProbeRetries; ++attempt) {
        cpu.ip = at;
        Interrupt(kInvalidOpcodeVector);
        if (cpu.ip != at) return;
    }
    throw MachineFault("invalid opcode handler does not skip the faulting instruction");
}

void Machine::DefaultHandler(void*, InterruptFrame&)
{
    // IRET.
}

// ---- scheduling --------------------------------------------------------------------

void Machine::RunDueEvents()
{
    for (;;) {
        const Time pitTime = pit.nextIrq;
        const Time vgaTime = vga.NextEvent();
        if (std::min(pitTime, vgaTime) > clock_) break;
        if (pitTime <= vgaTime) {
            if (log_) Record(EventKind::IrqRaised, pitTime, 0, 0);
            ++timerIrqsRaised_;
            PicRaise(pic, 0);
            PitIrqRaised(pit);
            continue;
        }
        std::uint64_t frame = 0;
        const bool ended = vga.Advance(&frame);
        if (!ended && log_) Record(EventKind::StartLatched, vgaTime, 0, vga.LatchedStart());
        if (ended && log_) {
            vga.EndStatusReads();
            log_->FrameEnded(frame, vgaTime);
        }
        if (ended && sink_) {
            SetDeadline();
            sink_->FrameEnded(*this, frame, vga.ImagesRequested() ? &vga.LastImage() : nullptr);
        }
    }
}

void Machine::HandleDue()
{
    RunDueEvents();
    while (cpu.interruptFlag) {
        const int irq = PicPending(pic);
        if (irq < 0) break;
        const std::uint8_t vector = PicAcknowledge(pic, static_cast<unsigned>(irq));
        if (log_) Record(EventKind::IrqEntered, clock_, static_cast<std::uint8_t>(irq), vector);
        if (irq == 0) ++timerIrqsEntered_;
        Interrupt(vector);
        RunDueEvents();
    }
    if (clock_ >= alarm_) RingAlarm();
    SetDeadline();
}

void Machine::RingAlarm()
{
    alarm_ = kNever;
    if (sink_) sink_->Alarm(*this);
}

void Machine::SwitchOff(int reason)
{
    throw MachineOff{reason};
}

}  // namespace pc
