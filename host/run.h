// A run of the program as a front end drives it: the machine, the program on a stack
// of its own (host/fiber.h), the outputs it was started with and the key log. The front
// end owns the loop (Session::Present, or the page's own): Step runs the machine to the
// end of the next display frame and hands that frame over; keys given with Key enter
// the keyboard buffer as the next frame begins; SwitchOff ends the run at a frame
// boundary, unwinding the program's stack there. Between steps the machine stands
// still and may be read (Machine()), never changed. Started again with the same options
// and the key log of a run as its keys, a run gives the same frames: a frame can be
// reached again by a headless re-run from power-on.
//
// One run lives at a time, from when it is made until it ends: the program's run time
// binds one machine for its hardware services and its modules keep their state in
// globals, both one per process. A Run made while another lives throws RunRefused; the
// other is left as it was. The command around a run is host/session.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/breaks.h"
#include "host/fiber.h"
#include "host/options.h"
#include "host/outputs.h"
#include "host/screen.h"
#include "pc/machine.h"

namespace host {

class Inspector;

enum class End {
    Running,        // not ended yet
    Program,        // the program exited
    Frames,         // --frames reached
    Signal,         // SIGINT, SIGTERM or Ctrl+C in a front end
    Closed,         // the window or the terminal went away
    CaptureFailed,  // a PNG or the recording could not be written
    Fault,          // the machine met something it cannot go on from
};

struct RunSetup {
    Options options;               // --frames, --key (a key log to replay), --cpu, --heap, the words
    std::string directory = ".";   // the program's current directory
    std::function<void()> entry;   // the program
    FrameOutputs* outputs = nullptr;  // shots and recordings; null: none
    bool inspect = false;          // an inspector reads the machine at every frame end, always
};

// What a second live Run throws: a fault of its maker, never of the user's input.
struct RunRefused : std::logic_error {
    RunRefused();
};

class Run final : private pc::FrameSink, private pc::EventWatch {
public:
    // Powers the machine on; the program starts with the first Step. Throws RunRefused
    // while another Run lives (see the top).
    explicit Run(RunSetup setup);
    ~Run();  // switches off a run that has not ended
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Runs to the end of the next display frame and returns it, with its image when
    // `wantImage` (or an output wants one; an image asked for too late is left out).
    // With `until`, frames that end before machine time `until` go by without being
    // handed over (the outputs still get them, and keys given before the call enter
    // as the first of them begins), and only the frame returned gets an image: one
    // call per refresh for a front end that shows fewer frames than the machine makes. The frame stays valid until the
    // next Step. Null once the run has ended.
    const pc::Frame* Step(bool wantImage, pc::Time until = 0);
    // The same to the end of display frame `frame`: the frames before it go by in one
    // step, as for a seek.
    const pc::Frame* StepTo(std::uint64_t frame, bool wantImage);
    // Stops inside a frame (host/breaks.h): with breaks set (they need the inspector's
    // log), a Step returns at the first event that matches, on the program's stack, with
    // the frame as it stands then; after StopAtNextLine, the next Step returns at the
    // start of the next scanline at the latest. Stopped() says where; the next Step goes
    // on from that instant, so the frames are those of a run that never stopped.
    void SetBreaks(const Breaks& breaks);
    void StopAtNextLine();
    // Where the last Step stopped inside a frame; null when it ended a frame.
    const StopPoint* Stopped() const { return stopped_ ? &stop_ : nullptr; }
    // A key (BIOS word) for the keyboard buffer as the next frame begins.
    void Key(std::uint16_t key);
    // Ends the run at this frame boundary; `signal` with End::Signal. A run ended
    // already keeps its end.
    void SwitchOff(End why, int signal = 0);

