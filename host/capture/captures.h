// The files a run writes from its frames: --shot PNGs at their frames and the --record
// video or animation of every frame, with the progress line a recording shows on a terminal.
// Every file is opened (or its place tried) before the run, written under a temporary
// name and renamed only when complete, so a capture is complete or absent.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/capture/png.h"
#include "host/capture/recording.h"
#include "host/options.h"
#include "host/outputs.h"
#include "pc/clock.h"
#include "pc/vga.h"
#include "util/outputfile.h"

namespace host {

// The native build's FrameOutputs.
class Captures final : public FrameOutputs {
public:
    // `err` gets the progress line when `progress` is set.
    Captures(const Options& options, std::ostream& err, bool progress);
    ~Captures() override;
    Captures(const Captures&) = delete;
    Captures& operator=(const Captures&) = delete;

    bool Open(std::string* error) override;
    bool WantsEveryImage() const override { return recording_.IsOpen(); }
    bool ShotWanted(std::uint64_t frame) const override;
    bool FrameEnded(pc::Time now, std::uint64_t frame, const pc::FrameImage* image) override;
    bool Finish(std::ostream& err, bool cut) override;
    bool AllWritten() const override { return !missed_; }
    void Abandon() override;
    void ClearProgress() override;

private:
    void Record(pc::Time now, const pc::FrameImage* image);
    void WriteShots(std::uint64_t frame, const pc::FrameImage* image);
    void Fail(const std::string& message);
    void Progress(std::uint64_t frame);

    struct Shot {
        std::uint64_t frame = 0;
        std::string path;
    };
    using Clock = std::chrono::steady_clock;

    const Options& options_;
    std::ostream& err_;
    bool progress_;
    std::vector<Shot> shots_;  // by frame
    std::size_t nextShot_ = 0;
    Recording recording_;
    pc::Time frameStart_ = 0;  // of the frame that is ending: display frame 0 begins at power-on
    bool failed_ = false;
    bool missed_ = false;  // a shot or the recording was never written
    std::string failure_;
    std::uint64_t framesEnded_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastProgress_{};
    int progressWidth_ = 0;  // of the progress line on the terminal; 0: none shown
};

// The native command's outputs, for Launch::openOutputs.
std::unique_ptr<FrameOutputs> MakeCaptures(const Options& options, std::ostream& err, bool progress);

}  // namespace host
