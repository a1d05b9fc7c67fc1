#pragma once

#include <functional>
#include <memory>

#include "platform/present.h"

struct SDL_Window;

namespace velmora::sdl {

// SDL's own window surface, which SDL presents as it sees fit for the
// driver: a shared-memory image on X11 where it can lay one out, a texture
// elsewhere, a bitmap on Windows. The canvas writes straight into it when it
// stores 32-bit pixels of 8 bits a channel; any other surface (16 bits, 10
// bits a channel) gets a picture of the present's own, which SDL converts
// rectangle by rectangle. SDL may hand out a new surface at any time (a
// resize, a present path it gave up); the next frame then writes the new
// one whole.
//
// Opens on `window`, or gives nullptr, having printed nothing, when SDL
// gives the window no surface (SDL_GetError() then says why).
// `nothingToRead` answers the present's NothingToRead: whether SDL's
// connection to the display holds nothing unread, as the window system
// tells.
std::unique_ptr<Present> OpenSurfacePresent(SDL_Window* window, std::function<bool()> nothingToRead);

}  // namespace velmora::sdl
