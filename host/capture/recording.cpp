// The recording's ring and its two threads. Signals are blocked on both, so they reach
// the machine's thread, whose handler and frame-end check expect them.
#include "host/capture/recording.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <new>

namespace host {

Recording::~Recording()
{
    // Both threads have to be joined before their std::thread members are destroyed, or the
    // process would be terminated.
    Abandon();
}

bool Recording::Open(const std::string& path, std::optional<FrameSize> size, bool fast, std::string* error)
{
    FrameSize standard;
    if (!RecordFormatFor(path, &standard, error)) return false;
    size_ = size.value_or(standard);
    const std::size_t frameBytes = static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height) * 4;
    // At 1440x1080 a scaled frame is 6,220,800 bytes, so 4 slots fit; at 640x480 the 20 that fit
    // are cut to 6, and at 3840x2880 not even one fits, so the minimum of 3 holds.
    slots_ = std::vector<Slot>(std::clamp(kRingBytes / frameBytes, kMinSlots, kMaxSlots));
    if (!file_.Open(path, error)) return false;
    // Every thread started from here on (the codec's own as well as ours) leaves the
    // signals to the machine's thread.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::string why;
    recorder_ = OpenRecorder(path, file_.Stream(), file_.TemporaryPath(), size_, fast, &why);
    if (!recorder_) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        *error = "cannot write " + path + (why.empty() ? "" : ": " + why);
        file_.Abandon();
        return false;
    }
    try {
        // Started last: from here the threads use slots_, size_ and recorder_, which must stay in
        // place until Stop has joined them.
        scaler_ = std::thread([this] { Guarded([this] { ScaleFrames(); }); });
        encoder_ = std::thread([this] { Guarded([this] { EncodeFrames(); }); });
    } catch (const std::exception& e) {
        // No thread to be had (a memory limit): the recording cannot start.
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        *error = "cannot record " + path + ": " + e.what();
        // If the scaler started and the encoder did not, Stop inside Abandon still lets the scaler
        // run out and joins it.
        Abandon();
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

// A thread that runs out of memory fails the recording, which then takes no more
// frames, rather than ending the process. The slots it held stay where they were:
// the recording is only abandoned now.
void Recording::Guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        if (!failed_.load()) {
            failure_ = "--record: cannot write " + file_.Path() + ": " +
                       (dynamic_cast<const std::bad_alloc*>(&e) ? std::string("out of memory") : std::string(e.what()));
            // The flag is stored after the text, with release order, so a thread that sees it
            // through an acquire load also sees failure_.
            failed_.store(true, std::memory_order_release);
        }
        // A slot may be stuck midway, so the normal end condition might never come; dead_ ends
        // both loops whatever state the slots are in.
        dead_ = true;
        changed_.notify_all();
    }
}

bool Recording::Add(const pc::FrameImage* image, pc::Time start, pc::Time end)
{
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[head_];
    // Blocks the machine's thread while the ring is full. The slot at head_ then holds the oldest
    // frame, so it is the next to come free.
    changed_.wait(lock, [&] { return slot.state == State::Free || failed_.load(); });
    if (failed_.load(std::memory_order_acquire)) return false;
    lock.unlock();
    // The threads leave a free slot alone.
    const bool complete = image && image->width > 0 && image->height > 0 &&
                          image->pixels.size() >= static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    slot.black = !complete;
    if (complete) {
        slot.image.width = image->width;
        slot.image.height = image->height;
        slot.image.text = image->text;
        try {
            slot.image.pixels.assign(image->pixels.begin(),
                                     image->pixels.begin() + static_cast<std::ptrdiff_t>(image->width) * image->height);
        } catch (const std::bad_alloc&) {
            lock.lock();
            if (!failed_.load()) failure_ = "--record: cannot write " + file_.Path() + ": out of memory";
            failed_.store(true, std::memory_order_release);
            changed_.notify_all();
            return false;
        }
    }
    slot.start = start;
    slot.end = end;
    lock.lock();
    // This hands the slot to the scaler. Set under the mutex after the pixels and times, it makes
    // them visible to that thread.
    slot.state = State::Copied;
    head_ = (head_ + 1) % slots_.size();
    ++frames_;
    changed_.notify_all();
    return true;
}

std::string Recording::WriteFailure() const
{
    const std::string why = recorder_->Reason();
    return "--record: cannot write " + file_.Path() + (why.empty() ? "" : ": " + why);
}

std::string Recording::Failure() const
{
    return failed_.load(std::memory_order_acquire) ? failure_ : std::string();
}

void Recording::ScaleFrames()
{
    Scaler scaler;
    const std::size_t pixels = static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height);
    for (;;) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[scaleAt_];
        // Slots are filled in ring order, so a free slot here once stopping_ is set means that
        // everything queued has been scaled.
        changed_.wait(lock, [&] {
            return slot.state == State::Copied || (stopping_ && slot.state == State::Free) || dead_;
        });
        if (slot.state != State::Copied || dead_) {
            scaled_ = true;
            changed_.notify_all();
            return;
        }
        slot.state = State::Scaling;
        lock.unlock();
        // After a failure the slots still go round, without the work, so that waits on them end.
        // The encoder takes the slot later through the mutex, so it sees failed_ too and leaves
        // the unscaled buffer alone.
        if (!failed_.load(std::memory_order_relaxed)) {
            if (slot.black) slot.scaled.assign(pixels, 0);
            else scaler.Scale(slot.image, size_.width, size_.height, &slot.scaled);
        }
        lock.lock();
        slot.state = State::Scaled;
        scaleAt_ = (scaleAt_ + 1) % slots_.size();
        changed_.notify_all();
    }
}

void Recording::EncodeFrames()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[encodeAt_];
        // A free slot alone may only mean that the scaler is behind; with scaled_ set, no more
        // frames can come.
        changed_.wait(lock, [&] { return slot.state == State::Scaled || (scaled_ && slot.state == State::Free) || dead_; });
        if (slot.state != State::Scaled || dead_) return;
        slot.state = State::Encoding;
        lock.unlock();
        if (!failed_.load(std::memory_order_relaxed) && !recorder_->AddFrame(slot.scaled.data(), slot.start, slot.end)) {
            failure_ = WriteFailure();
            failed_.store(true, std::memory_order_release);
        }
        lock.lock();
        slot.state = State::Free;
        encodeAt_ = (encodeAt_ + 1) % slots_.size();
        changed_.notify_all();
    }
}

void Recording::Stop()
{
    // Nothing is left to do when the threads never started or were already joined, as when Abandon
    // follows a Stop.
    if (!scaler_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so it cannot slip in between a waiter's test and its sleep. Unless
        // the recording has failed, queued frames are still encoded before the threads end, even
        // when it is being abandoned.
        stopping_ = true;
    }
    changed_.notify_all();
    scaler_.join();
    if (encoder_.joinable()) encoder_.join();
}

bool Recording::Finish(std::string* error)
{
    // After this no thread touches the recorder, so it can be finished from here.
    Stop();
    if (failed_.load(std::memory_order_acquire)) {
        *error = failure_;
        Abandon();
        return false;
    }
    if (!recorder_->Finish()) {
        *error = WriteFailure();
        // The message has to be built before this, as WriteFailure asks the recorder that Abandon
        // destroys.
        Abandon();
        return false;
    }
    // The recorder was given file_'s stream, so it goes before the file is committed.
    recorder_.reset();
    std::string why;
    if (!file_.Commit(&why)) {
        *error = "--record: " + why;
        return false;
    }
    return true;
}

void Recording::Abandon()
{
    Stop();
    recorder_.reset();
    file_.Abandon();
}

}  // namespace host
