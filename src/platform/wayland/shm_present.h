#pragma once

#include <memory>

#include "platform/present.h"

struct SDL_Window;

namespace velmora::wayland {

// Three buffers. Measured against each other in one interleaved run on
// headless sway (`make bench BENCH_ARGS=--ceiling-sweep=wayland-program`):
// three gave the best frame rate and found every buffer held in fewer than
// 2 frames in 100; four to six were a few per cent slower, as each buffer
// is brought up across more frames of changes. A client with nothing to
// draw gains from a fourth (the ceiling loop does), this one does not.
inline constexpr int defaultBuffers = 3;

// The program's own way to a window on a Wayland compositor. Its frames go
// into a few buffers of shared memory (a wl_shm pool in a memfd), one of
// which is attached to SDL's surface and committed each frame with damage
// for what changed; a buffer is written again only once the compositor has
// released it. SDL never gets a window surface of its own on this way, so
// nothing but these buffers is ever attached to the window.
//
// Frames are not paced by the compositor: every frame is committed and
// flushed as soon as it is drawn, and the compositor shows the newest at its
// own refresh. One frame callback at a time is outstanding all the same,
// only to learn whether anybody sees the window (see FrameWatch); while
// nobody does, WaitWhileUnseen waits instead of frames being drawn.
//
// Opens on `window` with `buffers` buffers (1 to FrameRing::maxImages), or
// gives nullptr, having printed nothing, when the window is not on Wayland
// or any step of the set-up fails.
std::unique_ptr<Present> OpenShmPresent(SDL_Window* window, int buffers = defaultBuffers);

// Whether the window's connection to its compositor has broken; false when
// the window is not on Wayland.
bool ConnectionBroken(SDL_Window* window);

}  // namespace velmora::wayland
