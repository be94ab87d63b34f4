// The web page's front end: the same run as the native command, with the page's
// JavaScript (page.js, through the imports in library.js) as its screen. The page's loop
// calls quenz_advance once per display refresh (or, unpaced, as often as it can): that
// steps the run to the first frame that ends once the machine is ahead of the browser's
// clock (or after about a slice of time), with an image of that frame only.
// The program runs on a fiber of its own, so Asyncify has only the fiber switches to
// unwind and rewind. Frames go into an RGBA buffer when the page draws them; keys arrive
// as the names --key takes.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/inspection.h"
#include "host/shown.h"
#include "host/inspector/reading.h"
#include "host/keys.h"
#include "host/pacing.h"
#include "host/run.h"
#include "host/session.h"
#include "host/shellwords.h"
#include "host/transport.h"
#include "native/runtime.h"
#include "pc/machine.h"

extern "C" {
// library.js: the page's side.
void quenz_show(int width, int height);
void quenz_closed();
int quenz_next_key(char* name, int size);
void quenz_ended(int status, const char* out, const char* err);
// A control came while the page's refreshes stand still (paused): they go on.
void quenz_wake();
}

namespace host {

namespace {

using Clock = WallClockPacer::Clock;

// Unpaced, the page draws and takes keys about this often.
constexpr double kSliceMs = 16;
// A seek runs this long at each refresh, leaving the rest of it to the browser.
constexpr auto kSeekSliceMs = std::chrono::milliseconds(12);
constexpr int kMaxKeyName = 16;

// The page draws at the display's refresh, so most frames of a fast machine are never
// drawn: a frame is converted for the canvas only when the page asks for it. The frame
// shown stays in the machine until a newer image is made, which is shown in turn.
class Page final : public Screen {
public:
    Page() = default;
    // The last frame is drawn while its image is still here.
    ~Page() override
    {
        inspector_ = nullptr;  // the run's, gone with it
        quenz_closed();
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    void Show(const pc::Frame& frame) override
    {
        const pc::FrameImage& image = frame.image;
        const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size) return;
        shown_ = &image;
        quenz_show(image.width, image.height);
    }

    // The frame shown last as the bytes R, G, B, A that ImageData holds.
    const std::uint8_t* Pixels()
    {
        if (!shown_) return nullptr;
        const pc::FrameImage& image = *shown_;
        const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        rgba_.resize(size);
        for (std::size_t i = 0; i < size; ++i) rgba_[i] = ToRgba(image.pixels[i]);  // vectorised (simd128)
        return reinterpret_cast<const std::uint8_t*>(rgba_.data());
    }

    bool WantsInspection() const override { return inspecting_; }
    void SetInspecting(bool on)
    {
        inspecting_ = on;
        if (!on) inspector_ = nullptr;
    }
    void Inspect(const Inspector& inspector) override { inspector_ = &inspector; }

    // What the inspector read at the last frame end, as JSON, with its images made
    // afresh (the machine stands still while the page runs); empty when not inspecting.
    const char* Inspection()
    {
        json_.clear();
        if (!inspector_) return json_.c_str();
        const FrameInspection& f = inspector_->Last();
        const pc::VgaSnapshot& vga = inspector_->Vga();
        const pc::Frame& shown = inspector_->Shown();
        scanned_ = shown.number == f.frame && HasScan(shown);
        if (f.text) {
            if (!(scanned_ && ScannedCellsImage(shown, &images_[4]))) CellsImage(vga, &images_[4]);
            ToRgba(images_[4]);
        } else {
            // The page on show as the beam scanned it, the one drawn as memory stands.
            if (!(scanned_ && ScannedImage(shown, &images_[0]))) PageImage(vga, f.shownPage, &images_[0]);
            if (!(scanned_ && ScannedPlanesImage(shown, &images_[2]))) PlanesImage(vga, f.shownPage, &images_[2]);
            PageImage(vga, PageNotShown(f), &images_[1]);
            PlanesImage(vga, PageNotShown(f), &images_[3]);
            for (std::size_t i = 0; i < 4; ++i) ToRgba(images_[i]);
        }
        json_ = InspectionJson(f, shown, inspector_->Events(), state_.stop ? &*state_.stop : nullptr, state_.breaks);
        return json_.c_str();
    }
    // Image `which` of the last Inspection() as RGBA: the page on show and the other
    // page as the screen shows them, then as planes (320x200), then the text cells
    // (720x400).
    const std::uint8_t* InspectionImage(int which) const
    {
        if (which < 0 || which >= static_cast<int>(images_.size())) return nullptr;
        const std::vector<std::uint32_t>& image = images_[static_cast<std::size_t>(which)];
        return image.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(image.data());
    }
    // The 768 DAC values (0-63) that image row `row` of the frame on show was scanned
    // with, through the PEL mask; the frame end's without a scan.
    const std::uint8_t* InspectionDac(int row)
    {
        if (!inspector_) return nullptr;
        const pc::ScannedDac* d = scanned_ ? DacOfRow(inspector_->Shown(), static_cast<std::uint32_t>(std::max(row, 0))) : nullptr;
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned c = 0; c < 3; ++c) dac_[i * 3 + c] = d ? d->dac[i & d->mask][c] : inspector_->Last().dac[i][c];
        return dac_.data();
    }

