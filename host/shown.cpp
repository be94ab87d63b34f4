#include "host/shown.h"

#include <algorithm>

#include "host/inspector/reading.h"

namespace host {

namespace {

// The DACs of a frame's rows in turn, for a pass from row 0 down.
class RowDacs {
public:
    explicit RowDacs(const pc::ScannedFrame& s) : dacs_(s.dacs) {}
    // The colours of row `row` through its DAC and mask; rows in increasing order.
    const std::array<std::uint32_t, 256>& At(std::uint32_t row)
    {
        std::size_t at = next_;
        while (at < dacs_.size() && dacs_[at].row <= row) ++at;
        if (at != next_ || !made_) {
            next_ = at;
            made_ = true;
            const pc::ScannedDac& d = dacs_[at > 0 ? at - 1 : 0];
            for (unsigned i = 0; i < 256; ++i) colours_[i] = DacRgb(d.dac[i & d.mask]);
        }
        return colours_;
    }

private:
    const std::vector<pc::ScannedDac>& dacs_;
    std::size_t next_ = 0;
    bool made_ = false;
    std::array<std::uint32_t, 256> colours_{};
};

}  // namespace

std::uint32_t DacRgb(const std::array<std::uint8_t, 3>& c)
{
    return std::uint32_t{pc::WidenDac(c[0])} << 16 | std::uint32_t{pc::WidenDac(c[1])} << 8 | pc::WidenDac(c[2]);
}

bool HasScan(const pc::Frame& frame)
{
    const pc::ScannedFrame& s = frame.scanned;
    const std::size_t size = static_cast<std::size_t>(std::max(frame.image.width, 0)) *
                             static_cast<std::size_t>(std::max(frame.image.height, 0));
    return !s.dacs.empty() && size > 0 && (frame.image.text || s.bytes.size() == size);
}

const pc::ScannedDac* DacOfRow(const pc::Frame& frame, std::uint32_t row)
{
    if (!HasScan(frame)) return nullptr;
    const std::vector<pc::ScannedDac>& dacs = frame.scanned.dacs;
    const auto after = std::upper_bound(dacs.begin(), dacs.end(), row,
                                        [](std::uint32_t r, const pc::ScannedDac& d) { return r < d.row; });
    return &*(after == dacs.begin() ? after : after - 1);
}

namespace {

// Each graphics pixel as the beam read it, in its row's colours, at the place `at` gives
// it in a picture of the frame's size.
template <typename Place>
bool ScannedPixels(const pc::Frame& frame, std::vector<std::uint32_t>* out, Place at)
{
    if (!HasScan(frame) || frame.image.text) return false;
    const auto width = static_cast<std::size_t>(frame.image.width);
    const auto height = static_cast<std::uint32_t>(frame.image.height);
    out->resize(width * height);
    RowDacs dacs(frame.scanned);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::array<std::uint32_t, 256>& colours = dacs.At(y);
        const std::uint8_t* in = frame.scanned.bytes.data() + y * width;
        std::uint32_t* row = out->data() + y * width;
        for (std::size_t x = 0; x < width; ++x) row[at(x, width)] = colours[in[x]];
    }
    return true;
}

}  // namespace

bool ScannedImage(const pc::Frame& frame, std::vector<std::uint32_t>* out)
{
    return ScannedPixels(frame, out, [](std::size_t x, std::size_t) { return x; });
}

// Plane by plane: pixel x is in plane x & 3, at x / 4 of the plane's quarter of the row.
bool ScannedPlanesImage(const pc::Frame& frame, std::vector<std::uint32_t>* out)
{
    return ScannedPixels(frame, out, [](std::size_t x, std::size_t width) { return (x & 3) * (width / 4) + x / 4; });
}

bool ScannedCellsImage(const pc::Frame& frame, std::vector<std::uint32_t>* out)
{
    if (!HasScan(frame) || !frame.image.text) return false;
    CellsImage(frame.text.cells, out);
    return true;
}

}  // namespace host
