// Fuzzes quenz-pack's picture reader: the input becomes a picture file, read as PNG or
// JPEG by its first bytes, and every row delivered is read whole. Anything that reads
// or writes out of bounds, leaks, hangs, aborts or trips a sanitizer is a finding; so
// is a picture delivered at a size the bounds refuse, or rows out of order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/scratch.h"
#include "tools/picture_file.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// Takes the rows as the title importer does, and reads each whole. Large pictures are
// asked to shrink, as the importer asks, so that the slow full-size paths are taken
// for small ones.
class Rows final : public tools::PictureRows {
public:
    int MaxReduction(int width, int height) const override
    {
        return static_cast<long long>(width) * height > 1'000'000 ? 8 : 1;
    }
    void Begin(int width, int height) override
    {
        Check(!begun_ && width > 0 && height > 0 && width <= tools::MaxPictureSide && height <= tools::MaxPictureSide &&
              static_cast<long long>(width) * height <= tools::MaxPicturePixels);
        begun_ = true;
        width_ = width;
        height_ = height;
    }
    void Row(int y, const std::uint8_t* rgba) override
    {
        Check(begun_ && y == next_ && y < height_);
        ++next_;
        for (int i = 0; i < 4 * width_; ++i) sum_ += rgba[i];
    }
    bool Whole() const { return begun_ && next_ == height_; }

private:
    bool begun_ = false;
    int width_ = 0;
    int height_ = 0;
    int next_ = 0;
    unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzzing::Scratch scratch("picture");
    scratch.Write(data, size);
    Rows rows;
    const std::string error = tools::ReadPicture(scratch.file, rows);
    // Read without a word means read whole.
    Check(!error.empty() || rows.Whole());
    Check(error.find('\n') == std::string::npos);
    return 0;
}
