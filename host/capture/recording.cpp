// The recording's queue and worker. Signals are blocked on the worker, so they reach
// the machine's thread, whose handler and frame-end check expect them.
#include "host/capture/recording.h"

#include <pthread.h>
#include <signal.h>

namespace host {

Recording::~Recording()
{
    Abandon();
}

bool Recording::Open(const std::string& path, std::optional<FrameSize> size, std::string* error)
{
    FrameSize standard;
    if (!RecordFormatFor(path, &standard, error)) return false;
    size_ = size.value_or(standard);
    if (!file_.Open(path, error)) return false;
    std::string why;
    recorder_ = OpenRecorder(path, file_.Stream(), file_.TemporaryPath(), size_, &why);
    if (!recorder_) {
        *error = "cannot write " + path + (why.empty() ? "" : ": " + why);
        file_.Abandon();
        return false;
    }
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    worker_ = std::thread([this] { Work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

bool Recording::Add(const pc::FrameImage* image, pc::Time start, pc::Time end)
{
    if (failed_.load(std::memory_order_acquire)) return false;
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [this] { return queued_ < kSlots || failed_.load(); });
    if (failed_.load(std::memory_order_acquire)) return false;
    Slot& slot = slots_[head_];
    lock.unlock();
    // The worker does not touch a slot that is not queued.
    const bool complete = image && image->width > 0 && image->height > 0 &&
                          image->pixels.size() >= static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    slot.black = !complete;
    if (complete) {
        slot.image.width = image->width;
        slot.image.height = image->height;
        slot.image.text = image->text;
        slot.image.pixels.assign(image->pixels.begin(),
                                 image->pixels.begin() + static_cast<std::ptrdiff_t>(image->width) * image->height);
    }
    slot.start = start;
    slot.end = end;
    lock.lock();
    head_ = (head_ + 1) % kSlots;
    ++queued_;
    ++frames_;
    filled_.notify_one();
    return true;
}

std::string Recording::Failure() const
{
    return failed_.load(std::memory_order_acquire) ? failure_ : std::string();
}

void Recording::Work()
{
    const std::size_t pixels = static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height);
    for (;;) {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [this] { return queued_ > 0 || stopping_; });
        if (queued_ == 0) return;
        Slot& slot = slots_[(head_ + kSlots - queued_) % kSlots];
        lock.unlock();
        if (!failed_.load(std::memory_order_relaxed)) {
            if (slot.black) scaled_.assign(pixels, 0);
            else scaler_.Scale(slot.image, size_.width, size_.height, &scaled_);
            if (!recorder_->AddFrame(scaled_.data(), slot.start, slot.end)) {
                const std::string why = recorder_->Reason();
                failure_ = "--record: cannot write " + file_.Path() + (why.empty() ? "" : ": " + why);
                failed_.store(true, std::memory_order_release);
            }
        }
        lock.lock();
        --queued_;
        emptied_.notify_one();
    }
}

void Recording::Stop()
{
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    filled_.notify_one();
    worker_.join();
}

bool Recording::Finish(std::string* error)
{
    Stop();
    if (failed_.load(std::memory_order_acquire)) {
        *error = failure_;
        Abandon();
        return false;
    }
    if (!recorder_->Finish()) {
        const std::string why = recorder_->Reason();
        *error = "--record: cannot write " + file_.Path() + (why.empty() ? "" : ": " + why);
        Abandon();
        return false;
    }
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
