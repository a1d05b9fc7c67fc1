#include "platform/x11/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "platform/x11/x11_connection.h"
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

// Xlib calls this when a connection to the server breaks (the server was
// killed or shut down), from inside whichever Xlib call noticed, often deep
// inside SDL. It must not return: Xlib would end the process with its own
// message. Nothing can be released any more (every release talks to the
// dead server), so the process ends on the spot, skipping atexit handlers
// that would reach into Xlib again, and the kernel frees what we held. It
// keeps no state: Xlib has one such handler for the whole process, and it
// serves every connection alike.
[[noreturn]] int ConnectionLost(Display*) {
    static constexpr const char message[] = "velmora: lost the connection to the display\n";
    // write() because this may run inside any Xlib or SDL call: no stream
    // state, no locks, no allocation.
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    static_cast<void>(ignored);
    _exit(1);
}

}  // namespace

struct WindowWatch::Watch {
    ErrorWatch errors;
};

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
    // SDL puts in its own handler when its X11 driver starts, so ours goes
    // in afterwards.
    XSetIOErrorHandler(ConnectionLost);
    // A write to a server that has gone or stopped reading would end the
    // process by SIGPIPE before Xlib could say anything. Ignored, the write
    // fails and the loss comes to ConnectionLost like any other. A handler
    // someone else put in is left alone.
    struct sigaction pipe {};
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
        signal(SIGPIPE, SIG_IGN);
    }
}

Display* DisplayOf(SDL_Window* window) { return NativeOf(window).display; }

bool NothingToRead(Display* display) {
    if (display == nullptr || XEventsQueued(display, QueuedAlready) != 0) {
        return false;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    return poll(&connection, 1, 0) == 0;
}

int VisualDepth(SDL_Window* window) {
    const Native native = NativeOf(window);
    XWindowAttributes attributes;
    if (native.display == nullptr || XGetWindowAttributes(native.display, native.window, &attributes) == 0) {
        return 0;
    }
    return attributes.depth;
}

WindowWatch::WindowWatch() = default;
WindowWatch::~WindowWatch() = default;

void WindowWatch::Start(SDL_Window* window) {
    Stop();
    const Native native = NativeOf(window);
    if (native.display == nullptr) {
        return;
    }
    watch_ = std::make_unique<Watch>();
    if (!watch_->errors.Start(native.display, native.window, ErrorWatch::Keep::aboutTheWindow)) {
        watch_.reset();
    }
}

void WindowWatch::Stop() {
    if (watch_ == nullptr) {
        return;
    }
    XSync(watch_->errors.Watched(), False);
    watch_.reset();
}

bool WindowWatch::WindowGone() const { return watch_ != nullptr && watch_->errors.WindowGone(); }

#else

struct WindowWatch::Watch {};

void RequestDialogDecorations(SDL_Window*) {}
void WatchTheConnection() {}
_XDisplay* DisplayOf(SDL_Window*) { return nullptr; }
bool NothingToRead(_XDisplay*) { return false; }
int VisualDepth(SDL_Window*) { return 0; }
WindowWatch::WindowWatch() = default;
WindowWatch::~WindowWatch() = default;
void WindowWatch::Start(SDL_Window*) {}
void WindowWatch::Stop() {}
bool WindowWatch::WindowGone() const { return false; }

#endif

}  // namespace velmora::x11
