#include "host/window/xshm.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace host {

namespace {

bool attachFailed = false;
int OnAttachError(Display*, XErrorEvent*)
{
    attachFailed = true;
    return 0;
}

// A display on this machine: shared memory is only shared with a local server.
bool IsLocal(const char* name)
{
    return name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

class Pixels final : public XShmPixels {
public:
    Pixels(SDL_Window* sdlWindow, Display* display, ::Window window, Visual* visual, int depth)
        : sdlWindow_(sdlWindow), display_(display), window_(window), visual_(visual), depth_(depth),
          gc_(XCreateGC(display, window, 0, nullptr))
    {
    }
    ~Pixels() override
    {
        Release();
        XFreeGC(display_, gc_);
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;

    SDL_Surface* Begin() override
    {
        WaitForServer();
        return Make() ? surface_ : nullptr;
    }

    void Put(const SDL_Rect& rect) override
    {
        if (!image_) return;
        putSerial_ = NextRequest(display_);
        XShmPutImage(display_, window_, gc_, image_, rect.x, rect.y, rect.x, rect.y, static_cast<unsigned>(rect.w),
                     static_cast<unsigned>(rect.h), True);
        XFlush(display_);
        putPending_ = true;
    }

    // The image for the window's size now; false when the server refuses it.
    bool Make()
    {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(sdlWindow_, &w, &h);
        if (image_ && w == image_->width && h == image_->height) return true;
        Release();
        if (w <= 0 || h <= 0) return false;
        image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm_,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (!image_ || image_->bits_per_pixel != 32) return Release();
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(h),
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0) return Release();
        void* memory = shmat(shm_.shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            shm_.shmid = -1;
            return Release();
        }
        shm_.shmaddr = image_->data = static_cast<char*>(memory);
        shm_.readOnly = False;
        // A server that cannot attach (one reached another way) answers with an error,
        // which must not end the process.
        XSync(display_, False);
        attachFailed = false;
        XErrorHandler previous = XSetErrorHandler(OnAttachError);
        XShmAttach(display_, &shm_);
        XSync(display_, False);
        XSetErrorHandler(previous);
        attached_ = !attachFailed;
        // Gone once both sides have let go of it.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached_) return Release();
        surface_ = SDL_CreateRGBSurfaceWithFormatFrom(image_->data, w, h, 32, image_->bytes_per_line,
                                                      SDL_PIXELFORMAT_RGB888);
        return surface_ != nullptr || Release();
    }

private:
    // Until the server has read the image put last: it has once it answered a later
    // request or sent the put's completion.
    void WaitForServer()
    {
        if (!putPending_) return;
        putPending_ = false;
        if (LastKnownRequestProcessed(display_) >= putSerial_) return;
        XEventsQueued(display_, QueuedAfterReading);
        if (LastKnownRequestProcessed(display_) >= putSerial_) return;
        XSync(display_, False);
    }

    bool Release()
    {
        WaitForServer();
        if (surface_) SDL_FreeSurface(surface_);
        surface_ = nullptr;
        if (attached_) {
            XShmDetach(display_, &shm_);
            XSync(display_, False);
            attached_ = false;
        }
        if (shm_.shmaddr) shmdt(shm_.shmaddr);
        shm_ = XShmSegmentInfo{};
        if (image_) {
            image_->data = nullptr;  // the segment's, not Xlib's to free
            XDestroyImage(image_);
            image_ = nullptr;
        }
        return false;
    }

    SDL_Window* sdlWindow_;
    Display* display_;
    ::Window window_;
    Visual* visual_;
    int depth_;
    GC gc_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    SDL_Surface* surface_ = nullptr;  // over the segment
    bool attached_ = false;
    bool putPending_ = false;
    unsigned long putSerial_ = 0;
};

}  // namespace

std::unique_ptr<XShmPixels> XShmPixels::Open(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    Display* display = info.info.x11.display;
    const ::Window xwindow = info.info.x11.window;
    if (!IsLocal(DisplayString(display)) || !XShmQueryExtension(display)) return nullptr;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, xwindow, &attributes)) return nullptr;
    const Visual* v = attributes.visual;
    if (attributes.depth != 24 || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF)
        return nullptr;
    auto pixels = std::make_unique<Pixels>(window, display, xwindow, attributes.visual, attributes.depth);
    if (!pixels->Make()) return nullptr;
    return pixels;
}

}  // namespace host
