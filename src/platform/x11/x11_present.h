#pragma once

#include <cstdint>
#include <memory>

#include "canvas/frame_ring.h"
#include "canvas/run_canvas.h"

struct SDL_Window;

namespace velmora::x11 {

// How frames reach an X11 window when the program presents them itself.
enum class PresentPath {
    sharedMemory,  // a ring of images the server reads straight from our memory
    pixmap,        // a picture kept in the server, which the window is copied from
};

// Presents the canvas's frames on SDL's X11 window through a connection of
// its own, every frame one request that draws: with the server's shared
// memory, one put of a ring image clipped to what changed; without it, the
// changed rectangles go into a pixmap and one copy, clipped the same way,
// puts them on the window. Nothing waits for the server's answer unless
// every image of the ring is still being read.
class Present {
public:
    // Opens the way to `window`, or nullptr when the window is not on X11 or
    // its visual is not one we write (TrueColor, 16 or 32 bits a pixel): SDL's
    // own present stays then. `allowSharedMemory` false takes the pixmap
    // path even where shared memory would work.
    static std::unique_ptr<Present> Open(SDL_Window* window, bool allowSharedMemory = true);
    virtual ~Present() = default;

    // How many images the canvas must be made for.
    virtual int Images() const = 0;
    // Makes the images the canvas's targets; the next Show writes them whole.
    virtual void Attach(RunCanvas& canvas) = 0;
    // Hands the canvas's picture to the server; `whole` after an expose.
    // False when the server could not be given it.
    virtual bool Show(bool whole) = 0;
    virtual PresentPath Path() const = 0;
    // How often a frame waited for the server, for the benchmarks.
    virtual std::int64_t RoundTrips() const = 0;
};

}  // namespace velmora::x11
