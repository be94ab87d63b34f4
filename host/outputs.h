// The files a run writes from its frames (--shot, --record), as the run sees them. They
// come in with the run's start-up, as its screen does: the native command's are
// host/capture/'s; the web page has no files to write and gives none, so the run
// itself needs neither libpng nor zlib.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "host/options.h"
#include "pc/clock.h"
#include "pc/vga.h"

namespace host {

class FrameOutputs {
public:
    virtual ~FrameOutputs() = default;
    // Opens every output before the run; false with the line to show.
    virtual bool Open(std::string* error) = 0;
    // Whether some output looks at every frame's image.
    virtual bool WantsEveryImage() const = 0;
    // Whether a shot is taken of `frame`.
    virtual bool ShotWanted(std::uint64_t frame) const = 0;
    // Frame `frame` ended at machine time `now`; `image` is its picture, if any. False
    // once an output has failed: the run should stop.
    virtual bool FrameEnded(pc::Time now, std::uint64_t frame, const pc::FrameImage* image) = 0;
    // After the run: the lines for what failed or was never shown. A run `cut` short
    // (a signal, a closed window) keeps the recording of the frames shown, and says so.
    // False when an output failed.
    virtual bool Finish(std::ostream& err, bool cut) = 0;
    // After Finish: whether every output asked for was written (a shot of a frame that
    // was never shown was not).
    virtual bool AllWritten() const { return true; }
    // Instead of Finish, after a run that failed: nothing more is committed and the
    // temporary files go.
    virtual void Abandon() {}
    // Erases a progress line, before anything else is written to the terminal.
    virtual void ClearProgress() = 0;
};

// Makes the outputs `options` ask for; `err` gets a progress line when `progress` is set.
using OutputsFactory =
    std::function<std::unique_ptr<FrameOutputs>(const Options& options, std::ostream& err, bool progress)>;

}  // namespace host
