// The run as a front end drives it: a frame per Step, images only when asked, keys at
// the next frame boundary and in the key log, a re-run from the key log giving the
// same frames, and switching off that unwinds the program's own stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/inspector/reading.h"
#include "host/run.h"
#include "native/runtime.h"
#include "pc/machine.h"

namespace {

pc::Machine& M()
{
    return rt::CurrentMachine();
}

host::RunSetup SetupFor(const std::function<void()>& entry, std::vector<host::KeyAt> keys = {})
{
    host::RunSetup setup;
    setup.entry = entry;
    setup.options.keys = std::move(keys);
    return setup;
}

// Mode 13h; each key read paints the screen in the colour of its character, and
// records the frame it was read in. Never ends by itself.
struct Painter {
    std::vector<std::pair<std::uint64_t, std::uint16_t>> read;

    void operator()()
    {
        M().BiosSetMode(0x13);
        for (;;) {
            const std::uint16_t key = M().BiosReadKey();
            read.emplace_back(M().CurrentFrame(), key);
            M().Out16(pc::kSeqIndexPort, 0x0F00 | pc::kSeqMapMask);
            M().FillWindow(0, (key & 0xFFu) * 0x01010101u, 16000, 4);
        }
    }
};

std::uint64_t Hash(const pc::FrameImage& image)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint32_t p : image.pixels) h = (h ^ p) * 1099511628211ull;
    return h;
}

TEST(Step, AFrameAtATimeWithImagesOnlyWhenAsked)
{
    host::Run run(SetupFor([] {
        for (;;) M().Pause();
    }));
    for (std::uint64_t n = 0; n < 6; ++n) {
        const bool want = n % 2 == 1;
        const pc::Frame* frame = run.Step(want);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->number, n);
        EXPECT_EQ(frame->image.pixels.empty(), !want) << n;
        EXPECT_EQ(frame->image.text, want) << n;  // mode 03h at power-on
        // Between steps the machine stands at the boundary.
        EXPECT_EQ(run.FramesEnded(), n + 1);
        EXPECT_EQ(run.Machine().CurrentFrame(), n + 1);
        EXPECT_TRUE(run.Running());
    }
}

TEST(Step, KeysEnterAtTheNextBoundaryAndAReRunFromTheLogIsTheSame)
{
    Painter live;
    std::map<std::uint64_t, std::uint64_t> liveFrames;
    std::vector<host::KeyAt> log;
    {
        host::Run run(SetupFor(std::ref(live), {{3, 0x0231}}));
        for (std::uint64_t n = 0; n < 12; ++n) {
            const pc::Frame* frame = run.Step(true);
            ASSERT_NE(frame, nullptr);
            liveFrames[frame->number] = Hash(frame->image);
            if (n == 5) run.Key(0x0332);
            if (n == 8) {
                run.Key(0x0433);
                run.Key(0x0534);
            }
        }
        log = run.KeyLog();
    }
    const std::vector<std::pair<std::uint64_t, std::uint16_t>> expected = {
        {3, 0x0231}, {6, 0x0332}, {9, 0x0433}, {9, 0x0534}};
    EXPECT_EQ(live.read, expected);
    ASSERT_EQ(log.size(), 4u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].frame, expected[i].first);
        EXPECT_EQ(log[i].key, expected[i].second);
    }

    // Headless from power-on with the log as its keys: the same frames.
    Painter replay;
    host::Run again(SetupFor(std::ref(replay), log));
    for (std::uint64_t n = 0; n < 12; ++n) {
        const pc::Frame* frame = again.Step(true);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(Hash(frame->image), liveFrames[n]) << n;
    }
    EXPECT_EQ(replay.read, expected);
}

TEST(Step, SwitchingOffUnwindsTheProgramsStackAtTheBoundary)
{
    struct Guard {
        int* destroyed;
        ~Guard() { ++*destroyed; }
    };
    int destroyed = 0;
    bool exitProcRan = false;
    static bool* exitFlag = nullptr;
    exitFlag = &exitProcRan;
    const auto program = [&] {
        rt::exitProc = [] { *exitFlag = true; };
        const Guard guard{&destroyed};
        for (;;) M().Pause();
    };
    {
        host::Run run(SetupFor(program));
        ASSERT_NE(run.Step(false), nullptr);
        ASSERT_NE(run.Step(false), nullptr);
        run.SwitchOff(host::End::Closed);
        EXPECT_EQ(destroyed, 1);  // unwound now, not when the run goes
        EXPECT_FALSE(exitProcRan);  // the power went off: no exit procedures
        EXPECT_EQ(run.Ended(), host::End::Closed);
        EXPECT_EQ(run.Step(false), nullptr);
        run.SwitchOff(host::End::Signal, 2);  // an ended run keeps its end
        EXPECT_EQ(run.Ended(), host::End::Closed);
        EXPECT_EQ(rt::currentMachine, nullptr);
    }
    {
        host::Run run(SetupFor(program));
        ASSERT_NE(run.Step(false), nullptr);
    }  // a run left running is switched off as it goes
    EXPECT_EQ(destroyed, 2);

    int started = 0;
    host::Run never(SetupFor([&] { ++started; }));
    never.SwitchOff(host::End::Signal, 15);
    EXPECT_EQ(never.Step(false), nullptr);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(never.Ended(), host::End::Signal);
    EXPECT_EQ(never.SignalNumber(), 15);
}

