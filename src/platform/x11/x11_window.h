#pragma once

#include <memory>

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

// SDL's connection to the window's server, or nullptr when it has none.
_XDisplay* DisplayOf(SDL_Window* window);

// True when `display` holds nothing for SDL to read: no event already read,
// nothing waiting on the socket. False whenever that is not known.
bool NothingToRead(_XDisplay* display);

// The bits per pixel of the window's visual, or 0 when unknown.
int VisualDepth(SDL_Window* window);

// Whether another program destroyed the window, as SDL's own connection
// hears it: such an error shows up on the next request that names the
// window, at whatever depth of SDL that is, and would end the process in
// Xlib's handler. The watch notes it instead, and lets every error after it
// pass unseen (whatever else still names the window fails the same way);
// SDL's other errors go on to SDL.
class WindowWatch {
public:
    WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;
    ~WindowWatch();

    // Watches `window`'s connection; nothing when it is not on X11.
    void Start(SDL_Window* window);
    // After the window is destroyed and before SDL closes its connection:
    // the errors still on their way arrive while the watch is there, then
    // the connection's own handling goes back.
    void Stop();
    bool WindowGone() const;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace velmora::x11
