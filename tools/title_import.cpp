// The title importer: a streaming area scaler over the decoded rows, then
// libimagequant for the palette and the dithered remap, then the palette laid out
// around the balls' ramps.
#include "tools/title_import.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "pc/vga.h"
#include "tools/ball_ramps.h"
#include "tools/picture_file.h"

namespace tools {
namespace {

constexpr int Pixels = TitleWidth * TitleHeight;
constexpr int QuantiserSpeed = 1;  // the slowest and best: most of the command's time, about a second
constexpr int ShrinkMargin = 2;    // a JPEG shrunk while decoding keeps twice the output's pixels

float ToLinear(int value)
{
    const double c = value / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

std::uint8_t FromLinear(double linear)
{
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::clamp(std::round(c * 255.0), 0.0, 255.0));
}

// A colour as the 6-bit DAC shows it, in 8 bits the way the machine widens it.
std::uint8_t Shown(std::uint8_t value)
{
    return pc::WidenDac(static_cast<std::uint8_t>(value >> 2));
}

// Where the picture goes: a part of the source, in its pixels, onto a part of the
// 320x200 area; what lies outside the part of the area is colour 0.
struct Geometry {
    double sourceX0 = 0, sourceY0 = 0, sourceX1 = 0, sourceY1 = 0;
    int areaX0 = 0, areaY0 = 0, areaX1 = TitleWidth, areaY1 = TitleHeight;
};

// Screen shape 4:3 on 320x200 pixels: a source w x h of square pixels is wider than the
// screen when 3w > 4h. A 320x200 source was made for this screen: pixel for pixel.
Geometry Fit(TitleFit fit, int width, int height)
{
    Geometry g;
    g.sourceX1 = width;
    g.sourceY1 = height;
    if (width == TitleWidth && height == TitleHeight) return g;
    const long long wide = 3LL * width, tall = 4LL * height;
    if (fit == TitleFit::Cover) {
        if (wide > tall) {
            const double kept = height * 4.0 / 3.0;
            g.sourceX0 = (width - kept) / 2;
            g.sourceX1 = g.sourceX0 + kept;
        } else if (wide < tall) {
            const double kept = width * 3.0 / 4.0;
            g.sourceY0 = (height - kept) / 2;
            g.sourceY1 = g.sourceY0 + kept;
        }
    } else if (fit == TitleFit::Contain) {
        if (wide > tall) {
            const int rows = std::clamp(static_cast<int>(std::lround(800.0 * height / (3.0 * width))), 1, TitleHeight);
            g.areaY0 = (TitleHeight - rows) / 2;
            g.areaY1 = g.areaY0 + rows;
        } else if (wide < tall) {
            const int columns = std::clamp(static_cast<int>(std::lround(240.0 * width / height)), 1, TitleWidth);
            g.areaX0 = (TitleWidth - columns) / 2;
            g.areaX1 = g.areaX0 + columns;
        }
    }
    return g;
}

// One axis of the area scaler: for each output position, the first source position it
// covers and the weights (covered lengths) of those it covers.
struct Axis {
    std::vector<int> first;
    std::vector<int> offset;  // into weights, one more entry than positions
    std::vector<float> weights;

    void Build(double from, double to, int begin, int end, int sourceSize)
    {
        const int count = end - begin;
        const double step = (to - from) / count;
        first.assign(count, 0);
        offset.assign(count + 1, 0);
        weights.clear();
        for (int i = 0; i < count; ++i) {
            const double lo = from + i * step, hi = i + 1 == count ? to : from + (i + 1) * step;
            first[i] = std::clamp(static_cast<int>(std::floor(lo)), 0, sourceSize - 1);
            for (int s = first[i]; s < sourceSize && s < hi; ++s)
                weights.push_back(static_cast<float>(std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s))));
            offset[i + 1] = static_cast<int>(weights.size());
        }
    }
};

// Per source pixel: red, green and blue in linear light times alpha, alpha, and 1 when
// the pixel is clear.
constexpr int Channels = 5;
constexpr int Sums = Channels + 1;

class Scaler final : public PictureRows {
public:
    explicit Scaler(const TitleOptions& options) : options_(options)
    {
        for (int v = 0; v < 256; ++v) linear_[v] = ToLinear(v);
    }

