#pragma once

#include <memory>
#include <optional>

// What the SDL backend does only when its window lives on an X server. Built
// only where SDL has its X11 driver; every function is safe to call whatever
// video driver SDL runs, and does nothing (or answers "no") when the window
// is not on X11.

struct SDL_Window;
struct _XDisplay;
union SDL_Event;

namespace velmora::x11 {

// Asks the window manager for a title bar with a menu and a close box, a
// border that does not resize, and no minimise or maximise box.
void RequestDialogDecorations(SDL_Window* window);

// What the window is to the server besides what SDL makes of it: before it
// is first shown, and again whenever SDL may have made it anew.
// - A black background, which the server paints wherever the picture does
//   not reach: a window forced larger than the picture (the program asks
//   for a fixed size, but a window manager, or a program with none, may
//   resize it anyway) is black beyond it, not whatever the screen held.
//   The picture stays at the top left.
// - WM_CLASS with `className` for its class part, where SDL puts the
//   instance name in both. Only while the instance name is still
//   `instance`: a name the user gave SDL stays as SDL sets it.
// - An icon name, the title (WM_ICON_NAME and _NET_WM_ICON_NAME), which
//   task bars show for a minimised window.
// Nothing here waits for the server.
void SetUpTheWindow(SDL_Window* window, const char* instance, const char* className);

// Whether other windows cover the whole window, as the server tells SDL's
// own connection (VisibilityNotify). SDL asks for no such events; once the
// server has said which events SDL asked for, the watch asks for these as
// well, on SDL's connection and the window, and SDL hands them on only as
// window-system events (SDL_SYSWMEVENT), which the program must switch on.
// A window under a compositing manager is never covered, as far as the
// server says: the manager draws the screen from the windows' own pixels.
class CoverWatch {
public:
    // Watches `window` from now on, as not covered; nothing when it is not
    // on X11. Asks which events SDL asked for, without waiting.
    void Start(SDL_Window* window);
    // Called every frame: once the server has answered Start's question,
    // asks for the window's visibility too. Looks only every few frames.
    void Look() {
        if (pending_ != 0 && ++framesSinceLook_ >= lookEvery) {
            Answered();
        }
    }
    // What `e` says about the window's cover, when it is the server's word
    // on its visibility: covered whole, or at least partly seen.
    std::optional<bool> CoveredIn(const SDL_Event& e) const;

private:
    static constexpr int lookEvery = 16;  // frames

    void Answered();

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned int pending_ = 0;  // the question on its way, by sequence number
    int framesSinceLook_ = 0;
};

// Once SDL's video driver has started: from here on, a broken connection to
// the server ends the process with one line.
void WatchTheConnection();

// The bits per pixel of the window's visual, or 0 when unknown.
int VisualDepth(SDL_Window* window);

// Whether another program destroyed the window, as SDL's own connection
// hears it: such an error shows up on the next request that names the
// window, at whatever depth of SDL that is, and would end the process in
// SDL's error handler. The watch's handler, in front of SDL's, notes it
// instead, and lets every error after it pass unseen (whatever else still
// names the window fails the same way); SDL's other errors go on to SDL.
// (Around a few calls SDL puts in a handler of its own for a moment, which
// hears them then; the presents' own connection hears it too.)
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

    struct Watch;  // what the error handler reads

private:
    std::unique_ptr<Watch> watch_;
};

}  // namespace velmora::x11
