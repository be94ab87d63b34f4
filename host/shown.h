// What the display showed in a frame, from what the beam read to make it
// (pc::Frame::scanned, kept while an inspector is attached): the page on show pixel by
// pixel and plane by plane as it was scanned, the DAC as each row saw it, the text cells
// as the beam read them. Nothing here reads the machine's memory as it stands after the
// frame: a page being restored, or a DAC a fade has moved on, shows as the screen did.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/vga.h"

namespace host {

// Whether the frame kept what its beam read: false for a frame made without an
// inspector attached, or not made into an image at all.
bool HasScan(const pc::Frame& frame);

// The DAC and mask image row `row` was scanned with (a scanline in text mode); null
// without a scan.
const pc::ScannedDac* DacOfRow(const pc::Frame& frame, std::uint32_t row);

// Graphics: the picture as the beam made it, 0x00RRGGBB, each byte through its row's
// DAC: frame.image pixel for pixel; false without a scan or in text mode.
bool ScannedImage(const pc::Frame& frame, std::vector<std::uint32_t>* out);

// Graphics: the same bytes as the four planes hold them, plane p's bytes of a row at
// x = width/4 * p; false without a scan or in text mode.
bool ScannedPlanesImage(const pc::Frame& frame, std::vector<std::uint32_t>* out);

// Text: the cells as the beam read them in the standard text colours (720x400), readable
// whatever the DAC held: the credits while the fade still hides them.
bool ScannedCellsImage(const pc::Frame& frame, std::vector<std::uint32_t>* out);

// A DAC entry (0-63 a component) as 0x00RRGGBB.
std::uint32_t DacRgb(const std::array<std::uint8_t, 3>& entry);

}  // namespace host
