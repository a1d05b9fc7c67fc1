#pragma once

#include <memory>

#include "platform/sdl/window_system.h"

namespace velmora::wayland {

// The SDL backend's entry for Wayland (SDL's "wayland" driver): the
// compositor asked first, the program's own wl_shm buffers, the size limits
// a tiling compositor floats the window by, the connection that breaks
// under SDL's quit, and a window nobody sees waited on.
std::unique_ptr<sdl::WindowSystem> MakeWindowSystem();

}  // namespace velmora::wayland