    // Pixel (x, y) of image `which` of the last Inspection() (planes as they are laid
    // out there), or of the text cells, in words, a line each; "" for none.
    const char* InspectionPixel(int which, int x, int y)
    {
        pixel_.clear();
        if (!inspector_) return pixel_.c_str();
        const PixelReading p = ReadPixel(which, x, y);
        for (const std::string& line : PixelWords(p)) pixel_ += line + "\n";
        if (p.valid && !inspector_->KeepsWrites()) pixel_ += "(the writes are not kept)\n";
        return pixel_.c_str();
    }
    // The byte of video memory behind that pixel, as plane << 16 | offset; -1 for none
    // (a text cell, or outside).
    int InspectionByte(int which, int x, int y) const
    {
        if (!inspector_ || which < 0 || which >= 4) return -1;
        const PixelReading p = ReadPixel(which, x, y);
        return p.valid ? static_cast<int>(p.plane << 16 | p.offset) : -1;
    }

    PixelReading ReadPixel(int which, int x, int y) const
    {
        PixelReading p;
        if (which == 4) {
            p = inspector_->Cell(x / (kCellsImageWidth / pc::kTextColumns), y / (kCellsImageHeight / pc::kTextRows));
        } else if (which >= 0 && which < 4) {
            if (which >= 2) {  // plane p's bytes of a row at x = 80p: byte b of plane p is pixel 4b + p
                const int plane = std::clamp(x / layout::PageRowBytes, 0, 3);
                x = (x % layout::PageRowBytes) * 4 + plane;
            }
            const bool shown = which % 2 == 0;
            p = inspector_->Pixel(shown, shown ? inspector_->Last().shownPage : PageNotShown(inspector_->Last()), x, y);
        }
        return p;
    }

    ScreenEvent Poll(std::vector<std::uint16_t>* keys) override
    {
        char name[kMaxKeyName];
        while (quenz_next_key(name, sizeof name) > 0)
            if (const auto key = KeyByName(name)) keys->push_back(*key);
        return ScreenEvent::None;
    }

    // The page's loop waits for the browser instead.
    void Pace(pc::Time) override {}

    // The state is read at every refresh during a seek, its words only when the page
    // writes them (a few times a second): they are made then.
    void ShowState(const ViewState& state) override
    {
        state_ = state;
        stateTextMade_ = false;
    }
    const ViewState& State() const { return state_; }
    const char* StateText()
    {
        if (!stateTextMade_) stateText_ = DescribeState(state_);
        stateTextMade_ = true;
        return stateText_.c_str();
    }

private:
    static std::uint32_t ToRgba(std::uint32_t p) { return 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF); }
    static void ToRgba(std::vector<std::uint32_t>& image)
    {
        for (std::uint32_t& p : image) p = ToRgba(p);
    }

    bool inspecting_ = false;
    const Inspector* inspector_ = nullptr;
    std::string pixel_;
    std::string json_;
    std::array<std::vector<std::uint32_t>, 5> images_;
    bool scanned_ = false;
    std::array<std::uint8_t, 768> dac_{};
    const pc::FrameImage* shown_ = nullptr;
    std::vector<std::uint32_t> rgba_;
    ViewState state_;
    std::string stateText_;
    bool stateTextMade_ = false;
};

