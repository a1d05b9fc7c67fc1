#pragma once

// What the SDL backend does only when its window lives on an X server. Every
// function is safe to call whatever video driver SDL runs: it does nothing
// (or answers "no") when that is not X11, or when SDL was built without it.

struct SDL_Window;
struct _XDisplay;

namespace velmora::x11 {

// Asks the window manager for a title bar with a menu and a close box, a
// border that does not resize, and no minimise or maximise box.
void RequestDialogDecorations(SDL_Window* window);

// Once SDL's video driver has started: from here on, a broken connection to
// the server ends the process with one line.
void WatchTheConnection();

// Errors that say `window` was destroyed by another client are recorded from
// here on, instead of ending the process. Call again whenever SDL may have
// replaced the native window.
void WatchTheWindow(SDL_Window* window);

// After the window is destroyed and before SDL closes the display: errors
// still on their way arrive while ours is the handler, then the handler
// found when the connection was watched goes back, so that SDL can be
// started again in the same process.
void SettleErrors();

// A connection the program opened itself to present on the window: its
// errors are kept for TakeOwnConnectionError instead of reaching SDL, and one
// that names the watched window as gone counts as its destruction.
void WatchOwnConnection(_XDisplay* display);
void StopWatchingOwnConnection(_XDisplay* display);
// The code of the first error on that connection since the last call, or 0.
int TakeOwnConnectionError();

// True when the watched window's connection holds nothing for SDL to read:
// no event already read, nothing waiting on the socket. False whenever that
// is not known (not X11, no window watched).
bool NothingToRead();

// Whether another client destroyed the watched window.
bool WindowDestroyed();

// The bits per pixel of the window's visual, or 0 when unknown.
int VisualDepth(SDL_Window* window);

}  // namespace velmora::x11
