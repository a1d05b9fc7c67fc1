#pragma once

#include <string>

#include "canvas/run_canvas.h"

namespace velmora::bench {

// What a measuring child process is asked to do; the parent has already put
// DISPLAY (and, for SDL's own present, SDL_FRAMEBUFFER_ACCELERATION) in its
// environment.
inline constexpr const char* programLoopChild = "frame-loop";         // the program as it is
inline constexpr const char* noDifferenceChild = "no-difference";     // every pixel written and presented
inline constexpr const char* presentOnlyChild = "present-only";       // an unchanged full frame again and again
inline constexpr const char* roundTripChild = "round-trip";           // a 1 x 1 put, then waiting for the server
inline constexpr const char* allocationsChild = "allocations";
// On Wayland: the program's frame loop with "=N" buffers of its own
// present (0: SDL's window surface), SDL's window-surface present-only
// loop, and a plain wl_shm loop of a moving 40 x 40 box in 3 buffers.
inline constexpr const char* waylandLoopChild = "wayland-frame-loop";
inline constexpr const char* waylandSdlPresentChild = "wayland-sdl-present-only";
inline constexpr const char* waylandShmLoopChild = "wayland-shm-loop";
inline constexpr int shmLoopBuffers = 3;
inline constexpr int shmLoopBox = 40;

// The child writes its findings here, one "key value" line each.
inline constexpr int childResultFd = 3;

// Runs one windowed measurement in this process and writes what it found to
// childResultFd. Returns the process exit code.
int RunWindowChild(const std::string& what);

}  // namespace velmora::bench
