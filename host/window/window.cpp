// The SDL2 window. Frames go into the window's pixels without a renderer: without a GPU
// that is the cheapest path. Under X those are a shared-memory image of the window's own,
// put without SDL's wait for the server after every update (window/xshm.h); elsewhere
// SDL's window surface. Scaling is the recordings' sharp scaler, with its weights
// worked out once per layout; only the spans of source rows that changed since the
// last frame are scaled again and only the output rows they reach are blended, and
// only the rectangle around them goes to the display. Events are read once per display
// frame; the keys go to the run, which pushes them into the BIOS buffer at the frame
// boundary.
#include "host/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/capture/scaler.h"
#include "host/inspector/window.h"
#include "host/keys.h"
#include "host/layout.h"
#include "host/pacing.h"
#include "host/window/window_icon.h"
#include "host/window/xshm.h"
#include "pc/bios.h"
#include "host/inspector/reading.h"

namespace host {

namespace {

constexpr int kBaseWidth = 320;   // the window is a multiple of 320x240: 4:3
constexpr int kBaseHeight = 240;
constexpr std::uint16_t kKeyShiftTab = 0x0F00;
constexpr auto kTitleEvery = std::chrono::milliseconds(250);

std::optional<std::uint16_t> TranslateKey(const SDL_Keysym& keysym)
{
    const SDL_Keycode sym = keysym.sym;
    const bool shift = (keysym.mod & KMOD_SHIFT) != 0;
    const bool caps = (keysym.mod & KMOD_CAPS) != 0;
    if (sym >= SDLK_a && sym <= SDLK_z) return LetterKey(static_cast<char>('a' + (sym - SDLK_a)), shift != caps);
    if (sym >= SDLK_0 && sym <= SDLK_9 && !shift) return DigitKey(static_cast<char>('0' + (sym - SDLK_0)));
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return FunctionKey(static_cast<int>(sym - SDLK_F1) + 1);
    switch (sym) {
    case SDLK_SPACE: return pc::kKeySpace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return pc::kKeyEnter;
    case SDLK_ESCAPE: return pc::kKeyEsc;
    case SDLK_BACKSPACE: return KeyByName("backspace");
    case SDLK_TAB: return shift ? std::optional<std::uint16_t>(kKeyShiftTab) : KeyByName("tab");
    case SDLK_UP: return pc::kKeyUpGrey;
    case SDLK_DOWN: return pc::kKeyDownGrey;
    case SDLK_LEFT: return pc::kKeyLeftGrey;
    case SDLK_RIGHT: return pc::kKeyRightGrey;
    default: return std::nullopt;
    }
}

class Window final : public Screen {
public:
    Window(SDL_Window* window, bool fullscreen, std::unique_ptr<XShmPixels> xshm,
           std::unique_ptr<InspectorWindow> inspectorWindow)
        : window_(window), fullscreen_(fullscreen), xshm_(std::move(xshm)), inspectorWindow_(std::move(inspectorWindow))
    {
    }
    ~Window() override
    {
        inspectorWindow_.reset();
        xshm_.reset();
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void Show(const pc::Frame& frame) override
    {
        const pc::FrameImage& image = frame.image;
        SDL_Surface* surface = xshm_ ? xshm_->Begin() : nullptr;
        if (xshm_ && !surface) {
            // The server took no image at this size (a resize past the shared memory's
            // limits): SDL's window surface from now on, not a picture that stops.
            xshm_.reset();
        }
        if (!xshm_) surface = SDL_GetWindowSurface(window_);
        const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        if (!surface || surface->format->BytesPerPixel != 4 || image.width <= 0 || image.height <= 0 ||
            image.pixels.size() < size)
            return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        const bool fresh = Layout(surface, image);
        const bool whole = fresh || exposed_;
        exposed_ = false;
        if (fresh) {
            Clear(surface);
            shown_.assign(image.pixels.begin(), image.pixels.begin() + static_cast<std::ptrdiff_t>(size));
        }
        // The surface keeps the last frame, so only the spans of source rows that
        // changed are scaled again, and only the output rows they reach are blended.
        // At a whole multiple the output rows come straight from the source rows.
        const int w = image.width;
        const int factor = scaler_.DirectFactor();
        int top = areaH_;  // the output rows to blend, within the area
        int bottom = 0;
        for (int row = 0; row < image.height && areaW_ > 0 && areaH_ > 0; ++row) {
            const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(w);
            const std::uint32_t* in = image.pixels.data() + at;
            std::uint32_t* was = shown_.data() + at;
            Span changed{0, w};
            if (!fresh) {
                if (std::memcmp(in, was, static_cast<std::size_t>(w) * sizeof *in) == 0) continue;
                changed = ChangedColumns(in, was, w);
                std::memcpy(was + changed.begin, in + changed.begin,
                            static_cast<std::size_t>(changed.end - changed.begin) * sizeof *in);
            }
            const Span columns = factor ? Span{changed.begin * factor, changed.end * factor}
                                        : scaler_.ScaleRow(in, row, changed.begin, changed.end);
            const Span rows = scaler_.OutputRows(row);
            if (columns.Empty() || rows.Empty()) continue;
            top = std::min(top, rows.begin);
            bottom = std::max(bottom, rows.end);
            for (int y = rows.begin; y < rows.end; ++y) {
                Span& d = dirty_[static_cast<std::size_t>(y)];
                d = d.Empty() ? columns : Span{std::min(d.begin, columns.begin), std::max(d.end, columns.end)};
            }
        }
        auto* base = static_cast<std::uint8_t*>(surface->pixels);
        int leftmost = areaW_;
        int rightmost = 0;
        for (int y = top; y < bottom; ++y) {
            Span& d = dirty_[static_cast<std::size_t>(y)];
            if (d.Empty()) continue;
            auto* out = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(areaY_ + y) * surface->pitch) + areaX_;
            if (factor)
                scaler_.DirectRow(image.pixels.data(), y, d.begin / factor, d.end / factor, out);
            else
                scaler_.BlendRow(y, d.begin, d.end, out);
            if (!direct_)
                for (int x = d.begin; x < d.end; ++x) out[x] = Convert(out[x]);
            leftmost = std::min(leftmost, d.begin);
            rightmost = std::max(rightmost, d.end);
            d = Span{};
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const SDL_Rect rect = whole ? SDL_Rect{0, 0, surface->w, surface->h}
                                    : SDL_Rect{areaX_ + leftmost, areaY_ + top, rightmost - leftmost, bottom - top};
        if (rect.w <= 0 || rect.h <= 0) return;
        if (xshm_) xshm_->Put(rect);
        else SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    }

    ScreenEvent Poll(std::vector<std::uint16_t>* keys) override
    {
        ScreenEvent result = ScreenEvent::None;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            const ScreenEvent e = Handle(event, keys);
            if (result == ScreenEvent::None) result = e;
        }
        return result;
    }

