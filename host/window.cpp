// The SDL2 window. Frames go into the window surface without a renderer: without a GPU
// that is the cheapest path, and the scaling is one pass over the surface per frame with
// a precomputed column table, each output row that repeats a source row copied from the
// row above. Events are read once per display frame; the keys are pushed into the BIOS
// buffer there, at the frame boundary.
#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "host/keys.h"
#include "pc/bios.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr int kBaseWidth = 320;   // the window is a multiple of 320x240: 4:3
constexpr int kBaseHeight = 240;
constexpr std::uint16_t kKeyShiftTab = 0x0F00;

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
    Window(SDL_Window* window, bool fullscreen) : window_(window), fullscreen_(fullscreen) {}
    ~Window() override
    {
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void Show(const pc::FrameImage& image) override
    {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface || surface->format->BytesPerPixel != 4 || image.width <= 0 || image.height <= 0 ||
            image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
            return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        Layout(surface, image);
        ClearBars(surface);
        auto* base = static_cast<std::uint8_t*>(surface->pixels);
        std::uint32_t* previous = nullptr;
        int lastRow = -1;
        for (int y = 0; y < areaH_; ++y) {
            auto* out = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(areaY_ + y) * surface->pitch) +
                        areaX_;
            const int row = rows_[static_cast<std::size_t>(y)];
            if (row == lastRow) {
                std::memcpy(out, previous, static_cast<std::size_t>(areaW_) * sizeof *out);
            } else {
                const std::uint32_t* in = image.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width);
                const int* column = columns_.data();
                if (direct_) {
                    for (int x = 0; x < areaW_; ++x) out[x] = in[column[x]];
                } else {
                    for (int x = 0; x < areaW_; ++x) out[x] = Convert(in[column[x]]);
                }
                lastRow = row;
            }
            previous = out;
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(window_);
    }

    ScreenEvent Poll(pc::Machine& machine) override
    {
        ScreenEvent result = ScreenEvent::None;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
                if (result == ScreenEvent::None) result = ScreenEvent::Close;
                continue;
            }
            if (event.type != SDL_KEYDOWN) continue;
            const SDL_Keysym& keysym = event.key.keysym;
            if ((keysym.sym == SDLK_RETURN || keysym.sym == SDLK_KP_ENTER) && (keysym.mod & KMOD_ALT)) {
                if (!event.key.repeat) ToggleFullscreen();
                continue;
            }
            if (keysym.sym == SDLK_c && (keysym.mod & KMOD_CTRL)) {
                result = ScreenEvent::Interrupt;
                continue;
            }
            if (const auto key = TranslateKey(keysym)) machine.PushKey(*key);
        }
        return result;
    }

private:
    void ToggleFullscreen()
    {
        fullscreen_ = !fullscreen_;
        SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        layoutValid_ = false;
    }

    // The largest 4:3 area centred in the surface, and its scaling tables.
    void Layout(SDL_Surface* surface, const pc::FrameImage& image)
    {
        if (layoutValid_ && surface == surface_ && surface->w == surfaceW_ && surface->h == surfaceH_ &&
            image.width == sourceW_ && image.height == sourceH_)
            return;
        layoutValid_ = true;
        surface_ = surface;
        surfaceW_ = surface->w;
        surfaceH_ = surface->h;
        sourceW_ = image.width;
        sourceH_ = image.height;
        if (static_cast<long>(surfaceW_) * 3 > static_cast<long>(surfaceH_) * 4) {
            areaH_ = surfaceH_;
            areaW_ = surfaceH_ * 4 / 3;
        } else {
            areaW_ = surfaceW_;
            areaH_ = surfaceW_ * 3 / 4;
        }
        areaX_ = (surfaceW_ - areaW_) / 2;
        areaY_ = (surfaceH_ - areaH_) / 2;
        columns_.resize(static_cast<std::size_t>(areaW_));
        rows_.resize(static_cast<std::size_t>(areaH_));
        for (int x = 0; x < areaW_; ++x) columns_[static_cast<std::size_t>(x)] = x * sourceW_ / areaW_;
        for (int y = 0; y < areaH_; ++y) rows_[static_cast<std::size_t>(y)] = y * sourceH_ / areaH_;
        const SDL_PixelFormat* f = surface->format;
        direct_ = f->Rmask == 0x00FF0000 && f->Gmask == 0x0000FF00 && f->Bmask == 0x000000FF;
        rShift_ = f->Rshift;
        gShift_ = f->Gshift;
        bShift_ = f->Bshift;
        alpha_ = f->Amask;
    }

    void ClearBars(SDL_Surface* surface)
    {
        if (areaW_ == surfaceW_ && areaH_ == surfaceH_) return;
        SDL_Rect bars[2];
        if (areaW_ < surfaceW_) {
            bars[0] = {0, 0, areaX_, surfaceH_};
            bars[1] = {areaX_ + areaW_, 0, surfaceW_ - areaX_ - areaW_, surfaceH_};
        } else {
            bars[0] = {0, 0, surfaceW_, areaY_};
            bars[1] = {0, areaY_ + areaH_, surfaceW_, surfaceH_ - areaY_ - areaH_};
        }
        // The surface is locked here, so fill by hand rather than with SDL_FillRect.
        auto* base = static_cast<std::uint8_t*>(surface->pixels);
        for (const SDL_Rect& r : bars)
            for (int y = r.y; y < r.y + r.h; ++y)
                std::fill_n(reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * surface->pitch) + r.x,
                            r.w, alpha_);
    }

    std::uint32_t Convert(std::uint32_t rgb) const
    {
        return ((rgb >> 16) & 0xFF) << rShift_ | ((rgb >> 8) & 0xFF) << gShift_ | (rgb & 0xFF) << bShift_ | alpha_;
    }

    SDL_Window* window_;
    bool fullscreen_;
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
    std::vector<int> columns_;
    std::vector<int> rows_;
    bool direct_ = true;
    int rShift_ = 16;
    int gShift_ = 8;
    int bShift_ = 0;
    std::uint32_t alpha_ = 0;
};

}  // namespace

std::unique_ptr<Screen> OpenWindow(const Options& options, std::string* error)
{
    // Without a GPU the window surface is cheapest when SDL does not route it through a
    // software OpenGL renderer. Signals stay the host's own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        *error = std::string("quenz: no display available (try --headless): ") + SDL_GetError();
        return nullptr;
    }
    const Uint32 flags = SDL_WINDOW_RESIZABLE | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_Window* window = SDL_CreateWindow("quenz", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          kBaseWidth * options.scale, kBaseHeight * options.scale, flags);
    if (!window) {
        *error = std::string("quenz: no display available (try --headless): ") + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || surface->format->BytesPerPixel != 4) {
        *error = std::string("quenz: the window has no 32-bit surface (try --headless)") +
                 (surface ? "" : std::string(": ") + SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_Quit();
        return nullptr;
    }
    return std::make_unique<Window>(window, options.fullscreen);
}

}  // namespace host
