#include "host/transport.h"

#include <algorithm>

#include "host/keys.h"

namespace host {

void Transport::Apply(Control control, std::uint64_t shown, std::uint64_t goTo)
{
    auto seek = [&](std::uint64_t frame) {
        paused_ = true;
        seek_ = frame;
        restart_ = true;
    };
    switch (control) {
    case Control::PauseResume:
        paused_ = !paused_;
        restart_ = true;
        break;
    case Control::FrameForward:
        paused_ = true;
        stepOnce_ = true;
        restart_ = true;
        break;
    case Control::FrameBack: seek(shown > 0 ? shown - 1 : 0); break;
    case Control::SecondForward: seek(shown + kSecondOfFrames); break;
    case Control::SecondBack: seek(shown > kSecondOfFrames ? shown - kSecondOfFrames : 0); break;
    case Control::GoTo: seek(goTo); break;
    case Control::Rate1:
    case Control::Rate2:
    case Control::Rate4:
    case Control::Rate8: {
        const unsigned rate = control == Control::Rate1 ? 1 : control == Control::Rate2 ? 2 : control == Control::Rate4 ? 4 : 8;
        if (rate != divisor_) restart_ = true;
        divisor_ = rate;
        break;
    }
    case Control::WriteCommandLine: break;  // the front end's loop writes it
    }
}

Next Transport::NextAction()
{
    if (seek_) {
        const std::uint64_t frame = *seek_;
        seek_.reset();
        stepOnce_ = false;
        return Next{Next::Seek, frame};
    }
    if (stepOnce_) {
        stepOnce_ = false;
        return Next{Next::Step, 0};
    }
    return Next{paused_ ? Next::Wait : Next::Step, 0};
}

bool Transport::TakeRestart()
{
    const bool r = restart_;
    restart_ = false;
    return r;
}

void RatePacer::SetDivisor(unsigned divisor)
{
    divisor = std::max(divisor, 1u);
    if (divisor != divisor_) anchored_ = false;
    divisor_ = divisor;
}

RatePacer::Clock::time_point RatePacer::Due(pc::Time now, Clock::time_point wall)
{
    if (!anchored_ || now < machineAnchor_) {
        anchored_ = true;
        machineAnchor_ = now;
        wallAnchor_ = wall;
        return wall;
    }
    const auto machine = std::chrono::nanoseconds((now - machineAnchor_) / 1000 * divisor_);
    return wallAnchor_ + std::chrono::duration_cast<Clock::duration>(machine);
}

std::vector<KeyAt> KeysUpTo(const std::vector<KeyAt>& log, std::uint64_t frame)
{
    std::vector<KeyAt> kept;
    std::copy_if(log.begin(), log.end(), std::back_inserter(kept), [frame](const KeyAt& k) { return k.frame <= frame; });
    return kept;
}

std::string RepeatCommandLine(const Options& options, const std::vector<KeyAt>& log, std::uint64_t at,
                              std::size_t* dropped)
{
    std::string line = "quenz";
    if (options.cpu != pc::CpuModel::I80486) line += std::string(" --cpu ") + pc::CpuModelName(options.cpu);
    if (options.heapKb) line += " --heap " + std::to_string(*options.heapKb);
    std::size_t left = 0;
    for (const KeyAt& k : KeysUpTo(log, at)) {
        const auto name = KeyName(k.key);
        if (!name) {
            ++left;
            continue;
        }
        line += " --key " + std::to_string(k.frame) + ":" + *name;
    }
    line += " --start " + std::to_string(at) + " --paused";
    if (!options.commandTail.empty()) line += " -- " + options.commandTail;
    if (dropped) *dropped = left;
    return line;
}

}  // namespace host