    bool Running() const { return end_ == End::Running; }
    End Ended() const { return end_; }
    int ExitCode() const { return exitCode_; }       // End::Program: as DOS keeps it
    int SignalNumber() const { return signal_; }      // End::Signal
    const std::string& FaultLine() const { return faultLine_; }  // End::Fault
    std::uint64_t FramesEnded() const { return framesEnded_; }  // also the next frame's number
    pc::Time Now() const { return machine_->Now(); }
    // Every key pushed so far, in order, with the frame it entered at.
    const std::vector<KeyAt>& KeyLog() const { return keyLog_; }
    // The keys of the run's timeline: those pushed so far, then those of its key log
    // still to come. A run started with them as its keys plays the same timeline.
    std::vector<KeyAt> Timeline() const;
    // Whether keys of the key log are still to come. A key given with Key meanwhile
    // starts a new timeline as it enters: the rest of the log is dropped then.
    bool Replaying() const { return nextKey_ < keys_.size(); }
    // Once after a key started a new timeline: the frame it entered at and the keys of
    // the log it dropped; 0 keys when there was none.
    std::pair<std::uint64_t, std::size_t> TakeNewTimeline() { return std::exchange(newTimeline_, {}); }
    // An inspector for the frames from the next one on, or none (RunSetup::inspect
    // attaches one from power-on). It only reads the machine: the frames are the same.
    // With `keepWrites` the machine keeps the write behind each byte of video memory
    // (pc/stamps.h) for it, with or without the inspector: a seek runs headless without
    // one to the last frames, and its writes are known all the same.
    void Inspect(bool on) { Inspect(on, on); }
    void Inspect(bool on, bool keepWrites);
    // The machine, to be read between steps; and what the inspector read at the end
    // of the frame Step returned (null without one).
    const pc::Machine& Machine() const { return *machine_; }
    const Inspector* Inspection() const { return inspector_.get(); }
    // The text screen as it stands, when the display is in a text mode.
    bool TextMode() const { return machine_->VgaState().TextMode(); }
    pc::TextFrame TextScreen() const { return machine_->VgaState().TextScreenNow(machine_->Now()); }
    // The screen as it stands, as a frame: for a front end that was not shown the last
    // frames before the program ended.
    pc::Frame FrameNow() const { return machine_->VgaState().FrameNow(machine_->Now()); }

private:
    void Body();
    void FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage* image) override;
    void Alarm(pc::Machine& machine) override;
    void Seen(const pc::DeviceEvent& e) override;
    // Hands the frame as it stands to the front end, until the next Step.
    void StopHere();
    void WatchEvents();
    void BeginFrame(std::uint64_t frame);  // keys and images as `frame` begins
    void Stop(End why, int signal = 0);
    void Ends(End why);  // the run has ended: another may live
    // The last frame --frames lets run.
    bool LastAllowed(std::uint64_t frame) const
    {
        return setup_.options.frames && frame + 1 >= *setup_.options.frames;
    }

    RunSetup setup_;
    std::unique_ptr<pc::Machine> machine_;
    std::unique_ptr<pc::WriteStamps> stamps_;  // while kept for the inspector
    std::unique_ptr<Inspector> inspector_;
    Fiber fiber_;
    std::vector<KeyAt> keys_;  // from the options, by frame
    std::size_t nextKey_ = 0;
    std::vector<std::uint16_t> typed_;  // from the front end, for the next boundary
    std::vector<KeyAt> keyLog_;
    std::pair<std::uint64_t, std::size_t> newTimeline_{};
    bool wantImage_ = false;
    pc::Time until_ = 0;
    std::uint64_t untilFrame_ = ~std::uint64_t{0};  // StepTo's frame
    const pc::Frame* frame_ = nullptr;  // the frame handed over
    Breaks breaks_;
    bool stepping_ = false;  // the program runs (Step resumed it)
    // The alarm's times: StopAtNextLine's (for this Step) and the line break's.
    pc::Time lineStopAt_ = pc::kNever;
    pc::Time breakLineAt_ = pc::kNever;
    pc::Time lineBreakDone_ = pc::kNever;  // the line break's time it last stopped at
    void ArmAlarm() { machine_->SetAlarm(std::min(lineStopAt_, breakLineAt_)); }
    // The line break's time in the frame being scanned, or the next frame's once passed.
    void ArmLineBreak();
    bool stopped_ = false;
    StopPoint stop_;
    pc::Frame atStop_;
    std::uint32_t rowsAtStop_ = 0;  // of atStop_, the rows scanned in the frame stopped in
    pc::Frame noImage_;
    End stopping_ = End::Running;  // asked for at this boundary
    int stopSignal_ = 0;
    End end_ = End::Running;
    int exitCode_ = 0;
    int signal_ = 0;
    std::string faultLine_;
    std::uint64_t framesEnded_ = 0;
};

// One display frame of a front end: steps the run (Run::Step's `until`), shows the
// frame when it has an image, gives the keys the front end took and ends the run on its
// events. False once the run has ended.
bool ShowNextFrame(Run& run, Screen& screen, bool wantImage, pc::Time until = 0);

}  // namespace host
