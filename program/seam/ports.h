// The ports, register indices, status bits and vectors the program programs directly:
// the same numbers for the model's services and the real PC's.
#pragma once

#include <cstdint>

namespace hw {

// Ports the program programs directly.
inline constexpr std::uint16_t SeqIndex = 0x3C4;
inline constexpr std::uint16_t SeqData = 0x3C5;
inline constexpr std::uint16_t GcIndex = 0x3CE;
inline constexpr std::uint16_t CrtcIndex = 0x3D4;
inline constexpr std::uint16_t DacWriteIndex = 0x3C8;
inline constexpr std::uint16_t DacData = 0x3C9;
inline constexpr std::uint16_t InputStatus1 = 0x3DA;
inline constexpr std::uint16_t PitChannel0 = 0x40;
inline constexpr std::uint16_t PitControl = 0x43;
inline constexpr std::uint16_t PicCommand = 0x20;

inline constexpr std::uint8_t SeqClockingMode = 0x01;
inline constexpr std::uint8_t SeqMapMask = 0x02;
inline constexpr std::uint8_t SeqMemoryMode = 0x04;
inline constexpr std::uint8_t GcReadMapSelect = 0x04;
inline constexpr std::uint8_t CrtcStartHigh = 0x0C;
inline constexpr std::uint8_t CrtcStartLow = 0x0D;
inline constexpr std::uint8_t CrtcUnderline = 0x14;
inline constexpr std::uint8_t CrtcModeControl = 0x17;
inline constexpr std::uint8_t StatusDisplayDisabled = 0x01;
inline constexpr std::uint8_t StatusVerticalRetrace = 0x08;
inline constexpr std::uint8_t EndOfInterrupt = 0x20;

inline constexpr std::uint8_t TimerVector = 0x08;
inline constexpr std::uint8_t InvalidOpcodeVector = 0x06;

}  // namespace hw