// The page's run: the session, and how far it may go at each call.
struct PageRun {
    std::ostringstream out;
    std::ostringstream err;
    Session session;
    Page* page = nullptr;
    bool paced = true;
    WallClockPacer pacer;
    double machinePerMs = 0;  // unpaced: machine time the last call ran per ms of wall time
    std::vector<ControlAt> controls;  // the page's controls, for the next frame boundary
    ViewClock view;                   // what the pacer paces: slowed in slow motion
    std::string words;                // CommandLine's words, for the page's address
    bool first = false;               // frame 0 is still to be shown
    bool waiting = false;             // the last turn stood still (paused, at the end)
    bool stateStale = true;           // the page's state is older than the last turn
    pc::Frame final;          // the screen the program left
};
std::unique_ptr<PageRun> pageRun;

// The page reads the state a few times a second (whether a seek shows, at every
// refresh), so it is taken from the session when read, not at every turn.
Page& PageWithState()
{
    PageRun& r = *pageRun;
    if (r.stateStale) r.page->ShowState(r.session.State());
    r.stateStale = false;
    return *r.page;
}

void EndRun()
{
    // The program ended between the frames shown: the page keeps its screen as it stands.
    PageRun& r = *pageRun;
    if (r.session.GetRun().Ended() == End::Program) {
        r.final = r.session.GetRun().FrameNow();
        r.page->Show(r.final);
    }
    const int status = pageRun->session.Finish();
    pageRun->page = nullptr;
    quenz_ended(status, pageRun->out.str().c_str(), pageRun->err.str().c_str());
}

}  // namespace

}  // namespace host

// The pixels of the frame to draw, or null.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* quenz_frame_pixels()
{
    return host::pageRun && host::pageRun->page ? host::pageRun->page->Pixels() : nullptr;
}

// The page's Inspect toggle; the inspector attaches at the next frame end.
extern "C" EMSCRIPTEN_KEEPALIVE void quenz_inspect(int on)
{
    if (!host::pageRun || !host::pageRun->page) return;
    host::pageRun->page->SetInspecting(on != 0);
    quenz_wake();
}

