// BIOS video, keyboard and timer services and the DOS vector calls, as the machine's
// firmware. Each costs a fixed service overhead plus the accesses it makes.
#include <algorithm>

#include "pc/machine.h"

namespace pc {

namespace {
constexpr std::uint8_t kTimerTickVector = 0x1C;
constexpr std::uint8_t kTextMode = 0x03;
constexpr std::uint8_t kGraphicsMode = 0x13;
constexpr std::uint8_t kModeNoClear = 0x80;
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::uint8_t kBlankAttribute = 0x07;
}  // namespace

bool KeyBuffer::Push(std::uint16_t key)
{
    if (Full()) {
        ++dropped;  // the BIOS beeps and drops it
        return false;
    }
    ring[tail] = key;
    tail = static_cast<std::uint8_t>((tail + 1) % ring.size());
    return true;
}

std::uint16_t KeyBuffer::Pop()
{
    const std::uint16_t key = ring[head];
    head = static_cast<std::uint8_t>((head + 1) % ring.size());
    return key;
}

void Machine::BiosSetMode(std::uint8_t mode)
{
    const std::uint8_t number = mode & static_cast<std::uint8_t>(~kModeNoClear);
    // Register programming, DAC load and memory clear, charged as the BIOS makes them.
    Time cost = cost_.serviceCall + 100 * cost_.portAccess;
    if (number == kTextMode) cost += 64 * 3 * cost_.portAccess;
    else cost += 256 * 3 * cost_.portAccess;
    if (!(mode & kModeNoClear))
        cost += (number == kTextMode ? kTextMemorySize / 4 : kPlaneSize) * cost_.memoryAccess;
    clock_ += cost;
    RenderBegunLines();
    vga.SetMode(mode, clock_);
    if (stamps_ && !(mode & kModeNoClear) && (number == kTextMode || number == kGraphicsMode)) {
        stamps_->NoteEpoch(vga);
        if (number == kTextMode) stamps_->TextBytes(0, kTextMemorySize, clock_);
        else stamps_->AllPlanes(clock_);
    }
    bios.videoMode = number;
    bios.cursorRow = 0;
    bios.cursorCol = 0;
    bios.cursorShape = 0x0607;
    HandleDue();
    if (number == kTextMode) BiosSetCursor(0, 0);
}

void Machine::BiosSetCursor(std::uint8_t row, std::uint8_t col)
{
    bios.cursorRow = row;
    bios.cursorCol = col;
    const unsigned location = static_cast<unsigned>(row) * kColumns + col;
    Out16(kCrtcIndexPort, static_cast<std::uint16_t>(kCrtcCursorHigh | ((location >> 8) << 8)));
    Out16(kCrtcIndexPort, static_cast<std::uint16_t>(kCrtcCursorLow | ((location & 0xFF) << 8)));
}

void Machine::BiosTeletype(std::uint8_t ch)
{
    AddCost(cost_.serviceCall);
    if (bios.videoMode != kTextMode) return;  // graphics-mode text is not modelled
    int row = bios.cursorRow;
    int col = bios.cursorCol;
    switch (ch) {
    case 0x07: break;                        // bell
    case 0x08: if (col > 0) --col; break;    // backspace
    case 0x0A: ++row; break;                 // line feed
    case 0x0D: col = 0; break;               // carriage return
    default:
        WriteText8(static_cast<std::uint16_t>((row * kColumns + col) * 2), ch);
        if (++col >= kColumns) {
            col = 0;
            ++row;
        }
        break;
    }
    if (row >= kRows) {
        // Scroll the screen up one row, blank the last row.
        for (int offset = 0; offset < (kRows - 1) * kColumns * 2; offset += 2)
            WriteText16(static_cast<std::uint16_t>(offset), ReadText16(static_cast<std::uint16_t>(offset + kColumns * 2)));
        for (int c = 0; c < kColumns; ++c)
            WriteText16(static_cast<std::uint16_t>(((kRows - 1) * kColumns + c) * 2),
                        static_cast<std::uint16_t>(0x20 | (kBlankAttribute << 8)));
        row = kRows - 1;
    }
    BiosSetCursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col));
}

bool Machine::BiosDisplayCombination(std::uint8_t* active)
{
    AddCost(cost_.serviceCall);
    if (bios.activeDisplay == kDisplayCallUnknown) return false;
    *active = bios.activeDisplay;
    return true;
}

bool Machine::BiosKeyStatus(std::uint16_t* key)
{
    AddCost(cost_.serviceCall);
    while (!bios.keys.Empty() && EnhancedOnly(bios.keys.Peek())) bios.keys.Pop();
    if (bios.keys.Empty()) return false;
    if (key) *key = StandardKey(bios.keys.Peek());
    return true;
}

std::uint16_t Machine::BiosReadKey()
{
    // The BIOS waits with interrupts enabled; keys arrive at frame boundaries.
    for (;;) {
        AddCost(cost_.serviceCall);
        while (!bios.keys.Empty()) {
            const std::uint16_t key = bios.keys.Pop();
            if (!EnhancedOnly(key)) return StandardKey(key);
        }
        Pause();
    }
}

Vector Machine::DosGetVector(std::uint8_t n)
{
    AddCost(cost_.serviceCall);
    return cpu.vectors[n];
}

void Machine::DosSetVector(std::uint8_t n, Vector v)
{
    AddCost(cost_.serviceCall);
    cpu.vectors[n] = v;
}

void Machine::BiosTimerHandler(void* context, InterruptFrame&)
{
    Machine& m = *static_cast<Machine*>(context);
    ++m.bios.timerHandlerCalls;
    if (++m.bios.timeOfDay >= kTicksPerDay) {
        m.bios.timeOfDay = 0;
        m.bios.midnightFlag = 1;
    }
    m.Interrupt(kTimerTickVector);
    m.Out8(kPicCommandPort, kPicNonSpecificEoi);
}

}  // namespace pc