TEST(Step, TheProgramsEndAndItsExitCode)
{
    host::Run run(SetupFor([] {
        while (M().CurrentFrame() < 3) M().Pause();
        rt::Halt(256 + 7);
    }));
    int frames = 0;
    while (run.Step(false)) ++frames;
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(run.Ended(), host::End::Program);
    EXPECT_EQ(run.ExitCode(), 7);

    host::RunSetup limited = SetupFor([] {
        for (;;) M().Pause();
    });
    limited.options.frames = 4;
    host::Run stopped(std::move(limited));
    frames = 0;
    while (stopped.Step(false)) ++frames;
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(stopped.Ended(), host::End::Frames);
}

}  // namespace

namespace {

// A step to a machine time: the frames before it go by without being handed over or
// drawn, the one returned has the image, and keys wait for the boundary after it.
TEST(Step, UntilAMachineTimeOnlyTheLastFrameIsHandedOverWithItsImage)
{
    Painter painter;
    host::Run run(SetupFor(std::ref(painter)));
    ASSERT_NE(run.Step(false), nullptr);  // frame 0
    const pc::Time frame5 = run.Machine().vga.FrameStartTime(5);
    const pc::Frame* frame = run.Step(true, frame5);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->number, 4u);  // the first to end at or after the time
    EXPECT_FALSE(frame->image.pixels.empty());
    EXPECT_EQ(run.Now() >= frame5, true);
    run.Key(0x1E61);
    const pc::Frame* next = run.Step(true, run.Machine().vga.FrameStartTime(9));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->number, 8u);
    ASSERT_EQ(painter.read.size(), 1u);
    EXPECT_EQ(painter.read[0].first, 5u);
    ASSERT_EQ(run.KeyLog().size(), 1u);
    EXPECT_EQ(run.KeyLog()[0].frame, 5u);
    // A time already reached: the next frame, as without one.
    EXPECT_EQ(run.Step(false, 1)->number, 9u);
}

// What a front end inspects is a copy of the adapter taken as the step ended: the
// memory, DAC and registers of that boundary, and the events of the frame just ended.
TEST(Step, TheInspectorHandsOutACopyOfTheAdapterAtEachStep)
{
    Painter painter;
    host::RunSetup setup = SetupFor(std::ref(painter), {{3, 0x0231}, {6, 0x0232}});
    setup.inspect = true;
    host::Run run(setup);
    for (std::uint64_t n = 0; n < 8; ++n) {
        ASSERT_NE(run.Step(false), nullptr);
        const host::Inspector* inspector = run.Inspection();
        ASSERT_NE(inspector, nullptr);
        const pc::VgaSnapshot& shot = inspector->Vga();
        const pc::Vga& vga = run.Machine().vga;
        EXPECT_EQ(inspector->Last().frame, n);
        EXPECT_EQ(inspector->Events().Ended().frame, n);
        EXPECT_EQ(shot.TextMode(), vga.TextMode()) << n;
        EXPECT_EQ(shot.LatchedStart(), vga.LatchedStart());
        for (std::uint8_t i = 0; i < 25; ++i) EXPECT_EQ(shot.Crtc(i), vga.Crtc(i)) << n << " " << int{i};
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned c = 0; c < 3; ++c)
                ASSERT_EQ(shot.Dac(static_cast<std::uint8_t>(i))[c], vga.Dac(static_cast<std::uint8_t>(i))[c]) << n;
        std::size_t differ = 0;
        for (unsigned p = 0; p < 4; ++p)
            for (std::uint32_t o = 0; o < pc::kPlaneSize; ++o)
                differ += shot.Plane(p, static_cast<std::uint16_t>(o)) != vga.Plane(p, static_cast<std::uint16_t>(o));
        EXPECT_EQ(differ, 0u) << n;
    }
    // The keys painted the screen: the copies followed.
    ASSERT_EQ(painter.read.size(), 2u);
    EXPECT_EQ(run.Inspection()->Vga().Plane(0, 0), 0x32);
}

// One run lives at a time, from when it is made until it ends: a second is refused
// with a clear error while the first goes on as before, made or stepped, and one may be
// made once the first has ended, even while the ended one is still held.
TEST(Step, ASecondRunWhileOneLivesIsRefused)
{
    Painter painter;
    host::Run first(SetupFor(std::ref(painter), {{2, 0x0231}}));
    const auto tryAnother = [] {
        try {
            host::Run second(SetupFor([] { ADD_FAILURE() << "the refused run's program ran"; }));
        } catch (const host::RunRefused& refused) {
            return std::string(refused.what());
        }
        return std::string("not refused");
    };
    const std::string refused = "quenz: a run was made while another one lives; the program runs once at a time";
    EXPECT_EQ(tryAnother(), refused);  // made, not stepped yet
    for (int n = 0; n < 4; ++n) {
        ASSERT_NE(first.Step(true), nullptr);
        EXPECT_EQ(tryAnother(), refused);  // with the program under way
    }
    EXPECT_EQ(&M(), &first.Machine());  // the services still reach the first run's machine
    const std::vector<std::pair<std::uint64_t, std::uint16_t>> expected = {{2, 0x0231}};
    EXPECT_EQ(painter.read, expected);

    first.SwitchOff(host::End::Closed);
    Painter again;
    host::Run next(SetupFor(std::ref(again), {{2, 0x0231}}));
    for (int n = 0; n < 4; ++n) ASSERT_NE(next.Step(true), nullptr);
    EXPECT_EQ(again.read, expected);
}

}  // namespace
