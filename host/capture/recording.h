// The --record file: every display frame scaled into one 4:3 size and handed to the
// format's recorder, on a worker thread so encoding runs beside the machine. The
// machine's thread only copies each frame into a short queue (and waits when the
// encoder is that far behind), so what the machine does is untouched. The file is
// written under a temporary name and renamed when complete.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/outputfile.h"
#include "host/capture/recorder.h"
#include "host/capture/scaler.h"
#include "pc/clock.h"
#include "pc/vga.h"

namespace host {

class Recording {
public:
    Recording() = default;
    ~Recording();  // abandons a recording that was not finished
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Opens `path` in the format its extension names, at `size` or the format's own.
    // False with the line to show (without "quenz: ").
    bool Open(const std::string& path, std::optional<FrameSize> size, std::string* error);
    bool IsOpen() const { return recorder_ != nullptr; }
    const std::string& Path() const { return file_.Path(); }
    FrameSize Size() const { return size_; }
    std::uint64_t Frames() const { return frames_; }

    // Queues the frame shown from `start` to `end`; no image is a black frame. False
    // once the recording has failed.
    bool Add(const pc::FrameImage* image, pc::Time start, pc::Time end);
    // Why it failed (without "quenz: "), once Add has returned false.
    std::string Failure() const;

    // Waits for the queue, ends the file and renames it into place. False with the
    // line to show; the temporary file is gone then.
    bool Finish(std::string* error);
    // Stops and removes the temporary file.
    void Abandon();

private:
    struct Slot {
        pc::FrameImage image;
        bool black = false;
        pc::Time start = 0;
        pc::Time end = 0;
    };
    static constexpr std::size_t kSlots = 4;

    void Work();
    void Stop();

    OutputFile file_;
    std::unique_ptr<Recorder> recorder_;
    FrameSize size_;
    std::uint64_t frames_ = 0;

    Slot slots_[kSlots];
    std::size_t head_ = 0;   // the next slot to fill
    std::size_t queued_ = 0;  // filled slots before head_, oldest first
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable emptied_;
    std::thread worker_;

    // The worker's own, until it is joined.
    Scaler scaler_;
    std::vector<std::uint32_t> scaled_;
    std::atomic<bool> failed_{false};
    std::string failure_;  // written before failed_ is set
};

}  // namespace host