    // While a seek goes on: its progress in the title; Esc stops it, the close and
    // Ctrl+C are obeyed at once, and no key reaches the program.
    ScreenEvent Seeking(const ViewState& state) override
    {
        ShowState(state);
        ScreenEvent result = ScreenEvent::None;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE && !(event.key.keysym.mod & KMOD_CTRL)) {
                if (result == ScreenEvent::None) result = ScreenEvent::Cancel;
                continue;
            }
            std::vector<std::uint16_t> dropped;
            const ScreenEvent e = Handle(event, &dropped, false);
            if (e != ScreenEvent::None && result != ScreenEvent::Close) result = e;
        }
        return result;
    }

    void ShowState(const ViewState& state) override
    {
        state_ = state;
        if (inspectorWindow_) inspectorWindow_->ShowState(state);
        ShowTitle();
    }

    std::vector<ControlAt> TakeControls() override
    {
        std::vector<ControlAt> controls = std::exchange(controls_, {});
        if (inspectorWindow_)
            for (const ControlAt& c : inspectorWindow_->TakeControls()) controls.push_back(c);
        return controls;
    }

    bool WantsInspection() const override { return inspectorWindow_ != nullptr; }

    void Inspect(const Inspector& inspector) override
    {
        if (inspectorWindow_) inspectorWindow_->Draw(inspector);
    }

