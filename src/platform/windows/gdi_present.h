#pragma once

#include <memory>

#include "platform/present.h"

struct SDL_Window;

namespace velmora::windows {

// The program's own way to a Windows window: the canvas writes into a
// device-independent bitmap of the window's inner size, and each frame
// reaches the window in one BitBlt, clipped to the bands that changed. The
// compositor of a Windows desktop takes the window's picture on its own
// clock; with one copy a frame it never takes one half copied.
//
// Under Wine the window's picture is memory the X server reads after the
// program has moved on. Before a frame is written, the present waits for
// the server to have read the last one, so that no picture mixes two frames.
//
// Opens on `window`, or gives nullptr when the window is not a Windows one
// or the bitmap cannot be made: SDL's window surface is the way then. While
// it is open nothing may ask SDL for the window surface: SDL's framebuffer
// would draw through the same device context.
std::unique_ptr<Present> OpenGdiPresent(SDL_Window* window);

}  // namespace velmora::windows
