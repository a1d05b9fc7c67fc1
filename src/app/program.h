#pragma once

#include <ostream>
#include <span>

#include "app/frame_rate.h"
#include "platform/platform.h"

namespace velmora {

// The whole program behind main(): reads the command line (`arguments`
// without the program's name) and either answers on `out` or `errors`
// without touching the window system, or runs the animation on `platform`,
// with `clock` timing the frame rate when --fps asks for it. Returns the
// process exit code: 0 done, 1 no window or nowhere to write, 2 bad usage.
int RunProgram(std::span<const char* const> arguments, Platform& platform, Clock& clock, std::ostream& out,
               std::ostream& errors);

}  // namespace velmora
