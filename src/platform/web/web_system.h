#pragma once

#include <memory>

#include "platform/sdl/window_system.h"

namespace velmora::web {

// The SDL backend's entry for the browser (SDL's "emscripten" driver): the
// program's own puts into the page's canvas, and the pace of the page's
// frames.
std::unique_ptr<sdl::WindowSystem> MakeWindowSystem();

}  // namespace velmora::web