    int MaxReduction(int width, int height) const override
    {
        const Geometry g = Fit(options_.fit, width, height);
        const double needX = ShrinkMargin * (g.areaX1 - g.areaX0), needY = ShrinkMargin * (g.areaY1 - g.areaY0);
        for (const int d : {8, 4, 2})
            if ((g.sourceX1 - g.sourceX0) / d >= needX && (g.sourceY1 - g.sourceY0) / d >= needY) return d;
        return 1;
    }

    void Begin(int width, int height) override
    {
        geometry_ = Fit(options_.fit, width, height);
        const Geometry& g = geometry_;
        columns_.Build(g.sourceX0, g.sourceX1, g.areaX0, g.areaX1, width);
        rows_.Build(g.sourceY0, g.sourceY1, g.areaY0, g.areaY1, height);
        // Output rows by the source rows they reach, for the streaming pass.
        const int count = g.areaY1 - g.areaY0;
        reach_.assign(static_cast<std::size_t>(height), {count, 0});
        for (int i = 0; i < count; ++i)
            for (int k = rows_.offset[i]; k < rows_.offset[i + 1]; ++k) {
                auto& r = reach_[static_cast<std::size_t>(rows_.first[i] + k - rows_.offset[i])];
                r.first = std::min(r.first, i);
                r.second = std::max(r.second, i + 1);
            }
        firstColumn_ = columns_.first.empty() ? 0 : columns_.first.front();
        lastColumn_ = firstColumn_;
        for (std::size_t i = 0; i < columns_.first.size(); ++i)
            lastColumn_ = std::max(lastColumn_, columns_.first[i] + columns_.offset[i + 1] - columns_.offset[i]);
        columnWidth_.assign(columns_.first.size(), 0.0);
        for (std::size_t i = 0; i < columns_.first.size(); ++i)
            for (int k = columns_.offset[i]; k < columns_.offset[i + 1]; ++k) columnWidth_[i] += columns_.weights[k];
        line_.assign(static_cast<std::size_t>(Channels) * (lastColumn_ - firstColumn_), 0.0f);
        scaled_.assign(static_cast<std::size_t>(Channels) * (g.areaX1 - g.areaX0), 0.0f);
        sums_.assign(static_cast<std::size_t>(Sums) * Pixels, 0.0);
    }

    void Row(int y, const std::uint8_t* rgba) override
    {
        const auto [top, bottom] = reach_[static_cast<std::size_t>(y)];
        if (top >= bottom) return;
        // The source row in linear light, weighted by opacity, and whether each pixel is
        // clear: fully transparent, or of the named colour.
        for (int x = firstColumn_; x < lastColumn_; ++x) {
            const std::uint8_t* p = rgba + 4 * static_cast<std::size_t>(x);
            const bool clear = p[3] == 0 || (options_.keyed && std::abs(p[0] - options_.key[0]) <= options_.tolerance &&
                                              std::abs(p[1] - options_.key[1]) <= options_.tolerance &&
                                              std::abs(p[2] - options_.key[2]) <= options_.tolerance);
            const float alpha = clear ? 0.0f : p[3] / 255.0f;
            float* out = &line_[Channels * static_cast<std::size_t>(x - firstColumn_)];
            out[0] = linear_[p[0]] * alpha;
            out[1] = linear_[p[1]] * alpha;
            out[2] = linear_[p[2]] * alpha;
            out[3] = alpha;
            out[4] = clear ? 1.0f : 0.0f;
        }
        const int areaWidth = geometry_.areaX1 - geometry_.areaX0;
        for (int i = 0; i < areaWidth; ++i) {
            float sum[Channels] = {};
            const float* in = &line_[Channels * static_cast<std::size_t>(columns_.first[i] - firstColumn_)];
            for (int k = columns_.offset[i]; k < columns_.offset[i + 1]; ++k, in += Channels)
                for (int c = 0; c < Channels; ++c) sum[c] += in[c] * columns_.weights[k];
            std::memcpy(&scaled_[Channels * static_cast<std::size_t>(i)], sum, sizeof sum);
        }
        for (int j = top; j < bottom; ++j) {
            const int k = rows_.offset[j] + (y - rows_.first[j]);
            if (y < rows_.first[j] || k >= rows_.offset[j + 1]) continue;
            const double h = rows_.weights[k];
            double* out = &sums_[Sums * (static_cast<std::size_t>(geometry_.areaY0 + j) * TitleWidth + geometry_.areaX0)];
            for (int i = 0; i < areaWidth; ++i, out += Sums) {
                const float* in = &scaled_[Channels * static_cast<std::size_t>(i)];
                for (int c = 0; c < Channels; ++c) out[c] += in[c] * h;
                out[Channels] += columnWidth_[static_cast<std::size_t>(i)] * h;
            }
        }
    }

