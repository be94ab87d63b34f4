// Sharp area scaling with integer weights. Along an axis of `source` pixels scaled to
// `output`, output pixel x covers [x * source, (x + 1) * source) and source pixel i
// covers [i * output, (i + 1) * output), both in 1/output of a source pixel, so every
// overlap is an exact integer. Weights are rounded from running sums, so an output
// pixel's weights add up to kUnit exactly and one inside a source pixel gets all of it.
// Colours are blended two channels at a time in one 32-bit word (red and blue, then
// green), which the weights' sum of 256 keeps from overflowing.
#include "host/capture/scaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

constexpr std::uint32_t kRedBlue = 0xFF00FF;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kHalfRedBlue = 0x800080;  // rounding, in 1/256
constexpr std::uint32_t kHalfGreen = 0x008000;
constexpr int kShift = 8;
static_assert(Scaler::kUnit == 1u << kShift);

// Source columns [left, right) each `kFactor` times: the row pass of a whole multiple.
template <int kFactor>
void Repeat(const std::uint32_t* pixels, int left, int right, std::uint32_t* out)
{
    int c = left;
#if defined(__SSE2__)
    // Four columns at a time in whole vector stores: the stores are what this costs
    // (a window row is 960 pixels, beyond the caches).
    const __m128i colour = _mm_set1_epi32(0xFFFFFF);
    for (; c + 4 <= right; c += 4) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + c)), colour);
        auto* o = reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(c) * kFactor);
        if constexpr (kFactor == 2) {
            _mm_storeu_si128(o, _mm_unpacklo_epi32(v, v));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(v, v));
        } else if constexpr (kFactor == 3) {
            _mm_storeu_si128(o, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 0, 0)));
            _mm_storeu_si128(o + 1, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 1, 1)));
            _mm_storeu_si128(o + 2, _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 2)));
        } else {
            static_assert(kFactor == 4);
            _mm_storeu_si128(o, _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0)));
            _mm_storeu_si128(o + 1, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1)));
            _mm_storeu_si128(o + 2, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2)));
            _mm_storeu_si128(o + 3, _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
#endif
    for (; c < right; ++c) {
        const std::uint32_t p = pixels[c] & 0xFFFFFF;
        std::uint32_t* o = out + static_cast<std::ptrdiff_t>(c) * kFactor;
        for (int k = 0; k < kFactor; ++k) o[k] = p;
    }
}

// Two rows blended byte by byte in 16 bits (255 * 256 + 128 fits), which compilers turn
// into vector multiplies; a zero top byte stays zero.
void BlendBytes(const std::uint32_t* a, const std::uint32_t* b, std::size_t count, std::uint32_t wa, std::uint32_t* out)
{
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    auto* o = reinterpret_cast<std::uint8_t*>(out);
    const auto w0 = static_cast<std::uint16_t>(wa);
    const auto w1 = static_cast<std::uint16_t>(Scaler::kUnit - wa);
    const std::size_t bytes = count * sizeof *out;
    for (std::size_t i = 0; i < bytes; ++i)
        o[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(pa[i] * w0 + pb[i] * w1 + 128) >> kShift);
}

inline std::uint32_t Blend2(std::uint32_t a, std::uint32_t b, std::uint32_t wa)
{
    const std::uint32_t wb = Scaler::kUnit - wa;
    const std::uint32_t rb = ((a & kRedBlue) * wa + (b & kRedBlue) * wb + kHalfRedBlue) >> kShift;
    const std::uint32_t g = ((a & kGreen) * wa + (b & kGreen) * wb + kHalfGreen) >> kShift;
    return (rb & kRedBlue) | (g & kGreen);
}

#if defined(__SSE2__)
// Bit i set where byte i of four pixels at `a` and at `b` differs.
unsigned Differing(const std::uint32_t* a, const std::uint32_t* b)
{
    const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    return ~static_cast<unsigned>(_mm_movemask_epi8(same)) & 0xFFFFu;
}
#endif

// The first column of [from, to) where the rows differ, or `to`.
int FirstDifferent(const std::uint32_t* now, const std::uint32_t* was, int from, int to)
{
    int x = from;
#if defined(__SSE2__)
    for (; x + 4 <= to; x += 4)
        if (const unsigned d = Differing(now + x, was + x)) return x + __builtin_ctz(d) / 4;
#endif
    while (x < to && now[x] == was[x]) ++x;
    return x;
}

// One past the last column of [from, to) where the rows differ, or `from`.
int LastDifferent(const std::uint32_t* now, const std::uint32_t* was, int from, int to)
{
    int x = to;
#if defined(__SSE2__)
    for (; x - 4 >= from; x -= 4)
        if (const unsigned d = Differing(now + x - 4, was + x - 4)) return x - 4 + (31 - __builtin_clz(d)) / 4 + 1;
#endif
    while (x > from && now[x - 1] == was[x - 1]) --x;
    return x;
}

}  // namespace

