#pragma once

#include <memory>

#include "platform/present.h"

struct SDL_Window;

namespace velmora::x11 {

// The program's own way to an X11 window when the server cannot read the
// program's memory (a remote display, a server without shared memory): the
// picture is kept in a pixmap on the server. A frame sends the changed
// rectangles into the pixmap, then one copy clipped to them puts the frame
// on the window, so the window never holds half of one.
//
// Opens on `window`, or gives nullptr, having printed nothing, when the
// window is not on X11, its visual is not one the canvas writes, or the
// server reads pixels in the other byte order.
std::unique_ptr<Present> OpenPixmapPresent(SDL_Window* window);

}  // namespace velmora::x11
