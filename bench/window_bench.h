#pragma once

#include <string>

#include "platform/run_canvas.h"

namespace velmora::bench {

// What a measuring child process is asked to do; the parent has already put
// DISPLAY (and, for SDL's own present, SDL_FRAMEBUFFER_ACCELERATION) in its
// environment.
inline constexpr const char* programLoopChild = "frame-loop";         // the program as it is
inline constexpr const char* noDifferenceChild = "no-difference";     // every pixel written and presented
inline constexpr const char* presentOnlyChild = "present-only";       // an unchanged full frame again and again
inline constexpr const char* roundTripChild = "round-trip";           // a 1 x 1 put, then waiting for the server
inline constexpr const char* allocationsChild = "allocations";

// The child writes its findings here, one "key value" line each.
inline constexpr int childResultFd = 3;

// Runs one windowed measurement in this process and writes what it found to
// childResultFd. Returns the process exit code.
int RunWindowChild(const std::string& what);

}  // namespace velmora::bench
