// Recordings through FFmpeg's libraries: a muxer and an encoder named by the format,
// frames converted from 0x00RRGGBB by libswscale when the encoder wants another pixel
// layout, every frame stamped with its start in machine time on a microsecond time
// base (the muxer may round it to its own). Output goes through an AVIOContext onto the
// FILE* of the capture's temporary file, so the file's guarantees stay the capture's.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/capture/recorder.h"

namespace host {

struct VideoFormat {
    const char* muxer;          // libavformat's short name
    const char* encoder;        // libavcodec's encoder name
    const char* pixelFormat;    // what the encoder is given, by libavutil's name; null: 0x00RRGGBB
    const char* codecOptions;   // "key=value:key=value", given to the encoder
    const char* muxerOptions;   // the same, given to the muxer
};

// Why FFmpeg's libraries cannot be used here (one of them cannot be loaded, and
// dlerror's reason), or "" when they can.
std::string VideoLibrariesProblem();

// Whether the installed libraries have the format's muxer and encoder.
bool VideoFormatAvailable(const VideoFormat& format);

// A recorder of `format` writing to `file`, whose name is `filePath` (a muxer that
// moves data in place at the end, as MP4's fast start does, reads it back by name).
std::unique_ptr<Recorder> OpenVideoRecorder(const VideoFormat& format, std::FILE* file, const std::string& filePath,
                                            FrameSize size, std::string* error);

}  // namespace host
