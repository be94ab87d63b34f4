// 8259A master: request, in-service and mask registers in fully nested mode.
#include "pc/pic.h"

namespace pc {

void PicReset(Pic& pic)
{
    pic = Pic{};
}

void PicRaise(Pic& pic, unsigned irq)
{
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
    if (pic.irr & bit) ++pic.mergedRequests;  // an edge while one is held merges with it
    pic.irr |= bit;
}

std::uint8_t PicAcknowledge(Pic& pic, unsigned irq)
{
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
    pic.irr &= static_cast<std::uint8_t>(~bit);
    pic.isr |= bit;
    return static_cast<std::uint8_t>(kPicIrqBaseVector + irq);
}

void PicWrite(Pic& pic, std::uint16_t port, std::uint8_t value)
{
    if (port == kPicDataPort) {
        pic.imr = value;
        return;
    }
    if (value == kPicNonSpecificEoi) {
        // Clears the highest-priority level in service.
        for (unsigned irq = 0; irq < 8; ++irq) {
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
            if (pic.isr & bit) {
                pic.isr &= static_cast<std::uint8_t>(~bit);
                break;
            }
        }
    }
    // Initialisation and other operation words are not modelled: the BIOS set-up holds.
}

std::uint8_t PicRead(const Pic& pic, std::uint16_t port)
{
    return port == kPicDataPort ? pic.imr : pic.irr;
}

}  // namespace pc
