// quenz-make-title: draws the title picture from code and writes it as a 320x200
// 256-colour PCX.
//
//   quenz-make-title OUT.pcx
//
// The scene: a gold "QUENZ" logo on a night-sky plate at the top (rows 0-50, which the
// balls never reach), and below it a steel wall with a large bronze-framed viewport
// onto empty space. The space is colour 0, so balls that pass behind the wall's plane
// show through the viewport's panes and are hidden by its frame and mullions.
//
// The palette keeps entries 16..47, 48..79 and 112..143 for the balls' shade ramps
// (level 0 the unlit side, 24 the brightest lit level, 25..31 on to a highlight); the
// picture itself uses none of them. Only +, -, *, / and sqrt are used (with no fused
// multiply-add), so every build draws the same bytes.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/ball_ramps.h"
#include "tools/pcx_file.h"

namespace {

constexpr int Width = 320;
constexpr int Height = 200;

// Palette layout.
constexpr int VoidColor = 0;
constexpr int GoldRamp = 80;
constexpr int SteelRamp = 144;
constexpr int SkyRamp = 176;
constexpr int BronzeRamp = 208;
constexpr int RampLevels = 32;
constexpr int OutlineColor = 240;
constexpr int StarDim = 241;
constexpr int StarBright = 242;
constexpr int LampCore = 243;
constexpr int LampGlow = 244;
constexpr int LampHalo = 245;
constexpr int SlotColor = 246;

// Layout: the title plate, the beam below it, the viewport opening.
constexpr int PlateBottom = 46;   // rows 0..45: sky plate with the logo
constexpr int BeamBottom = 53;    // rows 46..52: bronze beam
constexpr double OpenLeft = 70, OpenRight = 250, OpenTop = 60, OpenBottom = 190;
constexpr double OpenCorner = 16;
constexpr double FrameWidth = 7;

struct Rgb {
    double r, g, b;
};

struct Vec {
    double x, y;
};

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
double Smooth(double e0, double e1, double v)
{
    const double t = Clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
double Length(double x, double y) { return std::sqrt(x * x + y * y); }
double Min(double a, double b) { return a < b ? a : b; }
double Max(double a, double b) { return a > b ? a : b; }

// ---- palette -------------------------------------------------------------------

struct Key {
    double at;
    Rgb color;
};

Rgb Gradient(const std::vector<Key>& keys, double t)
{
    if (t <= keys.front().at) return keys.front().color;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (t <= keys[i].at) {
            const double u = (t - keys[i - 1].at) / (keys[i].at - keys[i - 1].at);
            const Rgb& a = keys[i - 1].color;
            const Rgb& b = keys[i].color;
            return {a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u};
        }
    }
    return keys.back().color;
}

void SetColor(std::array<std::uint8_t, 768>& palette, int index, Rgb c)
{
    const double v[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) palette[3 * index + i] = static_cast<std::uint8_t>(Clamp01(v[i]) * 255 + 0.5);
}

void SetRamp(std::array<std::uint8_t, 768>& palette, int first, const std::vector<Key>& keys)
{
    for (int level = 0; level < RampLevels; ++level)
        SetColor(palette, first + level, Gradient(keys, level / double(RampLevels - 1)));
}

std::array<std::uint8_t, 768> MakePalette()
{
    std::array<std::uint8_t, 768> palette{};
    tools::WriteBallRamps(palette);
    SetRamp(palette, GoldRamp,
            {{0.0, {0.08, 0.03, 0.0}}, {0.3, {0.42, 0.20, 0.03}}, {0.6, {0.85, 0.55, 0.12}},
             {0.85, {1.0, 0.86, 0.42}}, {1.0, {1.0, 1.0, 0.88}}});
    SetRamp(palette, SteelRamp,
            {{0.0, {0.02, 0.03, 0.05}}, {0.35, {0.14, 0.17, 0.23}}, {0.7, {0.36, 0.41, 0.50}},
             {1.0, {0.80, 0.84, 0.92}}});
    SetRamp(palette, SkyRamp,
            {{0.0, {0.01, 0.01, 0.07}}, {0.35, {0.08, 0.03, 0.22}}, {0.7, {0.33, 0.07, 0.36}},
             {1.0, {0.85, 0.25, 0.38}}});
    SetRamp(palette, BronzeRamp,
            {{0.0, {0.06, 0.03, 0.01}}, {0.3, {0.30, 0.16, 0.06}}, {0.65, {0.66, 0.42, 0.20}},
             {0.88, {0.94, 0.72, 0.45}}, {1.0, {1.0, 0.95, 0.84}}});
    SetColor(palette, OutlineColor, {0.03, 0.01, 0.03});
    SetColor(palette, StarDim, {0.45, 0.45, 0.62});
    SetColor(palette, StarBright, {0.92, 0.92, 1.0});
    SetColor(palette, LampCore, {0.80, 1.0, 1.0});
    SetColor(palette, LampGlow, {0.20, 0.70, 0.80});
    SetColor(palette, LampHalo, {0.08, 0.28, 0.36});
    SetColor(palette, SlotColor, {0.01, 0.01, 0.02});
    return palette;
}

// ---- shapes as signed distances (negative inside) --------------------------------

double Segment(Vec p, Vec a, Vec b, double radius)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double t = Clamp01(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy));
    return Length(p.x - a.x - dx * t, p.y - a.y - dy * t) - radius;
}

