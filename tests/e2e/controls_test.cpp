// The viewer's controls through the command's own loop, with a scripted front end: a
// seek lands on exactly the frame a straight headless run shows, keys typed after the
// frame gone back to are dropped, and pausing and slow motion leave every frame and the
// machine's time as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/inspector/reading.h"
#include "host/session.h"
#include "native/runtime.h"
#include "pc/bios.h"
#include "support/e2e.h"

namespace {

struct Shown {
    std::uint64_t frame;
    std::uint64_t hash;
};

// Gives its controls and keys after the n-th frame it was shown (counting every Show,
// so a frame shown again after a seek counts anew), and keeps what it was shown and
// the times it was asked to pace to.
struct Script {
    std::map<std::size_t, std::vector<host::ControlAt>> controls;
    std::map<std::size_t, std::vector<std::uint16_t>> keys;
    std::size_t waits = 0;           // polls while paused
    std::map<std::size_t, std::size_t> resumeAfterWaits;  // after n shows: resume after m waits
    std::vector<Shown> shown;
    std::vector<pc::Time> paces;
    // Controls given one set per poll while no new frame is shown (paused, at the end);
    // when they are used up, the window is closed if `closeAfter` says so.
    std::vector<std::vector<host::ControlAt>> whileWaiting;
    bool closeAfter = false;
    std::size_t cancelSeeks = 0;     // seeks stopped at their first slice
    std::size_t seekSlices = 0;
    std::size_t slicesAtCancel = 0;  // the slices seen when the last stop was given
    std::vector<std::string> said;   // every word said beside the frames, once each time
    std::vector<bool> atEnd;         // per state shown
};

class ScriptScreen final : public host::Screen {
public:
    explicit ScriptScreen(Script& script) : s_(script) {}
    void Show(const pc::Frame& frame) override
    {
        s_.shown.push_back(Shown{frame.number, e2e::HashPixels(frame.image.pixels)});
        fresh_ = true;
    }
    host::ScreenEvent Poll(std::vector<std::uint16_t>* keys) override
    {
        if (fresh_) {
            if (auto it = s_.keys.find(s_.shown.size()); it != s_.keys.end()) *keys = it->second;
        } else if (++waited_ == resumeAt_) {
            pending_.push_back(host::ControlAt{host::Control::PauseResume});
        } else if (next_ < s_.whileWaiting.size()) {
            const auto& controls = s_.whileWaiting[next_++];
            pending_.insert(pending_.end(), controls.begin(), controls.end());
        } else if (s_.closeAfter && !s_.whileWaiting.empty()) {
            return host::ScreenEvent::Close;
        }
        return host::ScreenEvent::None;
    }
    void ShowState(const host::ViewState& state) override
    {
        if (!state.said.empty() && (s_.said.empty() || s_.said.back() != state.said)) s_.said.push_back(state.said);
        s_.atEnd.push_back(state.atEnd);
    }
    host::ScreenEvent Seeking(const host::ViewState&) override
    {
        // The pre-run of --start, which a slow build takes slices for, is not the viewer's.
        if (s_.shown.empty()) return host::ScreenEvent::None;
        ++s_.seekSlices;
        if (s_.cancelSeeks == 0) return host::ScreenEvent::None;
        --s_.cancelSeeks;
        s_.slicesAtCancel = s_.seekSlices;
        return host::ScreenEvent::Cancel;
    }
    std::vector<host::ControlAt> TakeControls() override
    {
        std::vector<host::ControlAt> out = std::move(pending_);
        pending_.clear();
        if (fresh_) {
            fresh_ = false;
            if (auto it = s_.controls.find(s_.shown.size()); it != s_.controls.end())
                out.insert(out.end(), it->second.begin(), it->second.end());
            if (auto it = s_.resumeAfterWaits.find(s_.shown.size()); it != s_.resumeAfterWaits.end()) {
                waited_ = 0;
                resumeAt_ = it->second;
            }
        }
        return out;
    }
    void Pace(pc::Time now) override { s_.paces.push_back(now); }

private:
    Script& s_;
    bool fresh_ = false;
    std::size_t waited_ = 0;
    std::size_t resumeAt_ = 0;
    std::size_t next_ = 0;
    std::vector<host::ControlAt> pending_;
};

int RunScripted(std::vector<std::string> args, Script& script, std::string* err = nullptr)
{
    args.insert(args.begin(), {"--dir", QUENZ_BINARY_DIR});
    std::ostringstream out;
    std::ostringstream errors;
    host::Launch launch;
    launch.entry = [] { rt::ProgramEntry(); };
    launch.openScreen = [&script](const host::Options&, std::string*) { return std::make_unique<ScriptScreen>(script); };
    launch.console.out = &out;
    launch.console.err = &errors;
    const int status = host::RunQuenz(args, launch);
    if (err) *err = errors.str();
    return status;
}

// Every frame of a straight run, by number.
std::map<std::uint64_t, std::uint64_t> Straight(std::vector<std::string> args)
{
    Script script;
    RunScripted(std::move(args), script);
    std::map<std::uint64_t, std::uint64_t> frames;
    for (const Shown& s : script.shown) frames[s.frame] = s.hash;
    return frames;
}

using host::Control;
using host::ControlAt;

TEST(Controls, GoingBackShowsExactlyTheFrameOfAStraightRunAndKeepsItsFuture)
{
    // Forward past 750 with a key typed by the viewer after frame 412 (it ends the
    // balls: 750 is in the credits), back to 750, a frame back, then back to 300, before
    // the key: the key is kept, and as the run plays on from there without a key of
    // the viewer's, it enters again and the frames are those of the straight run.
    Script script;
    script.keys[413] = {pc::kKeySpace};  // after frame 412 is shown: enters as 413 begins
    script.controls[791] = {ControlAt{Control::GoTo, 750}};
    script.controls[792] = {ControlAt{Control::FrameBack}};      // 749
    script.controls[793] = {ControlAt{Control::GoTo, 300}};      // before the key
    script.controls[794] = {ControlAt{Control::SecondForward}};  // 370, run on from 300
    script.controls[795] = {ControlAt{Control::GoTo, 500}};
    script.controls[796] = {ControlAt{Control::PauseResume}};
    std::string err;
    EXPECT_EQ(RunScripted({"--frames", "1000"}, script, &err), 0) << err;  // the key ends the run
    ASSERT_GE(script.shown.size(), 796u + 200u);
    const auto withKey = Straight({"--key", "413"});
    const auto withoutKey = Straight({"--frames", "1000"});
    const std::vector<std::pair<std::size_t, std::uint64_t>> landed = {{791, 750}, {792, 749}, {793, 300}, {794, 370}, {795, 500}};
    for (const auto& [index, frame] : landed) EXPECT_EQ(script.shown[index].frame, frame) << index;
    EXPECT_EQ(script.shown[791].hash, withKey.at(750));
    EXPECT_EQ(script.shown[792].hash, withKey.at(749));
    EXPECT_NE(withKey.at(750), withoutKey.at(750));
    for (std::size_t i = 793; i < script.shown.size(); ++i)
        EXPECT_EQ(script.shown[i].hash, withKey.at(script.shown[i].frame)) << script.shown[i].frame;
    EXPECT_EQ(script.shown.back().frame, withKey.rbegin()->first);  // on to the straight run's end
}

TEST(Controls, StartAtAFrameAndTheCommandLineThatRepeatsIt)
{
    Script script;
    script.keys[41] = {pc::kKeyEnter};  // frame 140 is the 41st shown
    script.controls[61] = {ControlAt{Control::WriteCommandLine}};
    std::string err;
    EXPECT_EQ(RunScripted({"--start", "100", "--frames", "200", "/m"}, script, &err), 124);
    ASSERT_FALSE(script.shown.empty());
    EXPECT_EQ(script.shown[0].frame, 100u);
    EXPECT_EQ(err.substr(0, err.find('\n')), "quenz --key 141:enter --start 160 --paused -- /m");
    const auto straight = Straight({"--frames", "200", "--key", "141:enter", "/m"});
    for (const Shown& s : script.shown) EXPECT_EQ(s.hash, straight.at(s.frame)) << s.frame;
}

TEST(Controls, PauseAndSlowMotionKeepEveryFrameAndTheMachinesTime)
{
    Script script;
    script.controls[50] = {ControlAt{Control::PauseResume}};
    script.resumeAfterWaits[50] = 5;  // paused for five polls, then on
    script.controls[80] = {ControlAt{Control::Rate4}};
    script.controls[81] = {ControlAt{Control::FrameForward}};  // pauses after one frame
    script.resumeAfterWaits[82] = 3;
    EXPECT_EQ(RunScripted({"--frames", "150", "--key", "120"}, script), 124);
    const auto straight = Straight({"--frames", "150", "--key", "120"});
    ASSERT_EQ(script.shown.size(), 150u);  // every frame once, none twice, none left out
    for (std::size_t i = 0; i < script.shown.size(); ++i) {
        EXPECT_EQ(script.shown[i].frame, i);
        EXPECT_EQ(script.shown[i].hash, straight.at(i)) << i;
    }
    // At a quarter of the rate a frame takes four times as long to the front end.
    ASSERT_GE(script.paces.size(), 100u);
    const pc::Time normal = script.paces[60] - script.paces[59];
    const pc::Time slow = script.paces[90] - script.paces[89];
    EXPECT_NEAR(static_cast<double>(slow), 4.0 * static_cast<double>(normal), 0.01 * static_cast<double>(normal));
}

TEST(Controls, EveryStepForwardIsTheNextFrame)
{
    // Opened paused at 300: ten steps, one at each frame shown, then three at one
    // boundary (a held key), then on to --frames.
    Script script;
    for (std::size_t n = 1; n <= 10; ++n) script.controls[n] = {ControlAt{Control::FrameForward}};
    script.controls[11] = std::vector<ControlAt>(3, ControlAt{Control::FrameForward});
    script.resumeAfterWaits[12] = 1;
    EXPECT_EQ(RunScripted({"--start", "300", "--paused", "--frames", "330", "--key", "305"}, script), 124);
    const auto straight = Straight({"--frames", "330", "--key", "305"});
    ASSERT_GE(script.shown.size(), 12u);
    for (std::size_t i = 0; i <= 10; ++i) EXPECT_EQ(script.shown[i].frame, 300 + i) << i;
    EXPECT_EQ(script.shown[11].frame, 313u);
    for (const Shown& s : script.shown) EXPECT_EQ(s.hash, straight.at(s.frame)) << s.frame;
    EXPECT_EQ(script.shown.back().frame, 329u);
}

// The frames of the straight run with --key 413: it ends after the credits.
std::uint64_t LastFrame(const std::map<std::uint64_t, std::uint64_t>& frames)
{
    return frames.rbegin()->first;
}

TEST(Controls, TheEndOfTheRunIsAPlace)
{
    const auto straight = Straight({"--key", "413"});
    const std::uint64_t last = LastFrame(straight);
    const std::string line = "the run ended at frame " + std::to_string(last) + "; the program exited with status 0";
    // Past the end from frame 500: the last frame, said so; a step on stays there; a
    // frame back is the one before; then on past the end by steps, and the window closed.
    Script script;
    script.controls[501] = {ControlAt{Control::GoTo, 5000}};
    script.whileWaiting = {{ControlAt{Control::FrameForward}}, {}, {ControlAt{Control::FrameBack}}};
    script.controls[503] = {ControlAt{Control::FrameForward}};
    script.controls[504] = {ControlAt{Control::SecondForward}};
    script.closeAfter = true;
    std::string err;
    EXPECT_EQ(RunScripted({"--key", "413"}, script, &err), 0) << err;
    ASSERT_EQ(script.shown.size(), 504u);
    EXPECT_EQ(script.shown[501].frame, last);
    EXPECT_EQ(script.shown[501].hash, straight.at(last));
    EXPECT_EQ(script.shown[502].frame, last - 1);
    EXPECT_EQ(script.shown[502].hash, straight.at(last - 1));
    EXPECT_EQ(script.shown[503].frame, last);
    ASSERT_FALSE(script.said.empty());
    EXPECT_EQ(script.said.front(), line);
    EXPECT_EQ(script.said.back(), line);
    EXPECT_NE(std::count(script.atEnd.begin(), script.atEnd.end(), true), 0);
    EXPECT_EQ(err.find("quenz:"), std::string::npos) << err;

    // --start past the end: one line, status 2, natively as with a front end.
    for (const bool headless : {false, true}) {
        Script none;
        std::vector<std::string> args = {"--key", "413", "--start", "5000"};
        if (headless) args.push_back("--headless");
        EXPECT_EQ(RunScripted(args, none, &err), 2);
        EXPECT_EQ(err, "quenz: --start 5000: " + line + "\n");
        EXPECT_TRUE(none.shown.empty());
    }
    // --frames ends the run too, and says which.
    Script frames;
    frames.controls[1] = {ControlAt{Control::GoTo, 900}};
    frames.closeAfter = true;
    frames.whileWaiting = {{}};
    EXPECT_EQ(RunScripted({"--frames", "600", "--start", "590", "--paused"}, frames, &err), 124) << err;
    ASSERT_FALSE(frames.said.empty());
    EXPECT_EQ(frames.said.back(), "the run ended at frame 599: --frames 600 switched the machine off");
    EXPECT_EQ(frames.shown.back().frame, 599u);
}

TEST(Controls, AStoppedSeekLeavesTheFrameOnShow)
{
    // Paused at 300, a go-to far ahead stopped at its first slice: nothing new is
    // shown, and playing on shows 301, 302, ... as the straight run does.
    Script script;
    script.controls[1] = {ControlAt{Control::GoTo, 3000000}};
    script.cancelSeeks = 1;
    script.resumeAfterWaits[1] = 2;
    script.controls[60] = {ControlAt{Control::PauseResume}};  // then closed
    script.whileWaiting = {{}};
    script.closeAfter = true;
    std::string err;
    EXPECT_EQ(RunScripted({"--start", "300", "--paused"}, script, &err), 0) << err;
    // Stopped at the first slice. Playing on re-runs to 301, which a loaded host may
    // take more than a slice for.
    EXPECT_EQ(script.slicesAtCancel, 1u);
    ASSERT_FALSE(script.said.empty());
    EXPECT_EQ(script.said.front(), "stopped going to frame 3000000");
    const auto straight = Straight({"--frames", "360"});
    ASSERT_EQ(script.shown.size(), 60u);  // 300 to 359
    for (std::size_t i = 0; i < script.shown.size(); ++i) {
        EXPECT_EQ(script.shown[i].frame, 300 + i);
        EXPECT_EQ(script.shown[i].hash, straight.at(300 + i)) << i;
    }
}

TEST(Controls, AKeyWhileReplayingStartsANewTimeline)
{
    // --key 413 is the recording; a key of the viewer's as frame 200 begins drops it.
    Script script;
    script.keys[200] = {pc::kKeySpace};
    std::string err;
    EXPECT_EQ(RunScripted({"--key", "413"}, script, &err), 0) << err;
    const auto straight = Straight({"--key", "200"});
    ASSERT_EQ(script.shown.size(), straight.size());
    for (const Shown& s : script.shown) EXPECT_EQ(s.hash, straight.at(s.frame)) << s.frame;
    ASSERT_FALSE(script.said.empty());
    EXPECT_EQ(script.said.front(), "a new timeline from frame 200: 1 recorded key after it is dropped");
}

TEST(Controls, TheInspectorComesAndGoesAtAnyFrame)
{
    // A seek detaches the inspector and the last frames before the one shown attach it
    // again; a frame can end inside a block copy, where the listener then leaves in the
    // middle of an access. The frames stay those of a straight run.
    const auto straight = Straight({"--frames", "400"});  // before: one run lives at a time
    host::RunSetup setup;
    setup.options.frames = 400;
    setup.directory = QUENZ_BINARY_DIR;
    setup.entry = [] { rt::ProgramEntry(); };
    setup.inspect = true;
    host::Run run(std::move(setup));
    std::uint64_t shown = 0;
    for (std::uint64_t i = 0;; ++i) {
        run.Inspect(i % 3 != 1);
        const pc::Frame* frame = run.Step(true);
        if (!frame) break;
        EXPECT_EQ(e2e::HashPixels(frame->image.pixels), straight.at(frame->number)) << frame->number;
        ++shown;
    }
    EXPECT_EQ(shown, 400u);
}

TEST(Controls, TheInspectorsCountersAreFromPowerOn)
{
    // Attached at power-on, or only for the last frames before 500 as after a seek:
    // the counters read the same, and count the whole run.
    auto counters = [](bool fromPowerOn) {
        host::RunSetup setup;
        setup.directory = QUENZ_BINARY_DIR;
        setup.entry = [] { rt::ProgramEntry(); };
        setup.inspect = fromPowerOn;
        host::Run run(std::move(setup));
        EXPECT_TRUE(run.StepTo(496, false));
        run.Inspect(true);
        EXPECT_TRUE(run.StepTo(500, false));
        const host::FrameInspection& f = run.Inspection()->Last();
        EXPECT_EQ(f.frame, 500u);
        return std::vector<std::uint64_t>{f.irqsRaised, f.handlerEntries, f.rearms, f.startWrites};
    };
    const auto all = counters(true);
    EXPECT_EQ(counters(false), all);
    EXPECT_GE(all[0], 490u);  // about a timer interrupt a frame
    EXPECT_GE(all[3], 2 * 400u);  // the flips: high and low byte
}

}  // namespace
