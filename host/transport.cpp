#include "host/transport.h"

#include <algorithm>

#include "host/keys.h"
#include "host/shellwords.h"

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
    case Control::Slower:
        divisor_ = divisor_ >= 8 ? 1 : divisor_ * 2;
        restart_ = true;
        break;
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

pc::Time ViewClock::Advance(pc::Time machineNow, unsigned divisor)
{
    if (machineNow > last_) view_ += (machineNow - last_) * std::max(divisor, 1u);
    last_ = machineNow;
    return view_;
}

std::optional<Control> ControlForLetter(char letter)
{
    const char lower = letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
    for (const ControlKey& k : kControlKeys)
        if (k.letter == lower) return k.control;
    return std::nullopt;
}

std::string ControlKeysHelp(const char* modifier, std::size_t indent)
{
    std::string text;
    for (const ControlKey& k : kControlKeys) {
        std::string key = std::string(indent, ' ') + modifier + "+" + static_cast<char>(k.letter - 'a' + 'A');
        key.resize(indent + 10, ' ');
        text += key + k.what + "\n";
    }
    return text;
}

bool GoToPrompt::Take(std::uint16_t key, std::optional<std::uint64_t>* go)
{
    if (!open_) return false;
    constexpr std::size_t kLongest = 12;  // frames of days, far below 2^64
    const auto name = KeyName(key);
    if (name && name->size() == 1 && (*name)[0] >= '0' && (*name)[0] <= '9') {
        if (typed_.size() < kLongest) typed_ += *name;
    } else if (name == "backspace") {
        if (!typed_.empty()) typed_.pop_back();
    } else if (name == "enter") {
        if (!typed_.empty()) *go = std::stoull(typed_);
        open_ = false;
    } else if (name == "esc") {
        open_ = false;
    }
    return true;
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
    if (!options.programWords.empty()) line += " --";
    for (const std::string& word : options.programWords) line += " " + ShellWord(word);
    if (dropped) *dropped = left;
    return line;
}

}  // namespace host
