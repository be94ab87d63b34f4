/* A bare SDL2 presenter, the floor a window front end is measured against: every
 * frame it makes a new 320x200 picture of palette indices (a moving pattern through a
 * rotating 256-colour palette, as a VGA frame is), scales all of it by nearest
 * neighbour into the window surface of 320*SCALE x 240*SCALE (the picture's 4:3),
 * shows the whole surface, reads the events and sleeps until the next 70.086 Hz frame.
 *
 *   cc -O2 bench/present.c -o present $(sdl2-config --cflags --libs)
 *   ./present [FRAMES=700] [SCALE=3]
 */
#include <SDL.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kWidth = 320, kHeight = 200, kMaxScale = 8 };
static const double kFrameHz = 70.086;

static uint8_t indices[kHeight][kWidth];
static uint32_t palette[256];
static int sourceColumn[kWidth * kMaxScale];

/* The next picture: diagonal bands that move by one pixel a frame. */
static void Draw(int frame)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) indices[y][x] = (uint8_t)(x + y + frame);
}

/* Colours that turn a step a frame, in the surface's own pixel format. */
static void Rotate(const SDL_PixelFormat* format, int frame)
{
    for (int i = 0; i < 256; ++i) {
        const int c = (i + frame) & 0xFF;
        palette[i] = SDL_MapRGB(format, (Uint8)c, (Uint8)(255 - c), (Uint8)(c * 3));
    }
}

static void Present(SDL_Surface* surface)
{
    for (int y = 0; y < surface->h; ++y) {
        const uint8_t* in = indices[y * kHeight / surface->h];
        uint32_t* out = (uint32_t*)((uint8_t*)surface->pixels + (ptrdiff_t)y * surface->pitch);
        for (int x = 0; x < surface->w; ++x) out[x] = palette[in[sourceColumn[x]]];
    }
}

static void AddNanoseconds(struct timespec* t, long long ns)
{
    ns += t->tv_nsec;
    t->tv_sec += (time_t)(ns / 1000000000LL);
    t->tv_nsec = (long)(ns % 1000000000LL);
}

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 700;
    const int scale = argc > 2 ? atoi(argv[2]) : 3;
    if (frames < 1 || scale < 1 || scale > kMaxScale) {
        fprintf(stderr, "usage: present [FRAMES] [SCALE 1-%d]\n", kMaxScale);
        return 2;
    }
    /* The window surface without a software OpenGL renderer behind it, as quenz's. */
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "present: %s\n", SDL_GetError());
        return 2;
    }
    SDL_Window* window = SDL_CreateWindow("present", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320 * scale,
                                          240 * scale, 0);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : NULL;
    if (!surface || surface->format->BytesPerPixel != 4 || surface->w > kWidth * kMaxScale) {
        fprintf(stderr, "present: %s\n", surface ? "no 32-bit window surface of that size" : SDL_GetError());
        SDL_Quit();
        return 2;
    }
    for (int x = 0; x < surface->w; ++x) sourceColumn[x] = x * kWidth / surface->w;

    const long long period = (long long)(1e9 / kFrameHz);
    struct timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (int frame = 0; frame < frames; ++frame) {
        Draw(frame);
        Rotate(surface->format, frame);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        Present(surface);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(window);
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) frame = frames;
        }
        AddNanoseconds(&due, period);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
