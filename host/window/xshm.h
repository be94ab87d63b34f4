// Under X, the window's pixels in a shared-memory image of its own: SDL's window
// surface waits for the server after every update (XSync), where this puts the changed
// rectangle and goes on, and waits only if the next frame is ready before the server
// has read the image (its completion event, or any later reply, says so).
#pragma once

#include <SDL.h>

#include <memory>

namespace host {

class XShmPixels {
public:
    // Null where the window is not on a local X server with MIT-SHM and a 24-bit
    // true-colour visual (Wayland, a remote display): SDL's surface then.
    static std::unique_ptr<XShmPixels> Open(SDL_Window* window);
    virtual ~XShmPixels() = default;
    // The image at the window's size now (made afresh when the size changed), once the
    // server has read the last put; null when none can be made.
    virtual SDL_Surface* Begin() = 0;
    // Sends `rect` of the image to the window.
    virtual void Put(const SDL_Rect& rect) = 0;
};

}  // namespace host
