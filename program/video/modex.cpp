// Mode X display: entering the unchained mode, the page start address, one DAC colour,
// the memory clear, the frame wait and the return to text mode.
#include "video/modex.h"

#include "seam/hw.h"
#include "seam/runtime.h"
#include "video/retrace.h"

std::uint16_t RowOffsetTable[RowOffsetCount];

namespace {

constexpr std::uint8_t Mode13h = 0x13;
constexpr std::uint8_t TextMode3 = 0x03;
constexpr std::uint8_t MemoryModeUnchained = 0x06;  // chain-4 and odd/even off
constexpr std::uint8_t UnderlineOff = 0x00;         // doubleword addressing off
constexpr std::uint8_t ModeControlByte = 0xE3;      // byte addressing
constexpr std::uint8_t ScreenOffBit = 0x20;
constexpr std::uint8_t AllPlanes = 0x0F;
constexpr std::uint32_t WindowWords = 32768;
constexpr std::uint8_t DisplayVgaMono = 0x07;
constexpr std::uint8_t DisplayVgaColour = 0x08;
constexpr const char* VgaRequiredText = "Error: VGA required";

rt::ExitProc previousExitProc = nullptr;

void SetClockingMode(bool off)
{
    hw::Cli();
    hw::Out8(hw::SeqIndex, hw::SeqClockingMode);
    std::uint8_t value = hw::In8(hw::SeqData);
    value = off ? static_cast<std::uint8_t>(value | ScreenOffBit) : static_cast<std::uint8_t>(value & ~ScreenOffBit);
    hw::Out8(hw::SeqData, value);
    hw::Sti();
}

}  // namespace

void SetBiosMode(std::uint8_t mode)
{
    hw::BiosSetMode(mode);
}

void SetTextMode()
{
    SetBiosMode(TextMode3);
}

// A BIOS that does not know the call is older than the VGA: MDA, Hercules, CGA, EGA.
// Their status ports would pass a test of the retrace bit (CGA's and EGA's toggle it as
// a VGA's does), so only the BIOS's answer tells them apart.
void RequireVga()
{
    std::uint8_t active = 0;
    if (hw::BiosDisplayCombination(&active) && (active == DisplayVgaColour || active == DisplayVgaMono)) return;
    rt::WriteLine(VgaRequiredText);
    rt::Halt(VgaRequiredExitCode);
}

void InitModeX()
{
    for (int y = 0; y < RowOffsetCount; ++y) RowOffsetTable[y] = static_cast<std::uint16_t>(y * RowBytes);
    SetBiosMode(Mode13h);
    hw::Cli();
    hw::OutIndexed(hw::SeqIndex, hw::SeqMemoryMode, MemoryModeUnchained);
    ClearVideoMemory();
    hw::OutIndexed(hw::CrtcIndex, hw::CrtcUnderline, UnderlineOff);
    hw::OutIndexed(hw::CrtcIndex, hw::CrtcModeControl, ModeControlByte);
    hw::Sti();
    previousExitProc = rt::exitProc;
    rt::exitProc = VideoExitHook;
}

void VideoExitHook()
{
    rt::exitProc = previousExitProc;
    if (rt::ExitCode() != 0) SetTextMode();
}

void WaitRetrace()
{
    if (retraceTimerActive) {
        const std::uint16_t seen = retraceCount;
        while (retraceCount == seen) hw::Pause();
        return;
    }
    hw::WaitInputStatus(hw::StatusVerticalRetrace, 0);
    hw::WaitInputStatus(hw::StatusVerticalRetrace, hw::StatusVerticalRetrace);
}

void ScreenOff()
{
    SetClockingMode(true);
}

void ScreenOn()
{
    SetClockingMode(false);
}

void SetStartAddress(PageOffset page)
{
    hw::OutIndexed(hw::CrtcIndex, hw::CrtcStartHigh, static_cast<std::uint8_t>(page >> 8));
    hw::OutIndexed(hw::CrtcIndex, hw::CrtcStartLow, static_cast<std::uint8_t>(page & 0xFF));
}

void SetDacColor(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    hw::Out8(hw::DacWriteIndex, index);
    hw::Out8(hw::DacData, red);
    hw::Out8(hw::DacData, green);
    hw::Out8(hw::DacData, blue);
}

void ClearVideoMemory()
{
    hw::OutIndexed(hw::SeqIndex, hw::SeqMapMask, AllPlanes);
    hw::FillVideo(0, 0, WindowWords, 2);
}
