// The event log's frames: three buffers in turn, so that cutting a frame allocates
// nothing once the buffers have grown.
#include "pc/events.h"

#include <algorithm>

namespace pc {

void EventLog::Clear()
{
    for (FrameEvents& f : frames_) {
        f.events.clear();
        f.copied.clear();
    }
}

void EventLog::Begin(std::uint64_t frame, Time start)
{
    Clear();
    FrameEvents& f = frames_[current_];
    f.frame = frame;
    f.start = start;
    f.end = kNever;
}

void EventLog::Add(const DeviceEvent& e)
{
    std::vector<DeviceEvent>& events = frames_[current_].events;
    if (events.empty() || events.back().time <= e.time) {
        events.push_back(e);
    } else {
        // Late: after the events of its time, before those of later ones.
        const auto at = std::upper_bound(events.begin(), events.end(), e.time,
                                         [](Time t, const DeviceEvent& later) { return t < later.time; });
        events.insert(at, e);
    }
    if (watch_) watch_->Seen(e);
}

std::uint32_t EventLog::Copy(const void* bytes, std::uint32_t count)
{
    std::vector<std::uint8_t>& copied = frames_[current_].copied;
    const auto at = static_cast<std::uint32_t>(copied.size());
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    copied.insert(copied.end(), b, b + count);
    return at;
}

void EventLog::FrameEnded(std::uint64_t frame, Time end)
{
    if (keep_ == Keep::Whole) return;
    FrameEvents& ended = frames_[current_];
    current_ = (current_ + 1) % 3;
    FrameEvents& next = frames_[current_];
    next.events.clear();
    next.copied.clear();
    next.frame = frame + 1;
    next.start = end;
    next.end = kNever;
    ended.frame = frame;
    ended.end = end;
    const auto later = std::find_if(ended.events.begin(), ended.events.end(),
                                    [end](const DeviceEvent& e) { return e.time >= end; });
    for (auto it = later; it != ended.events.end(); ++it) {
        DeviceEvent e = *it;
        if (e.kind == EventKind::WindowCopy)
            e.extra = Copy(ended.copied.data() + e.extra, e.value);
        next.events.push_back(e);
    }
    ended.events.erase(later, ended.events.end());
}

}  // namespace pc
