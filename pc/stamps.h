// The write that last set each byte of video memory (the four planes' bytes and the text
// buffer's), kept only while an observer attaches this to the machine: the machine time
// of the store and the site it came from. A site is what the caller of the hardware
// services named (a source file and line, and which service), interned here; the machine
// knows nothing of what it names. Detached, the machine's stores check one pointer per
// call, never per byte.
//
// Where the beam stood at a write comes from the beam's epochs (Vga::Epoch), noted as
// they change, so a write is placed right even after a mode set moved the beam.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/clock.h"
#include "pc/vga.h"

namespace pc {

// How a site's writes reach memory.
enum class WriteWay : std::uint8_t {
    Store,    // single stores of 1, 2 or 4 bytes
    Copy,     // a block copy (REP MOVS)
    Fill,     // a block fill (REP STOS)
    Columns,  // a rasteriser's columns, a plane each
    ModeSet,  // the BIOS's mode set, which clears memory
    Text,     // stores into the text buffer
};

struct WriteSite {
    const char* file = nullptr;  // null: no site (nothing written since the stamps began)
    std::uint32_t line = 0;
    WriteWay way = WriteWay::Store;
};

class WriteStamps {
public:
    WriteStamps();

    // The site's number, the same for the same file, line and way.
    std::uint16_t Site(const char* file, std::uint32_t line, WriteWay way);
    const WriteSite& SiteOf(std::uint16_t site) const { return sites_[site < sites_.size() ? site : 0]; }
    // The site the machine's next stores are stamped with.
    void SetCurrent(std::uint16_t site) { current_ = site; }
    std::uint16_t Current() const { return current_; }

    const WriteStamp& Plane(unsigned plane, std::uint16_t offset) const { return planes_[plane & 3][offset]; }
    const WriteStamp* PlaneStamps(unsigned plane) const { return planes_[plane & 3].data(); }  // kPlaneSize of them
    const WriteStamp& Text(std::uint32_t offset) const { return text_[offset % kTextMemorySize]; }
    // Where the beam stood at `t`, by the epoch in force then, and that epoch's timing.
    BeamPosition BeamAt(Time t, VgaTiming* timing = nullptr) const;

    // For the machine. Window stores: `count` bytes from window offset `offset` on
    // (wrapping), in accesses of `unit` bytes, the first ending at `first` and each next
    // `step` later, through the Map Mask and chain-4 mode of `vga` as they stand.
    void Window(const Vga& vga, std::uint16_t offset, std::uint32_t count, unsigned unit, Time first, Time step);
    void TextBytes(std::uint32_t offset, std::uint32_t count, Time t);
    // The stamps of the one plane unchained stores reach (Vga::SoloWritePlane), for a
    // run of them that the machine stamps itself, each {its time, Current()}.
    WriteStamp* SoloPlane(const Vga& vga) { return planes_[vga.SoloWritePlaneIndex() & 3].data(); }
    void AllPlanes(Time t);
    // The beam's epoch as it stands before a stamp; a new one is kept.
    void NoteEpoch(const Vga& vga)
    {
        if (epochs_.empty() || vga.EpochTime() != epochs_.back().time) epochs_.push_back(vga.Epoch());
    }

private:
    std::vector<WriteSite> sites_;
    std::uint16_t current_ = 0;
    std::vector<std::array<WriteStamp, kPlaneSize>> planes_;
    std::vector<WriteStamp> text_;
    std::vector<BeamEpoch> epochs_;  // in time order
};

}  // namespace pc
