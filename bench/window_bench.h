#pragma once

#include <string>

namespace velmora::bench {

// What a measuring child process is asked to do; the parent has already put
// DISPLAY and SDL's framebuffer choice in its environment.
inline constexpr const char* frameLoopChild = "frame-loop";
inline constexpr const char* presentOnlyChild = "present-only";
inline constexpr const char* allocationsChild = "allocations";

// The child writes its findings here, one "key value" line each.
inline constexpr int childResultFd = 3;

// Runs one windowed measurement in this process and writes what it found to
// childResultFd. Returns the process exit code.
int RunWindowChild(const std::string& what);

}  // namespace velmora::bench