    // The scaled picture as 8-bit RGBA: alpha 0 where colour 0 goes (more than half of
    // the pixel's area clear, or outside the area), else 255, with what the pixel's
    // other source pixels leave translucent laid over `under`.
    std::vector<std::uint8_t> Result(const std::array<std::uint8_t, 3>& under) const
    {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(4) * Pixels, 0);
        for (int p = 0; p < Pixels; ++p) {
            const double* s = &sums_[Sums * static_cast<std::size_t>(p)];
            const double area = s[Channels], clear = s[4], rest = area - clear;
            if (area <= 0 || clear * 2 > area || rest <= 0) continue;
            const double alpha = std::min(1.0, s[3] / rest);
            for (int c = 0; c < 3; ++c)
                out[4 * static_cast<std::size_t>(p) + c] =
                    FromLinear(s[c] / rest + linear_[under[static_cast<std::size_t>(c)]] * (1 - alpha));
            out[4 * static_cast<std::size_t>(p) + 3] = 255;
        }
        return out;
    }

private:
    const TitleOptions& options_;
    float linear_[256];
    Geometry geometry_;
    Axis columns_;
    Axis rows_;
    std::vector<std::pair<int, int>> reach_;  // per source row: the area rows it reaches
    int firstColumn_ = 0;
    int lastColumn_ = 0;
    std::vector<double> columnWidth_;  // the source width each output column covers
    std::vector<float> line_;
    std::vector<float> scaled_;
    std::vector<double> sums_;  // per output pixel: the channels, then the area covered
};

struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

}  // namespace

bool IsFreeEntry(int index)
{
    return index > 0 && index < MarkerEntry && !IsBallRampEntry(index);
}

std::string ParseColour(const std::string& text, std::array<std::uint8_t, 3>& rgb)
{
    struct Named {
        const char* name;
        std::uint32_t rgb;
    };
    static constexpr Named names[] = {
        {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000},    {"lime", 0x00FF00},
        {"green", 0x008000}, {"blue", 0x0000FF},  {"yellow", 0xFFFF00}, {"cyan", 0x00FFFF},
        {"aqua", 0x00FFFF},  {"magenta", 0xFF00FF}, {"fuchsia", 0xFF00FF}, {"silver", 0xC0C0C0},
        {"gray", 0x808080},  {"grey", 0x808080},  {"maroon", 0x800000}, {"olive", 0x808000},
        {"purple", 0x800080}, {"teal", 0x008080}, {"navy", 0x000080},
    };
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::uint32_t value = 0;
    bool found = false;
    for (const Named& n : names)
        if (lower == n.name) {
            value = n.rgb;
            found = true;
        }
    if (!found && !lower.empty() && lower[0] == '#' && (lower.size() == 7 || lower.size() == 4) &&
        lower.find_first_not_of("0123456789abcdef", 1) == std::string::npos) {
        value = static_cast<std::uint32_t>(std::stoul(lower.substr(1), nullptr, 16));
        if (lower.size() == 4)
            value = (value >> 8 & 0xF) * 0x110000 + (value >> 4 & 0xF) * 0x1100 + (value & 0xF) * 0x11;
        found = true;
    }
    if (!found) return "\"" + text + "\" is not a colour (#rrggbb, #rgb or a name such as white)";
    rgb = {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value)};
    return "";
}

