#pragma once

#include <memory>

#include "platform/sdl/window_system.h"

namespace velmora::x11 {

// The SDL backend's entry for X11 (SDL's "x11" driver): the display asked
// first, the program's shared-memory images and, where the server cannot
// read the program's memory, its pixmap; the window's decorations, names and
// background, the watch for another program destroying it, and whether
// other windows cover it.
std::unique_ptr<sdl::WindowSystem> MakeWindowSystem();

}  // namespace velmora::x11