    void Pace(std::uint64_t now) override { pacer_.Pace(now); }

private:
    // One event; `controls` false while seeking, when only Ctrl+C and the closes count.
    ScreenEvent Handle(const SDL_Event& event, std::vector<std::uint16_t>* keys, bool controls = true)
    {
        const bool mainWindow = event.type != SDL_WINDOWEVENT || event.window.windowID == SDL_GetWindowID(window_);
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE && !mainWindow) {
            // The inspector closed; Ctrl+I opens it again. The run goes on without it.
            inspectorWindow_.reset();
            return ScreenEvent::None;
        }
        // The viewer's controls work from the inspector's window too; its other events
        // are its own, and none of its keys reach the program.
        const bool viewerKey = event.type == SDL_KEYDOWN && (event.key.keysym.mod & KMOD_CTRL);
        if (!viewerKey && inspectorWindow_ && inspectorWindow_->Handle(event)) return ScreenEvent::None;
        if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
            return ScreenEvent::Close;
        // Uncovered parts of the window are shown again from the surface.
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            exposed_ = true;
            return ScreenEvent::None;
        }
        if (event.type != SDL_KEYDOWN) return ScreenEvent::None;
        const SDL_Keysym& keysym = event.key.keysym;
        if (keysym.sym == SDLK_c && (keysym.mod & KMOD_CTRL)) return ScreenEvent::Interrupt;
        if (!controls) return ScreenEvent::None;
        if ((keysym.sym == SDLK_RETURN || keysym.sym == SDLK_KP_ENTER) && (keysym.mod & KMOD_ALT)) {
            if (!event.key.repeat) ToggleFullscreen();
            return ScreenEvent::None;
        }
        if (keysym.mod & KMOD_CTRL) {
            // The viewer's controls; no Ctrl key reaches the program. A held step key
            // steps again at the key-repeat rate.
            note_.clear();
            if (keysym.sym == SDLK_i && !event.key.repeat) ToggleInspector();
            const auto control = keysym.sym >= SDLK_a && keysym.sym <= SDLK_z
                                     ? ControlForLetter(static_cast<char>('a' + (keysym.sym - SDLK_a)))
                                     : std::nullopt;
            if (control && (!event.key.repeat || ControlRepeats(*control))) {
                if (control == Control::GoTo) prompt_.Open();
                else controls_.push_back(ControlAt{*control});
            }
            ShowTitle();
            return ScreenEvent::None;
        }
        const auto key = TranslateKey(keysym);
        if (!key) return ScreenEvent::None;
        std::optional<std::uint64_t> go;
        if (prompt_.Take(*key, &go)) {
            if (go) controls_.push_back(ControlAt{Control::GoTo, *go});
            ShowTitle();
            return ScreenEvent::None;
        }
        keys->push_back(*key);
        return ScreenEvent::None;
    }

    void ToggleInspector()
    {
        if (inspectorWindow_) {
            inspectorWindow_.reset();
            return;
        }
        std::string error;
        inspectorWindow_ = OpenInspectorWindow(window_, &error);
        if (!inspectorWindow_) {
            note_ = error.rfind("quenz: ", 0) == 0 ? error.substr(7) : error;
            ShowTitle();
            return;
        }
        SDL_RaiseWindow(window_);
    }

    // The state on show, or the number being typed after Ctrl+G, in the title bar.
    // Playing, the frame number alone would change it 70 times a second: it follows
    // four times a second, and every other change at once.
    void ShowTitle()
    {
        // Asked at every frame: the title is made only when it may be shown.
        ViewState same = titled_;
        same.frame = state_.frame;
        const auto now = std::chrono::steady_clock::now();
        if (!prompt_.IsOpen() && !titledPrompt_ && same == state_ && !state_.paused && !state_.seeking &&
            now - titledAt_ < kTitleEvery)
            return;
        const std::string title = "quenz - " + (prompt_.IsOpen() ? prompt_.Line() : DescribeState(state_, " - ")) +
                                  (note_.empty() ? "" : " - " + note_);
        if (title == title_) return;
        SDL_SetWindowTitle(window_, title.c_str());
        title_ = title;
        titled_ = state_;
        titledPrompt_ = prompt_.IsOpen();
        titledAt_ = now;
    }

    void ToggleFullscreen()
    {
        fullscreen_ = !fullscreen_;
        SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        layoutValid_ = false;
    }

    // The largest 4:3 area centred in the surface, and its scaler.
    // True when the layout was made afresh and the whole surface must be drawn.
    bool Layout(SDL_Surface* surface, const pc::FrameImage& image)
    {
        if (layoutValid_ && surface == surface_ && surface->w == surfaceW_ && surface->h == surfaceH_ &&
            image.width == sourceW_ && image.height == sourceH_)
            return false;
        layoutValid_ = true;
        surface_ = surface;
        surfaceW_ = surface->w;
        surfaceH_ = surface->h;
        sourceW_ = image.width;
        sourceH_ = image.height;
        const Area area = FourByThreeArea(surfaceW_, surfaceH_);
        areaX_ = area.x;
        areaY_ = area.y;
        areaW_ = area.width;
        areaH_ = area.height;
        scaler_.Resize(sourceW_, sourceH_, areaW_, areaH_);
        dirty_.assign(static_cast<std::size_t>(std::max(areaH_, 0)), Span{});
        const SDL_PixelFormat* f = surface->format;
        direct_ = f->Rmask == 0x00FF0000 && f->Gmask == 0x0000FF00 && f->Bmask == 0x000000FF;
        rShift_ = f->Rshift;
        gShift_ = f->Gshift;
        bShift_ = f->Bshift;
        alpha_ = f->Amask;
        return true;
    }

    // Black everywhere, bars included, before a frame is drawn afresh. The surface is
    // locked here, so by hand rather than with SDL_FillRect.
    void Clear(SDL_Surface* surface)
    {
        auto* base = static_cast<std::uint8_t*>(surface->pixels);
        for (int y = 0; y < surface->h; ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * surface->pitch),
                        surface->w, alpha_);
    }

    std::uint32_t Convert(std::uint32_t rgb) const
    {
        return ((rgb >> 16) & 0xFF) << rShift_ | ((rgb >> 8) & 0xFF) << gShift_ | (rgb & 0xFF) << bShift_ | alpha_;
    }

    SDL_Window* window_;
    bool fullscreen_;
    std::unique_ptr<XShmPixels> xshm_;  // under X; else SDL's window surface
    std::unique_ptr<InspectorWindow> inspectorWindow_;  // --inspect, or Ctrl+I; null when closed
    std::vector<ControlAt> controls_;
    GoToPrompt prompt_;
    ViewState state_;
    std::string note_;             // the window's own word: the inspector could not open
    std::string title_ = "quenz";
    ViewState titled_;             // the state the title shows
    bool titledPrompt_ = false;
    std::chrono::steady_clock::time_point titledAt_{};
    WallClockPacer pacer_;
    bool layoutValid_ = false;
    SDL_Surface* surface_ = nullptr;
    int surfaceW_ = 0;
    int surfaceH_ = 0;
    int sourceW_ = 0;
    int sourceH_ = 0;
    int areaX_ = 0;
    int areaY_ = 0;
    int areaW_ = 0;
    int areaH_ = 0;
    Scaler scaler_;          // keeps the shown image scaled to the area's width
    std::vector<Span> dirty_;  // per output row: the columns to blend again
    std::vector<std::uint32_t> shown_;  // the source image the surface shows
    bool exposed_ = false;              // the whole surface goes to the display next time
    bool direct_ = true;
    int rShift_ = 16;
    int gShift_ = 8;
    int bShift_ = 0;
    std::uint32_t alpha_ = 0;
};