// Distance to an ellipse's outline, to first order: good close to the line.
double EllipseLine(Vec p, Vec c, double ax, double ay)
{
    const double x = p.x - c.x, y = p.y - c.y;
    const double f = x * x / (ax * ax) + y * y / (ay * ay) - 1;
    const double gx = 2 * x / (ax * ax), gy = 2 * y / (ay * ay);
    const double g = Length(gx, gy);
    return g > 1e-9 ? std::fabs(f) / g : ax;
}

double RoundedBox(Vec p, double left, double top, double right, double bottom, double corner)
{
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    const double hx = (right - left) / 2 - corner, hy = (bottom - top) / 2 - corner;
    const double qx = std::fabs(p.x - cx) - hx, qy = std::fabs(p.y - cy) - hy;
    return Length(Max(qx, 0), Max(qy, 0)) + Min(Max(qx, qy), 0) - corner;
}

// The logo: five letters drawn as strokes of one width.
constexpr double LetterWidth = 40, LetterHeight = 33, LetterGap = 9;
constexpr double Stroke = 5.2;
constexpr double LogoTop = 6;
constexpr double LogoLeft = (Width - (5 * LetterWidth + 4 * LetterGap)) / 2;

double Letter(int which, Vec p)
{
    const double r = Stroke, w = LetterWidth, h = LetterHeight;
    const Vec c{w / 2, h / 2};
    const double ax = w / 2 - r, ay = h / 2 - r;
    switch (which) {
    case 0: {  // Q: a ring and a tail
        const double ring = EllipseLine(p, c, ax, ay) - r;
        return Min(ring, Segment(p, {w * 0.66, h * 0.72}, {w - r * 0.6, h + 1.0}, r * 0.9));
    }
    case 1: {  // U: two stems and the lower half of the ring
        double d = Min(Segment(p, {r, r}, {r, c.y}, r), Segment(p, {w - r, r}, {w - r, c.y}, r));
        if (p.y >= c.y) d = Min(d, EllipseLine(p, c, ax, ay) - r);
        return d;
    }
    case 2: {  // E
        double d = Segment(p, {r, r}, {r, h - r}, r);
        d = Min(d, Segment(p, {r, r}, {w - r, r}, r));
        d = Min(d, Segment(p, {r, c.y}, {w * 0.78 - r, c.y}, r));
        return Min(d, Segment(p, {r, h - r}, {w - r, h - r}, r));
    }
    case 3: {  // N
        double d = Segment(p, {r, r}, {r, h - r}, r);
        d = Min(d, Segment(p, {w - r, r}, {w - r, h - r}, r));
        return Min(d, Segment(p, {r, r}, {w - r, h - r}, r));
    }
    default: {  // Z
        double d = Segment(p, {r, r}, {w - r, r}, r);
        d = Min(d, Segment(p, {w - r, r}, {r, h - r}, r));
        return Min(d, Segment(p, {r, h - r}, {w - r, h - r}, r));
    }
    }
}

double Logo(Vec p)
{
    double d = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double left = LogoLeft + i * (LetterWidth + LetterGap);
        d = Min(d, Letter(i, {p.x - left, p.y - LogoTop}));
    }
    return d;
}

// ---- lighting ------------------------------------------------------------------

// Light from the upper left, towards the viewer.
constexpr double LightX = -0.45, LightY = -0.62, LightZ = 0.64;

