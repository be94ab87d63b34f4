// The --record file: every display frame scaled into one 4:3 size and handed to the
// format's recorder, beside the machine: the machine's thread only copies each frame
// into a short ring (and waits when the encoder is that far behind), so what the
// machine does is untouched; one thread scales the frames and another encodes them,
// so scaling and encoding overlap too. The file is written under a temporary name and
// renamed when complete.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/recorder.h"
#include "host/capture/scaler.h"
#include "pc/clock.h"
#include "pc/vga.h"
#include "util/outputfile.h"

namespace host {

class Recording {
public:
    Recording() = default;
    ~Recording();  // abandons a recording that was not finished
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Opens `path` in the format its extension names, at `size` or the format's own,
    // with the encoder's fastest settings when `fast`. False with the line to show
    // (without "quenz: ").
    bool Open(const std::string& path, std::optional<FrameSize> size, bool fast, std::string* error);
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
    // A slot goes round: the machine copies a frame in, the scaler scales it, the
    // encoder hands it to the recorder and frees it.
    enum class State { Free, Copied, Scaling, Scaled, Encoding };
    struct Slot {
        State state = State::Free;
        pc::FrameImage image;
        bool black = false;
        pc::Time start = 0;
        pc::Time end = 0;
        std::vector<std::uint32_t> scaled;
    };
    // The ring holds up to this many frames, fewer when they are large (a 3840x2880
    // frame is 44 MB): it only evens out the threads' pace.
    static constexpr std::size_t kMaxSlots = 6;
    static constexpr std::size_t kMinSlots = 3;
    static constexpr std::size_t kRingBytes = 24 << 20;

    void ScaleFrames();
    void EncodeFrames();
    void Guarded(const std::function<void()>& body);
    void Stop();
    std::string WriteFailure() const;  // the line for the recorder's failed write

    util::OutputFile file_;
    std::unique_ptr<Recorder> recorder_;
    FrameSize size_;
    std::uint64_t frames_ = 0;

    std::vector<Slot> slots_;
    std::size_t head_ = 0;      // the next slot the machine fills
    std::size_t scaleAt_ = 0;   // the next the scaler takes
    std::size_t encodeAt_ = 0;  // the next the encoder takes
    bool stopping_ = false;     // no more frames come
    bool scaled_ = false;       // the scaler has ended
    bool dead_ = false;         // a thread ended on an exception: the others end too
    std::mutex mutex_;
    std::condition_variable changed_;  // a slot changed state
    std::thread scaler_;
    std::thread encoder_;

    std::atomic<bool> failed_{false};
    std::string failure_;  // written before failed_ is set
};

}  // namespace host
