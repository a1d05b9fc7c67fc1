#pragma once

#include <memory>
#include <string>

#include "platform/present.h"

struct SDL_Window;

namespace velmora::wayland {

// Four buffers. sway keeps two of them (the one it shows and the newest),
// and the frames read the socket only when every buffer is held: with
// three that is every frame, with four every other one. Measured against
// each other in 8 interleaved rounds on headless sway, four ran 1.07 times
// as fast as three (the median of each round's ratio) at 26.8 against
// 28.0 us of CPU a frame, with 0.50 reads a frame against 0.98; a fourth
// buffer is brought up across one more frame of changes, which costs the
// canvas less than the reads it saves.
inline constexpr int defaultBuffers = 4;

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
// Once it has: why, in words that fit after "velmora: lost the window: ".
// A protocol error on a request of ours is a refusal; the compositor's own
// failure (waypipe's too, when its link drops) and a socket that closed are
// a connection that broke.
std::string WhyTheConnectionEnded(SDL_Window* window);

// From here on libwayland's own messages (a protocol error, say, which it
// would print before the program says the window is lost) go not to
// standard error but to the program, which puts the last of them in its
// own line where it tells of a refused request. Before SDL starts.
void TakeTheLibrarysMessages();

}  // namespace velmora::wayland
