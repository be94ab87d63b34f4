// Fuzzes quenz-pack's picture reader: the input becomes a picture file, read as PNG or
// JPEG by its first bytes, and every row delivered is read whole. Anything that reads
// or writes out of bounds, leaks, hangs, aborts or trips a sanitizer is a finding; so
// is a picture delivered at a size the bounds refuse, or rows out of order.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/picture_file.h"

namespace {

// One file for the whole run, rewritten in place for every input.
struct Scratch {
    std::string dir;
    std::string path;
    int fd = -1;
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenz-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        path = dir + "/picture";
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
    }
    ~Scratch()
    {
        close(fd);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    void Write(const std::uint8_t* data, std::size_t size) const
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    }
};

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
    static const Scratch scratch;
    scratch.Write(data, size);
    Rows rows;
    const std::string error = tools::ReadPicture(scratch.path, rows);
    // Read without a word means read whole.
    Check(!error.empty() || rows.Whole());
    Check(error.find('\n') == std::string::npos);
    return 0;
}
