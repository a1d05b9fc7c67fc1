#pragma once

// SDL's own connection to the X server its window is on, as the program's
// X11 code looks at it from outside SDL.

struct SDL_Window;
struct _XDisplay;

namespace velmora::x11 {

// SDL's connection to the window's server and the window there; a null
// display (and window 0) when the window is not on X11.
struct SdlX11Window {
    _XDisplay* display = nullptr;
    unsigned long window = 0;  // an X window ID
};
SdlX11Window X11WindowOf(SDL_Window* window);

// SDL's connection to the window's server, or nullptr when it has none.
inline _XDisplay* DisplayOf(SDL_Window* window) { return X11WindowOf(window).display; }

// True when `display` holds nothing for SDL to read: no event already read,
// nothing waiting on the socket. False whenever that is not known.
bool NothingToRead(_XDisplay* display);
// Says that `display`, SDL's connection, was read through XCB, for an
// answer to a request sent through XCB: any events read with it wait in
// XCB's queue, where Xlib has not looked yet, so NothingToRead says false
// once, and SDL reads them.
void NoteReadThroughXcb(_XDisplay* display);

}  // namespace velmora::x11
