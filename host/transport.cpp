/*
 * Turns viewer controls into what a front end's loop does next, and builds the texts shown about
 * the run. Apply only records requests in the transport's state; NextAction later hands out one of
 * them and clears it, so controls come first and the loop asks afterwards. TakeRestart reports
 * separately that pacing must begin anew. ViewClock, the go-to prompt and the text builders hold
 * no link to that state: the caller passes values between them.
 */
#include "host/transport.h"

#include <algorithm>
#include <utility>

#include "host/keys.h"
#include "host/shellwords.h"

namespace host {

namespace {

// What the go-to prompt says of a number past the last frame a seek or --start takes.
const std::string kFrameTooLarge = "at most " + std::to_string(kMaxFrame);

}  // namespace

void Transport::Apply(Control control, std::uint64_t shown, std::uint64_t goTo)
{
    // Controls taken at one boundary add up: two frames forward are two frames, each
    // from where the one before went.
    const std::uint64_t from = seek_.value_or(shown);
    // The target is clamped here, so callers may add freely. A later seek at the same boundary
    // overwrites the pending one, having counted from it.
    auto seek = [&](std::uint64_t frame) {
        paused_ = true;
        seek_ = std::min(frame, kMaxFrame);
        restart_ = true;
    };
    switch (control) {
    case Control::PauseResume:
        paused_ = !paused_;
        restart_ = true;
        break;
    case Control::FrameForward: seek(from + 1); break;
    // Stopped inside frame 51 with 50 shown, the first step back goes to 50; a second before
    // NextAction finds seek_ set and goes to 49. At frame 0 it stays at 0, as the unsigned
    // subtraction would wrap.
    case Control::FrameBack: seek(inFrame_ && !seek_ ? from : from > 0 ? from - 1 : 0); break;
    case Control::SecondForward: seek(from + kSecondOfFrames); break;
    // From frame 100 this goes to 30, from frame 50 to 0.
    case Control::SecondBack: seek(from > kSecondOfFrames ? from - kSecondOfFrames : 0); break;
    case Control::GoTo: seek(goTo); break;
    case Control::Rate1:
    case Control::Rate2:
    case Control::Rate4:
    case Control::Rate8: {
        const unsigned rate = control == Control::Rate1 ? 1 : control == Control::Rate2 ? 2 : control == Control::Rate4 ? 4 : 8;
        // Choosing the rate already in force leaves the pacer undisturbed.
        if (rate != divisor_) restart_ = true;
        divisor_ = rate;
        break;
    }
    case Control::Slower:
        divisor_ = divisor_ >= 8 ? 1 : divisor_ * 2;
        restart_ = true;
        break;
    case Control::WriteCommandLine: break;  // the front end's loop writes it
    case Control::NextLine:
        paused_ = true;
        line_ = true;
        restart_ = true;
        break;
    case Control::SetBreaks: break;  // the session gives them to the run
    }
}

Next Transport::NextAction()
{
    // A pending seek wins over a line step and discards it, so the step isn't run from the frame
    // the seek arrives at.
    if (seek_) {
        const std::uint64_t frame = *seek_;
        seek_.reset();
        line_ = false;
        return Next{Next::Seek, frame};
    }
    // The exchange makes the step one-shot: the following call falls through to Wait, since
    // NextLine also paused.
    if (std::exchange(line_, false)) return Next{Next::Line, 0};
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
    // With last_ at 100, now at 150 and divisor 4, the view moves on by 200. A clock that went
    // backwards adds nothing but still becomes the new base; divisor 0 counts as 1.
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

bool ControlRepeats(Control control)
{
    switch (control) {
    case Control::FrameForward:
    case Control::FrameBack:
    case Control::SecondForward:
    case Control::SecondBack:
    case Control::NextLine: return true;
    default: return false;
    }
}

std::string ControlKeysHelp(const char* modifier, std::size_t indent)
{
    std::string text;
    for (const ControlKey& k : kControlKeys) {
        std::string key = std::string(indent, ' ') + modifier + "+" + static_cast<char>(k.letter - 'a' + 'A');
        // Pads the key to a ten-character column so the descriptions line up; resize would also
        // cut a longer key, so the modifier must stay short.
        key.resize(indent + 10, ' ');
        text += key + k.what + "\n";
    }
    return text;
}

bool GoToPrompt::Take(std::uint16_t key, std::optional<std::uint64_t>* go)
{
    if (!open_) return false;
    const auto name = KeyName(key);
    refused_ = "";
    if (name && name->size() == 1 && (*name)[0] >= '0' && (*name)[0] <= '9') {
        // A lone 0 is replaced by the next digit, so 0 then 5 gives 5.
        const std::string longer = typed_ == "0" ? *name : typed_ + *name;
        // The length test comes first, so stoull never sees more digits than kMaxFrame has.
        if (longer.size() > std::to_string(kMaxFrame).size() || std::stoull(longer) > kMaxFrame)
            refused_ = kFrameTooLarge.c_str();
        else
            typed_ = longer;
    } else if (name == "backspace") {
        if (!typed_.empty()) typed_.pop_back();
    } else if (name == "enter") {
        // Enter on an empty number closes the prompt and leaves `*go` untouched.
        if (!typed_.empty()) *go = std::stoull(typed_);
        open_ = false;
    } else if (name == "esc") {
        open_ = false;
    } else {
        refused_ = "digits only";
    }
    // Refused and unnamed keys count as taken too, which keeps them from the program.
    return true;
}

std::string GoToPrompt::Line() const
{
    std::string line = "go to frame: " + typed_ + "_";
    if (*refused_) line += std::string(" (") + refused_ + ")";
    return line;
}

std::string DescribeState(const ViewState& state, const char* separator)
{
    if (state.seeking)
        return "going to frame " + std::to_string(state.seekTarget) + ": " + std::to_string(state.seekPercent) +
               " % (Esc stops)";
    std::string text = "frame " + std::to_string(state.frame);
    // At the end of the run the pause isn't mentioned.
    if (state.paused && !state.atEnd) text += std::string(separator) + "paused";
    if (state.divisor > 1) text += std::string(separator) + "1/" + std::to_string(state.divisor) + " speed";
    if (state.replaying) text += std::string(separator) + "replaying recorded keys";
    if (state.stop) text += std::string(separator) + StopWords(*state.stop);
    if (!state.said.empty()) text += std::string(separator) + state.said;
    return text;
}

std::string RepeatCommandLine(const Options& options, const std::vector<KeyAt>& log, std::uint64_t at,
                              std::size_t* dropped)
{
    std::string line = "quenz";
    if (options.cpu != pc::CpuModel::I80486) line += std::string(" --cpu ") + pc::CpuModelName(options.cpu);
    if (options.heapKb) line += " --heap " + std::to_string(*options.heapKb);
    std::size_t left = 0;
    for (const KeyAt& k : log) {
        const auto name = KeyName(k.key);
        if (!name) {
            // The count is reported even when it is zero, so the caller needn't clear it first.
            ++left;
            continue;
        }
        line += " --key " + std::to_string(k.frame) + ":" + *name;
    }
    line += " --start " + std::to_string(at) + " --paused";
    if (!options.programWords.empty()) line += " --";
    for (const std::string& word : options.programWords) {
        line += ' ';  // not " " + word: GCC 12 sees a false overlap in that at -O3 (-Wrestrict)
        line += ShellWord(word);
    }
    if (dropped) *dropped = left;
    return line;
}

}  // namespace host
