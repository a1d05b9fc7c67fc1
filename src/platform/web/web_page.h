#pragma once

namespace velmora::web {

// The browser's side of the SDL backend. The page shows a picture only when
// the program hands control back to it, and the program never returns from
// its frame loop; so the backend yields to the page once for each of the
// browser's frames, not once per frame of its own, just before the
// browser's next frame is due, and frames go on being drawn and presented
// as fast as the machine allows in between. Elsewhere the window system
// shows frames on its own: built for the browser only.

// Before SDL starts: SDL must not yield on its own at every present.
void BeforeStart();

// After each frame is shown: counts it, for the page to read.
void FrameShown();

// At each poll, once a frame: when the browser's next frame is about due,
// yields to the page until the browser has shown that frame, so that every
// frame of the browser shows a new picture, and the page runs its events.
// While the page is hidden (a tab in the background) it waits there, and no
// frames are drawn, until the page is shown again.
void Pace();

}  // namespace velmora::web