std::string ImportTitle(const std::string& path, const TitleOptions& options, IndexedImage& image,
                        TitleReport& report)
{
    // The size before shrinking, for the report.
    struct Sized final : PictureRows {
        Scaler& inner;
        TitleReport& report;
        Sized(Scaler& s, TitleReport& r) : inner(s), report(r) {}
        int MaxReduction(int w, int h) const override
        {
            report.sourceWidth = w;
            report.sourceHeight = h;
            return inner.MaxReduction(w, h);
        }
        void Begin(int w, int h) override
        {
            if (report.sourceWidth == 0) {
                report.sourceWidth = w;
                report.sourceHeight = h;
            }
            report.decodedWidth = w;
            report.decodedHeight = h;
            inner.Begin(w, h);
        }
        void Row(int y, const std::uint8_t* rgba) override { inner.Row(y, rgba); }
    };
    report = TitleReport{};
    Scaler scaler(options);
    Sized sized(scaler, report);
    if (std::string why = ReadPicture(path, sized); !why.empty()) return why;

    std::array<std::uint8_t, 3> under{};
    if (options.keyed)
        for (int c = 0; c < 3; ++c) under[static_cast<std::size_t>(c)] = Shown(options.key[static_cast<std::size_t>(c)]);
    std::vector<std::uint8_t> rgba = scaler.Result(under);
    bool anyBehind = false;
    for (int p = 0; p < Pixels; ++p) anyBehind = anyBehind || rgba[4 * static_cast<std::size_t>(p) + 3] == 0;

    // Colour 0 is one of the quantiser's colours when the picture has it: its clear one.
    const std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr) return "the quantiser could not start";
    liq_set_max_colors(attr.get(), TitleFreeEntries + (anyBehind ? 1 : 0));
    liq_set_min_posterization(attr.get(), 2);  // the DAC's 6 bits a channel
    liq_set_speed(attr.get(), QuantiserSpeed);
    const std::unique_ptr<liq_image, LiqDeleter> input(
        liq_image_create_rgba(attr.get(), rgba.data(), TitleWidth, TitleHeight, 0));
    if (!input) return "the quantiser could not take the picture";
    liq_result* made = nullptr;
    if (liq_image_quantize(input.get(), attr.get(), &made) != LIQ_OK || !made)
        return "the quantiser could not reduce the picture's colours";
    const std::unique_ptr<liq_result, LiqDeleter> result(made);
    liq_set_dithering_level(result.get(), std::clamp(options.dither, 0.0f, 1.0f));
    std::vector<std::uint8_t> remapped(Pixels);
    if (liq_write_remapped_image(result.get(), input.get(), remapped.data(), remapped.size()) != LIQ_OK)
        return "the quantiser could not map the picture to its colours";
    const liq_palette* colours = liq_get_palette(result.get());

    // The quantiser's colours into the free entries, in order; its clear one is colour 0.
    image = IndexedImage{};
    image.width = TitleWidth;
    image.height = TitleHeight;
    image.rowBytes = TitleWidth;
    image.palette.fill(0);
    for (int c = 0; c < 3; ++c) image.palette[static_cast<std::size_t>(c)] = under[static_cast<std::size_t>(c)];
    WriteBallRamps(image.palette);
    std::memcpy(&image.palette[3 * MarkerEntry], MarkerColor, 3);
    std::array<int, 256> entryOf{};
    int next = 1;
    for (unsigned i = 0; i < colours->count; ++i) {
        const liq_color& c = colours->entries[i];
        if (c.a < 128) continue;  // entryOf stays 0
        while (next < MarkerEntry && !IsFreeEntry(next)) ++next;
        if (next >= MarkerEntry) return "the quantiser gave more colours than there are free entries";
        std::uint8_t* e = &image.palette[3 * static_cast<std::size_t>(next)];
        e[0] = Shown(c.r);
        e[1] = Shown(c.g);
        e[2] = Shown(c.b);
        entryOf[i] = next++;
        ++report.colours;
    }

    image.pixels.resize(Pixels);
    double squares = 0, absolute = 0;
    int counted = 0;
    for (int p = 0; p < Pixels; ++p) {
        const std::uint8_t* want = &rgba[4 * static_cast<std::size_t>(p)];
        int entry = want[3] == 0 ? 0 : entryOf[remapped[static_cast<std::size_t>(p)]];
        if (entry == 0 && want[3] != 0) {
            // An opaque pixel is never colour 0: the nearest of the picture's colours.
            long best = -1;
            for (int e = 1; e < MarkerEntry; ++e) {
                if (!IsFreeEntry(e) || e >= next) continue;
                long d = 0;
                for (int c = 0; c < 3; ++c) {
                    const long diff = image.palette[3 * static_cast<std::size_t>(e) + c] - want[c];
                    d += diff * diff;
                }
                if (best < 0 || d < best) {
                    best = d;
                    entry = e;
                }
            }
        }
        image.pixels[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(entry);
        if (entry == 0) {
            ++report.behindPixels;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const double diff = image.palette[3 * static_cast<std::size_t>(entry) + c] - want[c];
            squares += diff * diff;
            absolute += std::fabs(diff);
        }
        ++counted;
    }
    report.quality = liq_get_remapping_quality(result.get());
    if (counted > 0) {
        const double mse = squares / (3.0 * counted);
        report.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
        report.meanError = absolute / (3.0 * counted);
    }
    return "";
}

}  // namespace tools