// SDL's drivers that show nothing; they are used only when SDL_VIDEODRIVER names them.
bool ShowsNothing(const char* driver)
{
    for (const char* name : {"offscreen", "dummy", "evdev"})
        if (SDL_strcasecmp(driver, name) == 0) return true;
    return false;
}

// The drivers SDL may pick from when the user named none: those that show a window,
// and Wayland only where it can be found (libwayland prints an error of its own when
// there is no XDG_RUNTIME_DIR to look in).
std::string DriversToTry()
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool waylandReachable = (runtimeDir && *runtimeDir) || (wayland && wayland[0] == '/');
    std::string list;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (!driver || ShowsNothing(driver)) continue;
        if (SDL_strcasecmp(driver, "wayland") == 0 && !waylandReachable) continue;
        if (!list.empty()) list += ',';
        list += driver;
    }
    return list;
}

// SDL's video. Under X, SDL opens an input method, whose compose table (the locale's,
// thousands of lines) Xlib parses as it opens: about a quarter of the window's start.
// Nothing here composes text (keys are read as keys; the inspector's entries take
// digits), so it reads an empty table, and the environment is as it was afterwards.
bool InitVideo()
{
    const char* given = std::getenv("XCOMPOSEFILE");
    const std::optional<std::string> compose = given ? std::optional<std::string>(given) : std::nullopt;
    setenv("XCOMPOSEFILE", "/dev/null", 1);
    const bool up = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (compose) setenv("XCOMPOSEFILE", compose->c_str(), 1);
    else unsetenv("XCOMPOSEFILE");
    return up;
}

}  // namespace

