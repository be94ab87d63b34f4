// The web page's front end: the same run as the native command, with the page's
// JavaScript (page.js, through the imports in library.js) as its screen. Frames go into
// an RGBA buffer that the page draws at the display's refresh; keys arrive as the names
// --key takes; at every frame end the machine hands control back to the browser until
// the browser's clock has caught up with machine time (Asyncify unwinds the program's
// stack there and rewinds it when the page resumes it).
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/inspection.h"
#include "host/keys.h"
#include "host/pacing.h"
#include "host/run.h"
#include "pc/inspect.h"
#include "pc/machine.h"
#include "runtime/runtime.h"

extern "C" {
// library.js: the page's side.
void quenz_show(int width, int height);
void quenz_closed();
int quenz_next_key(char* name, int size);
int quenz_wait(double targetMs, double frames);
void quenz_ended(int status, const char* out, const char* err);
}

namespace host {

namespace {

// Unpaced, the machine still lets the page draw and take keys this often.
constexpr double kUnpacedSliceMs = 16;
constexpr int kMaxKeyName = 16;

class Page;
Page* openPage = nullptr;  // the run's screen while it is open

// The page draws at the display's refresh, so most frames of a fast machine are never
// drawn: a frame is converted for the canvas only when the page asks for it. The page
// runs only while the machine waits in Pace or after the run, and the machine keeps its
// last finished image until the next frame ends, so the image shown is still there.
class Page final : public Screen {
public:
    explicit Page(bool paced) : paced_(paced) { openPage = this; }
    // The last frame is drawn while its image is still here.
    ~Page() override
    {
        inspector_ = nullptr;  // the run's, gone with it
        quenz_closed();
        openPage = nullptr;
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
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t p = image.pixels[i];
            rgba_[i] = 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
        }
        return reinterpret_cast<const std::uint8_t*>(rgba_.data());
    }

    bool WantsInspection() const override { return inspecting_; }
    void SetInspecting(bool on)
    {
        inspecting_ = on;
        if (!on) inspector_ = nullptr;
    }
    void Inspect(const pc::Inspector& inspector) override { inspector_ = &inspector; }

    // What the inspector read at the last frame end, as JSON, with its images made
    // afresh (the machine stands still while the page runs); empty when not inspecting.
    const char* Inspection()
    {
        json_.clear();
        if (!inspector_) return json_.c_str();
        const pc::FrameInspection& f = inspector_->Last();
        const pc::Vga& vga = inspector_->Inspected().vga;
        if (f.text) {
            pc::CellsImage(vga, &images_[4]);
        } else {
            for (std::size_t i = 0; i < pc::kModeXPages.size(); ++i) {
                pc::PageImage(vga, pc::kModeXPages[i], &images_[i]);
                pc::PlanesImage(vga, pc::kModeXPages[i], &images_[2 + i]);
            }
        }
        for (std::vector<std::uint32_t>& image : images_) ToRgba(image);
        json_ = InspectionJson(f);
        return json_.c_str();
    }
    // Image `which` of the last Inspection() as RGBA: pages 0 and 1 as shown, then as
    // planes (320x200), then the text cells (720x400).
    const std::uint8_t* InspectionImage(int which) const
    {
        if (which < 0 || which >= static_cast<int>(images_.size())) return nullptr;
        const std::vector<std::uint32_t>& image = images_[static_cast<std::size_t>(which)];
        return image.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(image.data());
    }

    ScreenEvent Poll(std::vector<std::uint16_t>* keys) override
    {
        char name[kMaxKeyName];
        while (quenz_next_key(name, sizeof name) > 0)
            if (const auto key = KeyByName(name)) keys->push_back(*key);
        return ScreenEvent::None;
    }

    void Pace(std::uint64_t now) override
    {
        ++frames_;
        const double wall = emscripten_get_now();
        if (!paced_) {
            if (wall - lastYield_ >= kUnpacedSliceMs) Yield(-1);
            return;
        }
        // The browser's clock is the one steady_clock reads here; far behind it (a
        // hidden tab, a slow device), the pacer goes on from where the machine is.
        const auto due = pacer_.Due(now);
        const double target =
            wall + std::chrono::duration<double, std::milli>(due - WallClockPacer::Clock::now()).count();
        // Ahead of the browser: wait for the refresh that reaches it. Behind: go on,
        // but let the page draw now and then.
        if (target > wall || wall - lastYield_ >= kUnpacedSliceMs) Yield(target);
    }

private:
    void Yield(double target)
    {
        quenz_wait(target, static_cast<double>(frames_));
        lastYield_ = emscripten_get_now();
    }

    static void ToRgba(std::vector<std::uint32_t>& image)
    {
        for (std::uint32_t& p : image) p = 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    }

    bool paced_;
    bool inspecting_ = false;
    const pc::Inspector* inspector_ = nullptr;
    std::string json_;
    std::array<std::vector<std::uint32_t>, 5> images_;
    const pc::FrameImage* shown_ = nullptr;
    std::vector<std::uint32_t> rgba_;
    WallClockPacer pacer_;
    double lastYield_ = 0;
    std::uint64_t frames_ = 0;
};

// The words of the page's ?args=: split at any white space (a query string may hold
// tabs and line breaks as well as spaces), empty ones dropped.
std::vector<std::string> Words(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::vector<std::string> words;
    std::size_t at = text.find_first_not_of(kSpace);
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(kSpace, at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(kSpace, end);
    }
    return words;
}

}  // namespace

}  // namespace host

// The pixels of the frame to draw, or null.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* quenz_frame_pixels()
{
    return host::openPage ? host::openPage->Pixels() : nullptr;
}

// The page's Inspect toggle; the inspector attaches at the next frame end.
extern "C" EMSCRIPTEN_KEEPALIVE void quenz_inspect(int on)
{
    if (host::openPage) host::openPage->SetInspecting(on != 0);
}

// The inspection of the last frame end as JSON ("" when there is none), and its images.
extern "C" EMSCRIPTEN_KEEPALIVE const char* quenz_inspection()
{
    return host::openPage ? host::openPage->Inspection() : "";
}

extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* quenz_inspection_image(int which)
{
    return host::openPage ? host::openPage->InspectionImage(which) : nullptr;
}

// Runs quenz on the words of `args` (separated by white space); `paced` 0 runs the machine
// as fast as it goes. Returns the exit status, after telling the page.
extern "C" EMSCRIPTEN_KEEPALIVE int quenz_run(const char* args, int paced)
{
    std::ostringstream out;
    std::ostringstream err;
    host::Launch launch;
    launch.entry = &rt::ProgramEntry;
    launch.checkData = true;
    launch.openScreen = [paced](const host::Options&, std::string*) { return std::make_unique<host::Page>(paced != 0); };
    launch.console.out = &out;
    launch.console.err = &err;
    launch.console.outTerminal = true;  // the text screen in its colours; the page turns them into HTML
    launch.optionSubset = host::PageOptions();
    const int status = host::RunQuenz(host::Words(args ? args : ""), launch);
    quenz_ended(status, out.str().c_str(), err.str().c_str());
    return status;
}
