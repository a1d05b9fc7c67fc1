#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/run_canvas.h"

namespace velmora::bench {

// What a measuring child process is asked to do; the parent has already put
// DISPLAY and SDL's framebuffer choice in its environment. The frame loop
// takes a variant after '=': the program as it is, or its canvas set to
// another way of presenting.
inline constexpr const char* frameLoopChild = "frame-loop";
inline constexpr const char* presentOnlyChild = "present-only";
inline constexpr const char* allocationsChild = "allocations";
// On Wayland: the program's frame loop with "=N" buffers of its own
// present (0: SDL's window surface), SDL's window-surface present-only
// loop, and a plain wl_shm loop of a moving 40 x 40 box in 3 buffers.
inline constexpr const char* waylandLoopChild = "wayland-frame-loop";
inline constexpr const char* waylandSdlPresentChild = "wayland-sdl-present-only";
inline constexpr const char* waylandShmLoopChild = "wayland-shm-loop";
inline constexpr int shmLoopBuffers = 3;
inline constexpr int shmLoopBox = 40;

// How the canvas of a measured frame loop presents. `shape` empty, or
// `bands` 0: the program's own choice.
struct LoopVariant {
    const char* key;
    const char* words;
    Refresh refresh;
    std::optional<RectShape> shape;
    std::int32_t bands = 0;
    // Whether this is the way the program presents anyway.
    bool IsTheProgramsOwn() const;
};
inline constexpr LoopVariant programLoop{"program", "the program", Refresh::changes, std::nullopt};
inline constexpr LoopVariant noDifferenceLoop{"no-difference", "every pixel written and presented",
                                              Refresh::everything, std::nullopt};
inline constexpr LoopVariant shapeLoops[] = {
    {"bounding", "one bounding rectangle", Refresh::changes, RectShape::bounding},
    {"bands4", "a rectangle per band of 120 rows", Refresh::changes, RectShape::bands, 4},
    {"bands8", "a rectangle per band of 60 rows", Refresh::changes, RectShape::bands, 8},
    {"bands16", "a rectangle per band of 30 rows", Refresh::changes, RectShape::bands, 16},
    {"clusters4", "a few rectangles per band of 120 rows", Refresh::changes, RectShape::clusters, 4},
    {"clusters8", "a few rectangles per band of 60 rows", Refresh::changes, RectShape::clusters, 8},
    {"clusters16", "a few rectangles per band of 30 rows", Refresh::changes, RectShape::clusters, 16},
    {"rows", "a rectangle per changed row", Refresh::changes, RectShape::rows},
    {"runs", "a rectangle per changed run", Refresh::changes, RectShape::runs},
};

std::vector<const LoopVariant*> AllLoopVariants();

// The child writes its findings here, one "key value" line each.
inline constexpr int childResultFd = 3;

// Runs one windowed measurement in this process and writes what it found to
// childResultFd. Returns the process exit code.
int RunWindowChild(const std::string& what);

}  // namespace velmora::bench