std::unique_ptr<Screen> OpenWindow(const Options& options, std::string* error)
{
    const std::string noDisplay = "quenz: no display available (try --headless)";
    // Without a GPU the window surface is cheapest when SDL does not route it through a
    // software OpenGL renderer. Signals stay the host's own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (!chosen || !*chosen) {
        // Left to itself SDL falls back on a driver that shows nothing, and the run
        // would go on in a window nobody can see.
        const std::string drivers = DriversToTry();
        if (drivers.empty()) {
            *error = noDisplay;
            return nullptr;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (!InitVideo()) {
        *error = noDisplay + ": " + SDL_GetError();
        return nullptr;
    }
    const Uint32 flags = SDL_WINDOW_RESIZABLE | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    int scale = options.scale;
    int x = SDL_WINDOWPOS_UNDEFINED;
    int y = SDL_WINDOWPOS_UNDEFINED;
    SDL_Rect screen{0, 0, 0, 0};
    if (options.inspect && !options.fullscreen && SDL_GetDisplayUsableBounds(0, &screen) == 0 && screen.w > 0) {
        // Room for the inspector beside the picture: a smaller window unless --scale
        // said how big, at the screen's left edge.
        const int room = screen.w - std::max(kInspectorWidth, screen.w * (kInspectorShare - 1) / kInspectorShare);
        if (!options.scaleGiven) scale = std::clamp(std::min(room / kBaseWidth, screen.h / kBaseHeight), 1, scale);
        x = screen.x;
        y = screen.y;
    }
    SDL_Window* window = SDL_CreateWindow("quenz", x, y, kBaseWidth * scale, kBaseHeight * scale, flags);
    if (!window) {
        *error = noDisplay + ": " + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    // The icon's pixels are only read: SDL copies them into the window's property.
    if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<unsigned char*>(kWindowIconRgb), kWindowIconSize, kWindowIconSize, 24, 3 * kWindowIconSize,
            SDL_PIXELFORMAT_RGB24)) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || surface->format->BytesPerPixel != 4) {
        *error = std::string("quenz: the window has no 32-bit surface (try --headless)") +
                 (surface ? "" : std::string(": ") + SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_Quit();
        return nullptr;
    }
    std::unique_ptr<InspectorWindow> inspectorWindow;
    if (options.inspect) {
        inspectorWindow = OpenInspectorWindow(window, error);
        if (!inspectorWindow) {
            SDL_DestroyWindow(window);
            SDL_Quit();
            return nullptr;
        }
        SDL_RaiseWindow(window);
    }
    std::unique_ptr<XShmPixels> xshm = XShmPixels::Open(window);
    return std::make_unique<Window>(window, options.fullscreen, std::move(xshm), std::move(inspectorWindow));
}

}  // namespace host

// The module's entry point (host/window/module.h): the one symbol it exports.
extern "C" [[gnu::visibility("default")]] host::Screen* quenz_open_window(const host::Options* options,
                                                                          std::string* error)
{
    return host::OpenWindow(*options, error).release();
}
