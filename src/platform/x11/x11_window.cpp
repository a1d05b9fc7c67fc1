#include "platform/x11/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace velmora::x11 {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

struct Native {
    Display* display = nullptr;
    Window window = 0;
};

Native NativeOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return {};
    }
    return {info.info.x11.display, info.info.x11.window};
}

// Xlib's handlers are one per process and take no user data.
Display* watchedDisplay = nullptr;
Window watched = 0;
bool destroyed = false;
XErrorHandler previousHandler = nullptr;
Display* ownDisplay = nullptr;
int ownError = 0;

// Xlib calls this when the connection to the server breaks (the server was
// killed or shut down), from inside whichever Xlib call noticed, often deep
// inside SDL. It must not return: Xlib would end the process with its own
// message. Nothing can be released any more (every release talks to the
// dead server), so the process ends on the spot, skipping atexit handlers
// that would reach into Xlib again, and the kernel frees what we held.
[[noreturn]] int ConnectionLost(Display*) {
    static constexpr const char message[] = "velmora: lost the connection to the display\n";
    // write() because this may run inside any Xlib or SDL call: no stream
    // state, no locks, no allocation.
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    static_cast<void>(ignored);
    _exit(1);
}

// A window destroyed by another client shows up as an error on the next
// request that names it, usually the present, at whatever depth of SDL that
// happens. Xlib's default handler would print the request and end the
// process; instead it is noted here, and the frame loop ends soundly. Once
// the window is gone, whatever else still names it (SDL's own clean-up, a
// GL context on it) fails the same way and is expected.
int RecordError(Display* display, XErrorEvent* error) {
    const bool namesOurWindow = watched != 0 && error->resourceid == watched;
    if (namesOurWindow && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        destroyed = true;
    }
    if (display == ownDisplay) {
        if (ownError == 0) {
            ownError = error->error_code;
        }
        return 0;
    }
    if (destroyed) {
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

}  // namespace

void RequestDialogDecorations(SDL_Window* window) {
    const Native native = NativeOf(window);
    if (native.display == nullptr) {
        return;
    }
    constexpr unsigned long hintFunctions = 1ul << 0;
    constexpr unsigned long hintDecorations = 1ul << 1;
    constexpr unsigned long functionMove = 1ul << 2;
    constexpr unsigned long functionClose = 1ul << 5;
    constexpr unsigned long decorationBorder = 1ul << 1;
    constexpr unsigned long decorationTitle = 1ul << 3;
    constexpr unsigned long decorationMenu = 1ul << 4;
    // flags, functions, decorations, input mode, status
    unsigned long hints[5] = {hintFunctions | hintDecorations, functionMove | functionClose,
                              decorationBorder | decorationTitle | decorationMenu, 0, 0};
    const Atom property = XInternAtom(native.display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(native.display, native.window, property, property, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(native.display);
}

void WatchTheConnection() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcmp(driver, "x11") != 0) {
        return;
    }
    // SDL puts in its own handlers when its X11 driver starts, so ours go in
    // afterwards. SDL swaps handlers around some of its own calls and puts
    // back whatever it found, so ours stay.
    XSetIOErrorHandler(ConnectionLost);
    const XErrorHandler found = XSetErrorHandler(RecordError);
    if (found != RecordError) {
        previousHandler = found;
    }
    destroyed = false;
}

void WatchTheWindow(SDL_Window* window) {
    const Native native = NativeOf(window);
    watchedDisplay = native.display;
    watched = native.window;
}

void SettleErrors() {
    if (watchedDisplay == nullptr) {
        return;
    }
    XSync(watchedDisplay, False);
    // Every error about the window is in; SDL's own handler goes back, so
    // that SDL finds what it left when it closes the display.
    if (previousHandler != nullptr) {
        XSetErrorHandler(previousHandler);
        previousHandler = nullptr;
    }
    watchedDisplay = nullptr;
    watched = 0;
}

void WatchOwnConnection(Display* display) {
    ownDisplay = display;
    ownError = 0;
    // The handler is the process's; a connection of our own may come
    // before SDL's driver has put it in (or without it, in a benchmark).
    const XErrorHandler found = XSetErrorHandler(RecordError);
    if (found != RecordError) {
        previousHandler = found;
    }
}

void StopWatchingOwnConnection(Display* display) {
    if (ownDisplay == display) {
        ownDisplay = nullptr;
        ownError = 0;
    }
}

int TakeOwnConnectionError() {
    const int code = ownError;
    ownError = 0;
    return code;
}

bool NothingToRead() {
    if (watchedDisplay == nullptr || XEventsQueued(watchedDisplay, QueuedAlready) != 0) {
        return false;
    }
    pollfd connection{ConnectionNumber(watchedDisplay), POLLIN, 0};
    return poll(&connection, 1, 0) == 0;
}

bool WindowDestroyed() { return destroyed; }

int VisualDepth(SDL_Window* window) {
    const Native native = NativeOf(window);
    XWindowAttributes attributes;
    if (native.display == nullptr || XGetWindowAttributes(native.display, native.window, &attributes) == 0) {
        return 0;
    }
    return attributes.depth;
}

#else

void RequestDialogDecorations(SDL_Window*) {}
void WatchTheConnection() {}
void WatchTheWindow(SDL_Window*) {}
void SettleErrors() {}
void WatchOwnConnection(_XDisplay*) {}
void StopWatchingOwnConnection(_XDisplay*) {}
int TakeOwnConnectionError() { return 0; }
bool NothingToRead() { return false; }
bool WindowDestroyed() { return false; }
int VisualDepth(SDL_Window*) { return 0; }

#endif

}  // namespace velmora::x11
