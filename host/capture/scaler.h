// The one scaler of every scaled output (window, recordings, README pictures): sharp
// area scaling. Each output pixel is the source area it covers: a pixel that lies
// inside one source pixel takes its colour, one that straddles an edge blends the
// neighbours by the share of each it covers, so edges stay hard and a source pixel two
// or more output pixels wide keeps its full colour at its centre. Shrinking averages
// the source pixels an output pixel covers, the same rule.
//
// Separable: a row pass scales each source row to the output width into a kept
// intermediate image, a column pass blends intermediate rows into output rows. The
// window redoes both passes only for the source rows that changed.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/vga.h"

namespace host {

// A half-open range [begin, end) of output rows or columns.
struct Span {
    int begin = 0;
    int end = 0;
    bool Empty() const { return begin >= end; }
};

// The columns of a row of `width` pixels where `now` differs from `was`, looked for
// from either end (a ball changes a short span in the middle of a row); empty when
// none differ.
Span ChangedColumns(const std::uint32_t* now, const std::uint32_t* was, int width);

class Scaler {
public:
    // Weights are in 1/kUnit of an output pixel.
    static constexpr std::uint32_t kUnit = 256;

    // Sets the source and output sizes, building the tables when they differ from
    // the last. True when they were rebuilt (the intermediate image is then stale).
    bool Resize(int sourceWidth, int sourceHeight, int width, int height);

    // Row pass of source row `row`, columns [left, right) of `pixels` (the row's
    // sourceWidth pixels); returns the output columns that changed with them.
    Span ScaleRow(const std::uint32_t* pixels, int row, int left, int right);
    // The output rows that source row `row` reaches.
    Span OutputRows(int row) const { return outRows_[static_cast<std::size_t>(row)]; }
    // Column pass: output row `y`, columns [x0, x1), into `out` (indexed from column 0).
    void BlendRow(int y, int x0, int x1, std::uint32_t* out) const;

    // When each source column becomes a whole number of output columns and each output
    // row blends at most two source rows (the window's 320 to 960): that number, else 0.
    // Output rows can then be made straight from the source, without the row pass.
    int DirectFactor() const { return directFactor_; }
    // Output row `y` from source columns [left, right) of `pixels` (the whole source
    // image), into `out` (indexed from column 0): what ScaleRow and BlendRow would give.
    void DirectRow(const std::uint32_t* pixels, int y, int left, int right, std::uint32_t* out);

    // The whole image into `out` (width * height pixels, rows top first); black when
    // the image is empty or short of pixels.
    void Scale(const pc::FrameImage& image, int width, int height, std::vector<std::uint32_t>* out);

private:
    // An output pixel's source pixels along one axis: `count` of them from `first`,
    // their weights at `weights_[at]` (summing to kUnit).
    struct Taps {
        int first = 0;
        int count = 0;
        int at = 0;
    };
    static void BuildTaps(int source, int output, std::vector<Taps>* taps, std::vector<std::uint16_t>* weights);

    int sourceWidth_ = -1;
    int sourceHeight_ = -1;
    int width_ = -1;
    int height_ = -1;
    std::vector<Taps> columns_;
    std::vector<std::uint16_t> columnWeights_;
    std::vector<Taps> rows_;
    std::vector<std::uint16_t> rowWeights_;
    bool twoTaps_ = false;       // growing: every output column has one or two source columns
    bool wholeColumns_ = false;  // every output column has one source column
    int factor_ = 0;             // and each source column that many output columns; 0: not so
    int directFactor_ = 0;       // factor_ when no output row has more than two source rows
    std::vector<int> columnFirst_;             // per output column: its first source column
    std::vector<std::uint16_t> columnWeight_;  // and that column's weight
    std::vector<Span> outColumns_;  // per source column: the output columns it reaches
    std::vector<Span> outRows_;     // per source row: the output rows it reaches
    std::vector<std::uint32_t> wide_;  // source rows scaled to the output width
    std::vector<std::uint32_t> blended_;  // DirectRow's two source rows blended, one row
};

}  // namespace host