// The inspection of the last frame end as JSON ("" when there is none), and its images.
extern "C" EMSCRIPTEN_KEEPALIVE const char* quenz_inspection()
{
    return host::pageRun && host::pageRun->page ? host::PageWithState().Inspection() : "";
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* quenz_inspection_pixel(int which, int x, int y)
{
    return host::pageRun && host::pageRun->page ? host::pageRun->page->InspectionPixel(which, x, y) : "";
}

extern "C" EMSCRIPTEN_KEEPALIVE int quenz_inspection_byte(int which, int x, int y)
{
    return host::pageRun && host::pageRun->page ? host::pageRun->page->InspectionByte(which, x, y) : -1;
}

extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* quenz_inspection_dac(int row)
{
    return host::pageRun && host::pageRun->page ? host::pageRun->page->InspectionDac(row) : nullptr;
}

extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* quenz_inspection_image(int which)
{
    return host::pageRun && host::pageRun->page ? host::pageRun->page->InspectionImage(which) : nullptr;
}

// A control of the page's (host/transport.h's Control, as a number), with the frame to
// go to; it is worked at the next frame boundary.
// A frame that is not a whole number from 0 to kMaxFrame is refused (0); a double
// outside uint64_t's range would not even convert.
extern "C" EMSCRIPTEN_KEEPALIVE int quenz_control(int control, double frame)
{
    if (!host::pageRun || control < 0 || control > static_cast<int>(host::Control::NextLine)) return 0;
    if (!(frame >= 0 && frame <= static_cast<double>(host::kMaxFrame)) || frame != static_cast<double>(static_cast<std::uint64_t>(frame)))
        return 0;
    host::pageRun->controls.push_back(host::ControlAt{static_cast<host::Control>(control), static_cast<std::uint64_t>(frame)});
    quenz_wake();
    return 1;
}

// The breaks (host/breaks.h's Breaks: `on` its bits, `dacEntry` 0-255, `line` 0-448,
// the watched byte `plane` 0-3 and `offset` 0-65535) for the next frame boundary on; 0
// when refused.
extern "C" EMSCRIPTEN_KEEPALIVE int quenz_set_breaks(int on, int dacEntry, int line, int plane, int offset)
{
    if (!host::pageRun || on < 0 || on > host::Breaks::kAll || dacEntry < 0 || dacEntry > 255 || line < 0 ||
        line >= host::kBreakLines || plane < 0 || plane > 3 || offset < 0 || offset >= static_cast<int>(pc::kPlaneSize))
        return 0;
    host::Breaks breaks;
    breaks.on = static_cast<std::uint16_t>(on);
    breaks.dacEntry = static_cast<std::uint8_t>(dacEntry);
    breaks.line = static_cast<std::uint16_t>(line);
    breaks.plane = static_cast<std::uint8_t>(plane);
    breaks.offset = static_cast<std::uint16_t>(offset);
    host::pageRun->controls.push_back(host::ControlAt{host::Control::SetBreaks, 0, breaks});
    quenz_wake();
    return 1;
}

// The control of a key's letter (with Alt in the page), or -1.
extern "C" EMSCRIPTEN_KEEPALIVE int quenz_control_key(int letter)
{
    const auto control = host::ControlForLetter(static_cast<char>(letter));
    return control ? static_cast<int>(*control) : -1;
}

// Paused (1) or not; the slow-motion divisor.
extern "C" EMSCRIPTEN_KEEPALIVE int quenz_paused()
{
    return host::pageRun && host::pageRun->session.Paused() ? 1 : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE int quenz_rate()
{
    return host::pageRun ? static_cast<int>(host::pageRun->session.RateDivisor()) : 1;
}

// The words of the command line that repeats the run up to the frame shown, for ?args=.
extern "C" EMSCRIPTEN_KEEPALIVE const char* quenz_command_words()
{
    if (!host::pageRun) return "";
    const std::string line = host::pageRun->session.CommandLine();
    host::pageRun->words = line.rfind("quenz ", 0) == 0 ? line.substr(6) : line;
    return host::pageRun->words.c_str();
}

// The frame on show, and the state beside it as words (host/transport.h's
// DescribeState); 1 while a seek is under way and shown, when it may be stopped.
extern "C" EMSCRIPTEN_KEEPALIVE double quenz_shown()
{
    return host::pageRun ? static_cast<double>(host::pageRun->session.Shown()) : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* quenz_state()
{
    return host::pageRun && host::pageRun->page ? host::PageWithState().StateText() : "";
}

extern "C" EMSCRIPTEN_KEEPALIVE int quenz_seeking()
{
    if (!host::pageRun || !host::pageRun->page || !host::pageRun->session.Seeking()) return 0;
    return host::PageWithState().State().seeking ? 1 : 0;
}

// Stops the seek under way: the frame on show stays. Stopping the one --start began
// leaves no frame to stay on, so it ends the run there.
extern "C" EMSCRIPTEN_KEEPALIVE void quenz_cancel_seek()
{
    using namespace host;
    if (!pageRun || !pageRun->page || !pageRun->session.Seeking()) return;
    Session& session = pageRun->session;
    if (!session.CancelSeek()) {
        EndRun();
        return;
    }
    pageRun->stateStale = true;
}

// 1 when the last turn stood still (paused, or at the end of the run) with no control
// waiting: until a control comes, further turns would do nothing, so the page stops
// asking for them.
extern "C" EMSCRIPTEN_KEEPALIVE int quenz_waiting()
{
    return host::pageRun && host::pageRun->waiting ? 1 : 0;
}

// Display frames ended so far.
extern "C" EMSCRIPTEN_KEEPALIVE double quenz_frames()
{
    return host::pageRun ? static_cast<double>(host::pageRun->session.GetRun().FramesEnded()) : 0;
}

// Starts quenz on the words of `args` (separated by white space); `paced` 0 runs the machine
// as fast as it goes. The run goes on in quenz_advance, unless it has ended already
// (--help, a refused option, --start past the end), when the page is told. Nothing is
// returned: --start steps the program's fiber in here, and Asyncify would lose it.
extern "C" EMSCRIPTEN_KEEPALIVE void quenz_start(const char* args, int paced)
{
    host::pageRun.reset();  // one run lives at a time: the one before goes first
    host::pageRun = std::make_unique<host::PageRun>();
    host::PageRun& r = *host::pageRun;
    r.paced = paced != 0;
    host::Launch launch;
    launch.entry = &rt::ProgramEntry;
    launch.checkData = true;
    launch.openScreen = [&r](const host::Options&, std::string*) {
        auto page = std::make_unique<host::Page>();
        r.page = page.get();
        return page;
    };
    launch.console.out = &r.out;
    launch.console.err = &r.err;
    launch.console.outTerminal = true;  // the text screen in its colours; the page turns them into HTML
    launch.optionSubset = host::PageOptions();
    // ?args= reads its words as a shell would (the link writes them so), expanding nothing.
    std::vector<std::string> words;
    if (std::string why; !host::ShellWords(args ? args : "", &words, &why)) {
        quenz_ended(host::kExitUsage, "", ("quenz: ?args=: " + why + "\n").c_str());
        host::pageRun.reset();
        return;
    }
    if (r.session.Start(words, launch)) {
        const host::Session::Turn turn = r.session.Begin();
        r.first = turn == host::Session::Turn::Step;
        if (turn == host::Session::Turn::Ended) host::EndRun();
        return;
    }
    const int status = r.session.ExitStatus();
    quenz_ended(status, r.out.str().c_str(), r.err.str().c_str());
    host::pageRun.reset();
}

// Runs the machine until it is ahead of the browser's clock (unpaced: for about a
// slice of time), in one step when it can, then lets the page draw. When the run ends,
// the page is told its end. (The program's fiber is switched to in here, which loses a
// return value to Asyncify: the page reads quenz_frames instead.)
extern "C" EMSCRIPTEN_KEEPALIVE void quenz_advance()
{
    using namespace host;
    if (!pageRun || !pageRun->page) return;
    PageRun& r = *pageRun;
    Session& session = r.session;
    Session::Turn turn = Session::Turn::Step;
    const bool first = std::exchange(r.first, false);
    if (first) {
        turn = Session::Turn::Step;  // frame 0, paused or not
    } else if (session.Seeking()) {
        // A long seek goes on at the next refresh, so the tab stays the browser's.
        turn = session.GoOnSeeking(Clock::now() + kSeekSliceMs);
    } else {
        // No temporary here: one with a destructor would make the call go through
        // an exception trampoline in JavaScript at every turn.
        turn = session.TakeTurn(r.controls);
        r.controls.clear();
    }
    if (turn == Session::Turn::Ended) {
        EndRun();
        return;
    }
    if (turn == Session::Turn::Seeked) r.view.Jump(session.GetRun().Now());
    r.waiting = (turn == Session::Turn::Wait || turn == Session::Turn::AtEnd) && r.controls.empty();
    if (turn != Session::Turn::Step) {
        r.stateStale = true;
        return;  // paused, seeking, at the end, or the frame gone to is shown
    }
    Run& run = session.GetRun();
    const pc::Time from = run.Now();
    pc::Time until = from;
    const unsigned divisor = session.RateDivisor();
    if (first) {
        // Frame 0 at once, for the page to show as it starts; the pacer begins after it.
        until = from + 1;
    } else if (session.Paused()) {
        // A step while paused is a scanline step: on to its stop, whatever the clock.
        until = pc::kNever;
    } else if (r.paced) {
        // The browser's clock is the one steady_clock reads here; far behind it (a
        // hidden tab, a slow device, a pause), the pacer goes on from where it is. It
        // paces the view's time, which slow motion stretches.
        const pc::Time view = r.view.Advance(from, divisor);
        const pc::Time reached = r.pacer.Reached(view);
        if (reached <= view) return;  // ahead: the next refresh
        until = from + (reached - view) / divisor;
    } else {
        until = from + static_cast<pc::Time>(r.machinePerMs * kSliceMs);
    }
    const double start = r.paced ? 0 : emscripten_get_now();
    const bool going = session.Play(until);
    const double took = r.paced ? 0 : emscripten_get_now() - start;
    if (took > 0) r.machinePerMs = static_cast<double>(run.Now() - from) / took;
    if (!going) {
        EndRun();
        return;
    }
    r.stateStale = true;
}

#ifdef QUENZ_WEB_JSPI
// The exports that can switch the program's fiber, as table entries, for page.js to
// call through promises: quenz_start, quenz_advance, quenz_cancel_seek.
extern "C" EMSCRIPTEN_KEEPALIVE std::uintptr_t quenz_switching(int which)
{
    switch (which) {
    case 0: return reinterpret_cast<std::uintptr_t>(&quenz_start);
    case 1: return reinterpret_cast<std::uintptr_t>(&quenz_advance);
    case 2: return reinterpret_cast<std::uintptr_t>(&quenz_cancel_seek);
    default: return 0;
    }
}
#endif