// Diffuse light on a height field h at (x, y): the normal from central differences.
template <typename HeightField>
double Lit(const HeightField& h, double x, double y, double relief)
{
    const double dx = (h(x + 0.5, y) - h(x - 0.5, y)) * relief;
    const double dy = (h(x, y + 0.5) - h(x, y - 0.5)) * relief;
    const double n = Length(Length(dx, dy), 1);
    return (-dx * LightX - dy * LightY + LightZ) / n;
}

// A 4x4 ordered dither, so ramps read as smooth gradients.
constexpr int Bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

std::uint8_t RampColor(int first, double shade, int x, int y)
{
    const double threshold = (Bayer[y & 3][x & 3] + 0.5) / 16.0;
    int level = static_cast<int>(Clamp01(shade) * (RampLevels - 1) + threshold);
    if (level > RampLevels - 1) level = RampLevels - 1;
    return static_cast<std::uint8_t>(first + level);
}

// A small fixed hash for stars and surface grain.
std::uint32_t Hash(int x, int y)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// ---- the parts of the picture --------------------------------------------------

std::uint8_t SkyPlate(int x, int y)
{
    const Vec p{x + 0.5, y + 0.5};
    const double d = Logo(p);
    if (d < 0) {
        auto height = [](double hx, double hy) { return Smooth(0, 3.2, -Logo({hx, hy})); };
        const double light = Lit(height, p.x, p.y, 2.4);
        // Chrome-like bands: bright top, dark waist, a sharp bright line, warm bottom.
        const double v = (p.y - LogoTop) / LetterHeight;
        double base = v < 0.5 ? 0.92 - 0.7 * v : (v < 0.56 ? 0.95 : 0.30 + 0.55 * (v - 0.56) / 0.44);
        base = base * 0.72 + (light - 0.55) * 0.75;
        return RampColor(GoldRamp, base, x, y);
    }
    if (d < 1.3) return OutlineColor;
    const double v = p.y / PlateBottom;
    double shade = 0.06 + 0.90 * v * v;
    // The shadow the logo throws down and to the right.
    const double shadow = Logo({p.x - 3, p.y - 3});
    if (shadow < 0.8) shade *= 0.35;
    if (shadow >= 0.8) {
        const std::uint32_t h = Hash(x, y);
        if (h % 1000 < 5 && v < 0.8) return h % 3 == 0 ? StarBright : StarDim;
    }
    return RampColor(SkyRamp, shade, x, y);
}

std::uint8_t Beam(int x, int y)
{
    // A rounded bronze bar with a groove along its middle.
    const double t = (y + 0.5 - PlateBottom) / (BeamBottom - PlateBottom);
    double shade = 0.78 - 0.55 * t;
    if (y == PlateBottom) shade = 0.95;
    if (y == BeamBottom - 1) shade = 0.12;
    if (y == PlateBottom + 3) shade = 0.22;
    // Bolts along the bar.
    const double bd = Length(x + 0.5 - (std::floor(x / 40.0) * 40 + 20), y + 0.5 - (PlateBottom + 4.5));
    if (bd < 1.6) shade = 0.9 - 0.5 * (y + 0.5 - (PlateBottom + 4.5)) / 1.6;
    return RampColor(BronzeRamp, shade, x, y);
}

double OpeningDistance(double x, double y)
{
    return RoundedBox({x, y}, OpenLeft, OpenTop, OpenRight, OpenBottom, OpenCorner);
}

// The frame's profile: a rounded moulding across its width.
double FrameHeight(double x, double y)
{
    const double d = OpeningDistance(x, y);
    if (d <= 0 || d >= FrameWidth) return 0;
    const double t = d / FrameWidth;
    return 4 * t * (1 - t);
}

// Bolts on the frame's top and bottom runs, every 24 pixels.
bool FrameBolt(double x, double y)
{
    if (x < OpenLeft + OpenCorner || x > OpenRight - OpenCorner) return false;
    const double bx = std::floor(x / 24) * 24 + 12;
    for (const double by : {OpenTop - FrameWidth / 2, OpenBottom + FrameWidth / 2})
        if (Length(x - bx, y - by) < 1.7) return true;
    return false;
}

// Mullions and a transom across the opening, as rounded bars.
constexpr double MullionLeft = 122, MullionRight = 198, MullionHalf = 2.2;
constexpr double TransomY = 112, TransomHalf = 1.8;

double BarsHeight(double x, double y)
{
    double h = 0;
    for (const double mx : {MullionLeft, MullionRight}) {
        const double u = std::fabs(x - mx) / MullionHalf;
        if (u < 1) h = Max(h, 1 - u * u);
    }
    const double v = std::fabs(y - TransomY) / TransomHalf;
    if (v < 1) h = Max(h, (1 - v * v) * 0.9);
    return h;
}

