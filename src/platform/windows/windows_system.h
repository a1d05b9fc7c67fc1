#pragma once

#include <memory>

#include "platform/sdl/window_system.h"

namespace velmora::windows {

// The SDL backend's entry for Windows (SDL's "windows" driver): the window's
// frame with a close box only, and the program's own bitmap.
std::unique_ptr<sdl::WindowSystem> MakeWindowSystem();

}  // namespace velmora::windows
