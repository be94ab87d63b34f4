// Reading recorded videos back in tests, through libavformat and libavcodec: the
// stream's codec and size, every frame's start, the container's duration, and chosen
// frames as 0x00RRGGBB pictures.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "pngread.h"

namespace hosttest {

struct Video {
    std::string codec;        // libavcodec's name: h264, vp9, ffv1, apng
    std::string pixelFormat;  // as stored
    int width = 0;
    int height = 0;
    double duration = 0;             // seconds, as the container says
    std::vector<double> starts;      // each decoded frame's start, seconds
    std::vector<Picture> pictures;   // the frames asked for, in order
};

// Decodes every frame of `path`, keeping the pictures of the frames numbered in
// `keep`; false with `error`.
bool ReadVideo(const std::string& path, const std::set<std::size_t>& keep, Video* video, std::string* error);

}  // namespace hosttest
