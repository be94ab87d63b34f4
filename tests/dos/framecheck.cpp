// quenz-dos-framecheck NATIVE_DIR FIRST LAST CAPTURE...: each 320x200 frame that the
// emulator captured (its screenshots come at 640x400, every pixel doubled, of which the
// first scan of each row is taken) must equal one of the native frames
// NATIVE_DIR/fFIRST.png .. fLAST.png, pixel for pixel, once the native frame's DAC
// values are expanded to 8 bits the way the emulator's VGA does it, and the frames must
// match in order. The emulated VGA draws 256-colour modes through a 5-6-5 table: green
// keeps its 6 bits, red and blue their top 5 (each widened again by repeating its top
// bits). With
// --band, colour 0's black and the /d band's dark red count as one colour, since the
// band's height is the drawing time, which differs between machines; the band's last
// row is reported for both. Text-mode captures are skipped. Prints one line per frame;
// exit status 1 when a frame matches none, naming the nearest and the pixels that
// differ.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
std::uint32_t Widen(unsigned six, bool fiveBits)
{
    const unsigned eight = (six << 2) | (six >> 4);
    if (!fiveBits) return eight;
    const unsigned five = eight >> 3;
    return (five << 3) | (five >> 2);
}

// A DAC colour as the emulator shows it, 0xRRGGBB.
std::uint32_t Shown(unsigned r, unsigned g, unsigned b)
{
    return Widen(r, true) << 16 | Widen(g, false) << 8 | Widen(b, true);
}

constexpr std::uint32_t Black = 0;
const std::uint32_t BandRed = Shown(30, 0, 0);  // colour 0 under /d
constexpr int ShownDifferences = 12;

struct Frame {
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB as the emulator shows them
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * Width + x)]; }
};

bool ReadRgb(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

// A native pixel: its 8 bits hold the DAC's 6 at the top.
std::uint32_t FromNative(const std::uint8_t* p)
{
    return Shown(p[0] >> 2, p[1] >> 2, p[2] >> 2);
}

std::uint32_t FromCapture(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
}

// 0: read, 1: not a 320x200 graphics frame, 2: unreadable or not doubled.
int Load(const std::string& path, bool native, Frame* frame, std::string* why)
{
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    if (!ReadRgb(path, &w, &h, &rgb)) {
        *why = "cannot be read as a PNG";
        return 2;
    }
    int sx = 0, sy = 0;
    if (w == Width && h == Height) sx = sy = 1;
    else if (w == 2 * Width && h == 2 * Height) sx = sy = 2;
    else return 1;
    frame->pixels.assign(Width * Height, 0);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y * sy) * w + x * sx) * 3];
            if (sx == 2 && std::memcmp(p, p + 3, 3) != 0) {
                *why = "its pixels are not doubled at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                return 2;
            }
            frame->pixels[static_cast<std::size_t>(y * Width + x)] = native ? FromNative(p) : FromCapture(p);
        }
    return 0;
}

bool Same(std::uint32_t a, std::uint32_t b, bool band)
{
    if (a == b) return true;
    return band && (a == Black || a == BandRed) && (b == Black || b == BandRed);
}

int Differences(const Frame& a, const Frame& b, bool band)
{
    if (b.pixels.empty()) return Width * Height;
    int n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) n += Same(a.pixels[i], b.pixels[i], band) ? 0 : 1;
    return n;
}

int LastBandRow(const Frame& f)
{
    for (int y = Height - 1; y >= 0; --y)
        for (int x = 0; x < Width; ++x)
            if (f.At(x, y) == BandRed) return y;
    return -1;
}

std::string Rgb(std::uint32_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%u,%u,%u)", v >> 16, (v >> 8) & 255, v & 255);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    int a = 1;
    bool band = false;
    if (a < argc && std::strcmp(argv[a], "--band") == 0) {
        band = true;
        ++a;
    }
    if (argc - a < 4) {
        std::fprintf(stderr, "usage: quenz-dos-framecheck [--band] NATIVE_DIR FIRST LAST CAPTURE...\n");
        return 2;
    }
    const std::string dir = argv[a];
    const int first = std::atoi(argv[a + 1]);
    const int last = std::atoi(argv[a + 2]);
    // Native frames in text mode stay empty and match nothing.
    std::vector<Frame> native;
    for (int f = first; f <= last; ++f) {
        Frame frame;
        std::string why;
        const std::string path = dir + "/f" + std::to_string(f) + ".png";
        if (Load(path, true, &frame, &why) == 2) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
            return 2;
        }
        native.push_back(std::move(frame));
    }
    int checked = 0, failed = 0;
    std::size_t next = 0;  // frames are matched in order
    for (int i = a + 3; i < argc; ++i) {
        Frame frame;
        std::string why;
        const int kind = Load(argv[i], false, &frame, &why);
        if (kind == 1) continue;
        if (kind == 2) {
            std::printf("FAIL %s: %s\n", argv[i], why.c_str());
            ++failed;
            continue;
        }
        ++checked;
        std::size_t found = native.size();
        for (std::size_t k = next; k < native.size() && found == native.size(); ++k)
            if (Differences(frame, native[k], band) == 0) found = k;
        if (found < native.size()) {
            std::printf("match %s = native frame %d", argv[i], first + static_cast<int>(found));
            if (band) std::printf(" band-last-row emulator %d model %d", LastBandRow(frame), LastBandRow(native[found]));
            std::printf("\n");
            next = found;
            continue;
        }
        ++failed;
        std::size_t nearest = 0;
        int fewest = Width * Height + 1;
        for (std::size_t k = 0; k < native.size(); ++k) {
            const int d = Differences(frame, native[k], band);
            if (d < fewest) {
                fewest = d;
                nearest = k;
            }
        }
        const Frame& n = native[nearest];
        std::printf("FAIL %s matches no native frame from %d on; nearest frame %d, %d pixels differ:", argv[i],
                    first + static_cast<int>(next), first + static_cast<int>(nearest), fewest);
        int shown = 0;
        for (int y = 0; y < Height && shown < ShownDifferences && !n.pixels.empty(); ++y)
            for (int x = 0; x < Width && shown < ShownDifferences; ++x)
                if (!Same(frame.At(x, y), n.At(x, y), band)) {
                    std::printf(" (%d,%d) %s not %s", x, y, Rgb(frame.At(x, y)).c_str(), Rgb(n.At(x, y)).c_str());
                    ++shown;
                }
        std::printf("\n");
    }
    std::printf("%d frames checked, %d matched\n", checked, checked - failed);
    return failed == 0 && checked > 0 ? 0 : 1;
}
