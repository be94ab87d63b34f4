// The ball ramps shared by the drawn title picture and imported ones. Built with
// -ffp-contract=off (see CMakeLists.txt), so every build writes the same bytes.
#include "tools/ball_ramps.h"

namespace tools {
namespace {

struct Rgb {
    double r, g, b;
};

constexpr Rgb Hues[3] = {{1.0, 0.30, 0.16}, {0.25, 0.92, 0.36}, {0.26, 0.50, 1.0}};

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

void SetColor(std::array<std::uint8_t, 768>& palette, int index, Rgb c)
{
    const double v[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) palette[3 * index + i] = static_cast<std::uint8_t>(Clamp01(v[i]) * 255 + 0.5);
}

void WriteRamp(std::array<std::uint8_t, 768>& palette, int first, Rgb hue)
{
    for (int level = 0; level < layout::BallRampLevels; ++level) {
        Rgb c;
        if (level == 0) {
            c = {hue.r * 0.30, hue.g * 0.30, hue.b * 0.30};
        } else if (level <= layout::BrightestLitLevel) {
            const double t = (level - 1) / (layout::BrightestLitLevel - 1.0);
            const double k = 0.36 + 0.64 * t;  // at least one DAC step a level
            c = {hue.r * k, hue.g * k, hue.b * k};
        } else {
            const double t = (level - layout::BrightestLitLevel) /
                             (layout::BallRampLevels - 1.0 - layout::BrightestLitLevel) * 0.8;
            c = {hue.r + (1 - hue.r) * t, hue.g + (1 - hue.g) * t, hue.b + (1 - hue.b) * t};
        }
        SetColor(palette, first + level, c);
    }
}

}  // namespace

bool IsBallRampEntry(int index)
{
    for (const int base : layout::BallRamps)
        if (index >= base && index < base + layout::BallRampLevels) return true;
    return false;
}

void WriteBallRamps(std::array<std::uint8_t, 768>& palette)
{
    for (int i = 0; i < 3; ++i) WriteRamp(palette, layout::BallRamps[i], Hues[i]);
}

}  // namespace tools