Span ChangedColumns(const std::uint32_t* now, const std::uint32_t* was, int width)
{
    const int left = FirstDifferent(now, was, 0, width);
    if (left == width) return Span{};
    return Span{left, LastDifferent(now, was, left, width)};
}

void Scaler::BuildTaps(int source, int output, std::vector<Taps>* taps, std::vector<std::uint16_t>* weights)
{
    taps->assign(static_cast<std::size_t>(output), Taps{});
    weights->clear();
    const auto s = static_cast<std::int64_t>(source);
    const auto d = static_cast<std::int64_t>(output);
    for (std::int64_t x = 0; x < d; ++x) {
        const std::int64_t begin = x * s;
        const std::int64_t end = begin + s;
        Taps& t = (*taps)[static_cast<std::size_t>(x)];
        t.at = static_cast<int>(weights->size());
        std::int64_t covered = 0;
        std::uint32_t given = 0;
        for (std::int64_t i = begin / d; i * d < end; ++i) {
            const std::int64_t overlap = std::min(end, (i + 1) * d) - std::max(begin, i * d);
            covered += overlap;
            const auto upTo = static_cast<std::uint32_t>((covered * kUnit + s / 2) / s);
            const auto w = static_cast<std::uint16_t>(upTo - given);
            given = upTo;
            // Slivers too thin to show are left out at either end, so a pixel that
            // only grazes a neighbour stays exact.
            if (w == 0 && t.count == 0) continue;
            if (t.count == 0) t.first = static_cast<int>(i);
            weights->push_back(w);
            ++t.count;
        }
        while (t.count > 0 && weights->back() == 0) {
            weights->pop_back();
            --t.count;
        }
    }
}

bool Scaler::Resize(int sourceWidth, int sourceHeight, int width, int height)
{
    if (sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ && width == width_ && height == height_)
        return false;
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    width_ = width;
    height_ = height;
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        columns_.clear();
        rows_.clear();
        outColumns_.clear();
        outRows_.clear();
        wide_.clear();
        directFactor_ = 0;
        return true;
    }
    BuildTaps(sourceWidth, width, &columns_, &columnWeights_);
    BuildTaps(sourceHeight, height, &rows_, &rowWeights_);
    auto reach = [](const std::vector<Taps>& taps, int source, std::vector<Span>* spans) {
        spans->assign(static_cast<std::size_t>(source), Span{0, 0});
        for (int x = 0; x < static_cast<int>(taps.size()); ++x) {
            const Taps& t = taps[static_cast<std::size_t>(x)];
            for (int i = t.first; i < t.first + t.count; ++i) {
                Span& s = (*spans)[static_cast<std::size_t>(i)];
                if (s.Empty()) s = Span{x, x + 1};
                else s.end = x + 1;
            }
        }
    };
    reach(columns_, sourceWidth, &outColumns_);
    twoTaps_ = std::all_of(columns_.begin(), columns_.end(), [](const Taps& t) { return t.count <= 2; }) &&
               width >= sourceWidth;
    wholeColumns_ = std::all_of(columns_.begin(), columns_.end(), [](const Taps& t) { return t.count == 1; });
    factor_ = 0;
    if (wholeColumns_ && width % sourceWidth == 0) {
        const int k = width / sourceWidth;
        bool repeats = true;
        for (int x = 0; x < width; ++x) repeats = repeats && columns_[static_cast<std::size_t>(x)].first == x / k;
        if (repeats) factor_ = k;
    }
    columnFirst_.resize(columns_.size());
    columnWeight_.resize(columns_.size());
    for (std::size_t x = 0; x < columns_.size(); ++x) {
        columnFirst_[x] = columns_[x].first;
        columnWeight_[x] = columnWeights_[static_cast<std::size_t>(columns_[x].at)];
    }
    reach(rows_, sourceHeight, &outRows_);
    const bool twoRows = std::all_of(rows_.begin(), rows_.end(), [](const Taps& t) { return t.count >= 1 && t.count <= 2; });
    directFactor_ = twoRows ? factor_ : 0;
    blended_.assign(directFactor_ ? static_cast<std::size_t>(sourceWidth) : 0, 0);
    wide_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(sourceHeight), 0);
    return true;
}

