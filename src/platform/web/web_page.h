#pragma once

#include <cstdint>
#include <span>

#include "canvas/run_canvas.h"

struct SDL_Surface;
struct SDL_PixelFormat;

namespace velmora::web {

// The browser's side of the SDL backend. The page shows a picture only when
// the program hands control back to it, and the program never returns from
// its frame loop; so the backend yields to the page about once per display
// refresh, not once per frame, and frames go on being drawn and presented
// as fast as the machine allows in between.

// Before SDL starts: SDL must not yield on its own at every present.
void BeforeStart();

// The bits that make a pixel opaque. SDL's surface for the canvas has no
// alpha channel, but the canvas reads the fourth byte of each pixel as its
// opacity, so every pixel written for it sets that byte.
std::uint32_t OpaqueBits(const SDL_PixelFormat& format);

// Puts the rectangles of the window surface into the page's canvas, as they
// are, before returning. False when the surface cannot be handed over this
// way (a pitch that is not the width); the caller then lets SDL do it.
bool PutRects(const SDL_Surface& surface, std::span<const PresentRect> rects);

// After each frame is shown: counts it.
void FrameShown();

// At each poll, once a frame: about once per display refresh, yields to the
// page so that it can show the canvas and run its events. While the page is
// hidden (a tab in the background) it waits there, and no frames are drawn,
// until the page is shown again.
void Pace();

}  // namespace velmora::web
