#pragma once

#include <memory>

#include "platform/present.h"

struct SDL_Window;

namespace velmora::web {

// The program's own way to the page's canvas. The canvas writes its frames
// into SDL's window surface, whose bytes are the canvas's own image data
// (red, green, blue, opacity); a frame puts only the rectangles that changed
// into the canvas, straight from the module's memory, each copied once. SDL
// would copy and convert the whole surface at every present.
//
// Opens on `window`, or gives nullptr, having printed nothing, when SDL
// gives the window no surface or one laid out otherwise: SDL's own present
// of its surface takes over then.
std::unique_ptr<Present> OpenCanvasPresent(SDL_Window* window);

}  // namespace velmora::web