Span Scaler::ScaleRow(const std::uint32_t* pixels, int row, int left, int right)
{
    Span span{width_, 0};
    if (twoTaps_) {
        // Growing, every source column reaches output columns, in order.
        span = Span{outColumns_[static_cast<std::size_t>(left)].begin, outColumns_[static_cast<std::size_t>(right - 1)].end};
    } else {
        // Shrinking, a column may weigh nothing: the span is that of those that do.
        for (int c = left; c < right; ++c) {
            const Span s = outColumns_[static_cast<std::size_t>(c)];
            if (s.Empty()) continue;
            span.begin = std::min(span.begin, s.begin);
            span.end = std::max(span.end, s.end);
        }
        if (span.Empty()) return Span{};
    }
    std::uint32_t* out = wide_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
    const int* first = columnFirst_.data();
    // The window's 320 to 960 and 640: copies, with the count known to the compiler.
    switch (factor_) {
    case 2: Repeat<2>(pixels, left, right, out); return span;
    case 3: Repeat<3>(pixels, left, right, out); return span;
    case 4: Repeat<4>(pixels, left, right, out); return span;
    default: break;
    }
    if (wholeColumns_) {
        for (int x = span.begin; x < span.end; ++x) out[x] = pixels[first[x]] & 0xFFFFFF;
        return span;
    }
    if (twoTaps_) {
        const std::uint16_t* weight = columnWeight_.data();
        for (int x = span.begin; x < span.end; ++x) {
            const std::uint32_t* p = pixels + first[x];
            out[x] = weight[x] == kUnit ? p[0] & 0xFFFFFF : Blend2(p[0], p[1], weight[x]);
        }
        return span;
    }
    for (int x = span.begin; x < span.end; ++x) {
        const Taps& t = columns_[static_cast<std::size_t>(x)];
        const std::uint16_t* w = columnWeights_.data() + t.at;
        if (t.count == 1) {
            out[x] = pixels[t.first] & 0xFFFFFF;
        } else if (t.count == 2) {
            out[x] = Blend2(pixels[t.first], pixels[t.first + 1], w[0]);
        } else {
            std::uint32_t rb = kHalfRedBlue;
            std::uint32_t g = kHalfGreen;
            for (int k = 0; k < t.count; ++k) {
                const std::uint32_t p = pixels[t.first + k];
                rb += (p & kRedBlue) * w[k];
                g += (p & kGreen) * w[k];
            }
            out[x] = ((rb >> kShift) & kRedBlue) | ((g >> kShift) & kGreen);
        }
    }
    return span;
}

void Scaler::BlendRow(int y, int x0, int x1, std::uint32_t* out) const
{
    const Taps& t = rows_[static_cast<std::size_t>(y)];
    const std::uint16_t* w = rowWeights_.data() + t.at;
    const std::size_t stride = static_cast<std::size_t>(width_);
    const std::uint32_t* first = wide_.data() + static_cast<std::size_t>(t.first) * stride;
    if (t.count == 1) {
        std::memcpy(out + x0, first + x0, static_cast<std::size_t>(x1 - x0) * sizeof *out);
    } else if (t.count == 2) {
        BlendBytes(first + x0, first + stride + x0, static_cast<std::size_t>(x1 - x0), w[0], out + x0);
    } else {
        for (int x = x0; x < x1; ++x) {
            std::uint32_t rb = kHalfRedBlue;
            std::uint32_t g = kHalfGreen;
            for (int k = 0; k < t.count; ++k) {
                const std::uint32_t p = first[static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(x)];
                rb += (p & kRedBlue) * w[k];
                g += (p & kGreen) * w[k];
            }
            out[x] = ((rb >> kShift) & kRedBlue) | ((g >> kShift) & kGreen);
        }
    }
}

void Scaler::DirectRow(const std::uint32_t* pixels, int y, int left, int right, std::uint32_t* out)
{
    // The same weights as the two passes, blended before the columns are repeated
    // rather than after: the same bytes, a factor fewer blends.
    const Taps& t = rows_[static_cast<std::size_t>(y)];
    const std::size_t stride = static_cast<std::size_t>(sourceWidth_);
    const std::uint32_t* row = pixels + static_cast<std::size_t>(t.first) * stride;
    if (t.count == 2) {
        const std::uint16_t weight = rowWeights_[static_cast<std::size_t>(t.at)];
        BlendBytes(row + left, row + stride + left, static_cast<std::size_t>(right - left), weight, blended_.data() + left);
        row = blended_.data();
    }
    switch (directFactor_) {
    case 2: Repeat<2>(row, left, right, out); return;
    case 3: Repeat<3>(row, left, right, out); return;
    case 4: Repeat<4>(row, left, right, out); return;
    default: break;
    }
    for (int c = left; c < right; ++c)
        std::fill_n(out + static_cast<std::ptrdiff_t>(c) * directFactor_, directFactor_, row[c] & 0xFFFFFF);
}

void Scaler::Scale(const pc::FrameImage& image, int width, int height, std::vector<std::uint32_t>* out)
{
    out->resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const bool complete = image.width > 0 && image.height > 0 &&
                          image.pixels.size() >= static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (!complete || width <= 0 || height <= 0) {
        std::fill(out->begin(), out->end(), 0u);
        return;
    }
    Resize(image.width, image.height, width, height);
    for (int row = 0; row < image.height; ++row)
        ScaleRow(image.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width), row, 0,
                 image.width);
    for (int y = 0; y < height; ++y)
        BlendRow(y, 0, width, out->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
}

}  // namespace host