// Raised plates on the wall beside the viewport.
struct Plate {
    double left, top, right, bottom;
};
constexpr Plate Plates[] = {{6, 60, 56, 190}, {264, 60, 314, 190}};

double PlateHeight(double x, double y)
{
    double h = 0;
    for (const Plate& pl : Plates) {
        const double d = RoundedBox({x, y}, pl.left, pl.top, pl.right, pl.bottom, 3);
        h = Max(h, Smooth(1.5, -1.5, d));
    }
    return h;
}

std::uint8_t Wall(int x, int y)
{
    const double px = x + 0.5, py = y + 0.5;
    const double open = OpeningDistance(px, py);
    if (open <= 0) {
        const double bars = BarsHeight(px, py);
        if (bars <= 0) return VoidColor;
        const double light = Lit(BarsHeight, px, py, 2.0);
        return RampColor(BronzeRamp, 0.18 + 0.62 * light * (0.55 + 0.45 * bars), x, y);
    }
    if (open < FrameWidth) {
        if (FrameBolt(px, py)) {
            const double lit = (-(px - std::floor(px / 24) * 24 - 12) * LightX) * 0.3;
            return RampColor(BronzeRamp, 0.75 + lit, x, y);
        }
        const double light = Lit(FrameHeight, px, py, 3.5);
        return RampColor(BronzeRamp, 0.10 + 0.80 * light, x, y);
    }

    // Steel: a soft pool of light around the viewport, darker towards the corners.
    const double cx = (px - 160) / 160, cy = (py - 125) / 90;
    double shade = 0.40 - 0.16 * (cx * cx + cy * cy);
    shade -= 0.14 * (1 - Smooth(FrameWidth, FrameWidth + 6, open));  // the frame's shadow
    const double plate = PlateHeight(px, py);
    if (plate > 0) shade += (Lit(PlateHeight, px, py, 2.0) - LightZ) * 0.55 + 0.05 * plate;

    for (const Plate& pl : Plates) {
        const double mx = (pl.left + pl.right) / 2;
        // Rivets in the plate's corners.
        for (const double rx : {pl.left + 5, pl.right - 5})
            for (const double ry : {pl.top + 5, pl.bottom - 5}) {
                const double rd = Length(px - rx, py - ry);
                if (rd < 2.2) {
                    const double lit = (-(px - rx) * LightX - (py - ry) * LightY) / 2.2;
                    return RampColor(SteelRamp, 0.55 + 0.35 * lit, x, y);
                }
            }
        // A signal lamp near the top of each plate.
        const double ld = Length(px - mx, py - (pl.top + 18));
        if (ld < 2.0) return LampCore;
        if (ld < 3.6) return LampGlow;
        if (ld < 5.5 && ((x + y) & 1) == 0) return LampHalo;
        // Vent slots in the lower half.
        if (px > pl.left + 12 && px < pl.right - 12 && py > pl.bottom - 60 && py < pl.bottom - 12) {
            const int row = static_cast<int>(py - (pl.bottom - 60));
            if (row % 8 == 3 || row % 8 == 4) return SlotColor;
            if (row % 8 == 5) return RampColor(SteelRamp, shade + 0.22, x, y);
        }
    }
    // Fine horizontal grain.
    shade += ((Hash(x / 3, y) % 7) - 3.0) * 0.006;
    return RampColor(SteelRamp, shade, x, y);
}

tools::IndexedImage DrawTitle()
{
    tools::IndexedImage image;
    image.width = Width;
    image.height = Height;
    image.pixels.resize(static_cast<std::size_t>(Width) * Height);
    image.palette = MakePalette();
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            std::uint8_t c;
            if (y < PlateBottom)
                c = SkyPlate(x, y);
            else if (y < BeamBottom)
                c = Beam(x, y);
            else
                c = Wall(x, y);
            image.pixels[static_cast<std::size_t>(y) * Width + x] = c;
        }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quenz-make-title OUT.pcx\n");
        return 2;
    }
    const tools::IndexedImage image = DrawTitle();
    for (const std::uint8_t c : image.pixels)
        if (tools::IsBallRampEntry(c)) {
            std::fprintf(stderr, "quenz-make-title: the picture uses ball ramp colour %d\n", c);
            return 1;
        }
    std::string error;
    if (!tools::WriteWholeFile(argv[1], tools::EncodePcx(image), error)) {
        std::fprintf(stderr, "quenz-make-title: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
