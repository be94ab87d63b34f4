// 8259A interrupt controller, master only, with IRQ 0 (the timer) wired. Edge
// triggered: a rising edge sets the request bit, at most one request is held; the
// acknowledge moves it to in-service; a non-specific EOI clears in-service. A request
// while one is in service waits for the EOI, one at most.
#pragma once

#include <bit>
#include <cstdint>

namespace pc {

inline constexpr std::uint16_t kPicCommandPort = 0x20;
inline constexpr std::uint16_t kPicDataPort = 0x21;
inline constexpr std::uint8_t kPicNonSpecificEoi = 0x20;
inline constexpr std::uint8_t kPicIrqBaseVector = 0x08;

struct Pic {
    std::uint8_t irr = 0;   // interrupt request register
    std::uint8_t isr = 0;   // in-service register
    std::uint8_t imr = 0;   // interrupt mask register (port 21h)
    std::uint64_t mergedRequests = 0;  // edges lost because a request was already held
};

void PicReset(Pic& pic);
void PicRaise(Pic& pic, unsigned irq);
// The lowest pending, unmasked IRQ not blocked by one in service, or -1: only levels
// above the highest-priority one in service may interrupt it.
inline int PicPending(const Pic& pic)
{
    const unsigned requests = pic.irr & ~static_cast<unsigned>(pic.imr) & 0xFFu;
    const unsigned isr = pic.isr;
    const unsigned open = isr ? (isr & (0u - isr)) - 1u : 0xFFu;
    const unsigned ready = requests & open;
    return ready ? std::countr_zero(ready) : -1;
}
// Acknowledge: moves the IRQ from request to in-service and returns its vector.
std::uint8_t PicAcknowledge(Pic& pic, unsigned irq);
void PicWrite(Pic& pic, std::uint16_t port, std::uint8_t value);
std::uint8_t PicRead(const Pic& pic, std::uint16_t port);

}  // namespace pc
