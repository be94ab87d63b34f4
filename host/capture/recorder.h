// A recording's file format, chosen by the file's extension: one Recorder takes the
// scaled frames in order with their machine times and writes them to an open file.
// The formats are looked up before the run, so a name that cannot be written is
// refused before anything starts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "pc/clock.h"

namespace host {

struct FrameSize {
    int width = 0;
    int height = 0;
};

class Recorder {
public:
    virtual ~Recorder() = default;
    // Adds a frame of the recording's size (0x00RRGGBB, rows top first), shown from
    // machine time `start` to `end`. False on a write error.
    virtual bool AddFrame(const std::uint32_t* pixels, pc::Time start, pc::Time end) = 0;
    // Ends the file after the last frame; false on a write error. Nothing is written
    // after a failure.
    virtual bool Finish() = 0;
    // Why the last call failed, when the recorder knows more than "cannot write".
    virtual std::string Reason() const { return {}; }
};

// What a file name's extension records: its default frame size, or false with the
// one line (without "quenz: ") naming the extensions that work here.
bool RecordFormatFor(const std::string& path, FrameSize* defaultSize, std::string* error);

// A recorder for `path`'s format writing to `file` (a seekable regular file whose
// name is `filePath`), frames of `size`, with the encoder's fastest settings when
// `fast` (the lossless formats have one). Null with `error` when it cannot start.
std::unique_ptr<Recorder> OpenRecorder(const std::string& path, std::FILE* file, const std::string& filePath,
                                       FrameSize size, bool fast, std::string* error);

}  // namespace host
