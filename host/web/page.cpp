// The web page's front end: the same run as the native command, with the page's
// JavaScript (page.js, through the imports in library.js) as its screen. Frames go into
// an RGBA buffer that the page draws at the display's refresh; keys arrive as the names
// --key takes; at every frame end the machine hands control back to the browser until
// the browser's clock has caught up with machine time (Asyncify unwinds the program's
// stack there and rewinds it when the page resumes it).
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/keys.h"
#include "host/pacing.h"
#include "host/run.h"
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

    bool paced_;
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
