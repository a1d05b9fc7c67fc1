#include "platform/x11/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/x11/sdl_display.h"
#include "platform/x11/x11_connection.h"

namespace velmora::x11 {

namespace {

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

// Black in the window's pixels: every colour channel nothing. A visual of
// 32 bits keeps alpha in the other 8, which a compositing manager reads:
// full there, opaque black.
unsigned long BlackPixelOf(SDL_Window* window) {
    int bits = 0;
    Uint32 red = 0;
    Uint32 green = 0;
    Uint32 blue = 0;
    Uint32 alpha = 0;
    if (SDL_PixelFormatEnumToMasks(SDL_GetWindowPixelFormat(window), &bits, &red, &green, &blue, &alpha) != SDL_TRUE) {
        return 0;
    }
    const Uint32 colours = red | green | blue;
    const bool opaqueAlpha = bits == 32 && (colours & alpha) == 0 && (colours | alpha) == 0xFFFFFFFFu &&
                             std::popcount(alpha) == 8;
    return opaqueAlpha ? alpha : 0;
}

}  // namespace

// Xlib has one handler for the errors of every connection in the process.
// The watch's goes in front of whichever was there (SDL's, which ends the
// process), and hands on every error but those it keeps.
struct WindowWatch::Watch {
    Display* display = nullptr;
    Window window = 0;
    bool gone = false;
};

namespace {

WindowWatch::Watch* theWatch = nullptr;
XErrorHandler handlerBefore = nullptr;  // while ours is in

int NoteError(Display* display, XErrorEvent* error) {
    WindowWatch::Watch* watch = theWatch;
    if (watch != nullptr && display == watch->display) {
        const bool code = error->error_code == BadWindow || error->error_code == BadDrawable;
        watch->gone = watch->gone || (code && error->resourceid == watch->window);
        if (watch->gone) {
            return 0;
        }
    }
    return handlerBefore != nullptr ? handlerBefore(display, error) : 0;
}

}  // namespace

void RequestDialogDecorations(SDL_Window* window) {
    const SdlX11Window native = X11WindowOf(window);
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

void SetUpTheWindow(SDL_Window* window, const char* instance, const char* className) {
    const SdlX11Window native = X11WindowOf(window);
    if (native.display == nullptr) {
        return;
    }
    // SDL makes the window with no background, so that the server leaves
    // whatever the screen held wherever the window has not been drawn.
    // Exposures are painted with the background before SDL hears of them.
    XSetWindowBackground(native.display, native.window, BlackPixelOf(window));

    const char* named = SDL_getenv("SDL_VIDEO_X11_WMCLASS");
    if (named != nullptr && std::strcmp(named, instance) == 0) {
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(className)};
        XSetClassHint(native.display, native.window, &hint);
    }

    // Both atoms are among those SDL looks up when it starts, and Xlib
    // keeps what it looked up: no round trip.
    const char* title = SDL_GetWindowTitle(window);
    char* titles[] = {const_cast<char*>(title)};
    XTextProperty text{};
    if (Xutf8TextListToTextProperty(native.display, titles, 1, XStdICCTextStyle, &text) == Success) {
        XSetWMIconName(native.display, native.window, &text);
        XFree(text.value);
    }
    XChangeProperty(native.display, native.window, XInternAtom(native.display, "_NET_WM_ICON_NAME", False),
                    XInternAtom(native.display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
    XFlush(native.display);
}

void CoverWatch::Start(SDL_Window* window) {
    const SdlX11Window native = X11WindowOf(window);
    display_ = native.display;
    window_ = native.window;
    pending_ = 0;
    // The first look comes with the first frame: SDL has waited for the
    // window to be shown since, and the answer has come with that.
    framesSinceLook_ = lookEvery - 1;
    if (display_ == nullptr) {
        return;
    }
    // The events a client asks for on a window replace those it asked for
    // before, so SDL's own must be known first. The answer is read later,
    // with the frames: opening the window waits for none of it.
    xcb_connection_t* connection = XGetXCBConnection(display_);
    pending_ = xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window_)).sequence;
    xcb_flush(connection);
}

void CoverWatch::Answered() {
    framesSinceLook_ = 0;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const int came = xcb_poll_for_reply(XGetXCBConnection(display_), pending_, &reply, &error);
    NoteReadThroughXcb(display_);
    if (came == 0) {
        return;
    }
    pending_ = 0;
    // An error (the window is gone) is said again by the next request that
    // names the window, on the watch that hears of that.
    std::free(error);
    if (reply == nullptr) {
        return;
    }
    const long asked = static_cast<long>(static_cast<xcb_get_window_attributes_reply_t*>(reply)->your_event_mask);
    std::free(reply);
    // Into SDL's own buffer, which SDL sends when it next reads its events.
    XSelectInput(display_, window_, asked | VisibilityChangeMask);
}

std::optional<bool> CoverWatch::CoveredIn(const SDL_Event& e) const {
    if (e.type != SDL_SYSWMEVENT || e.syswm.msg == nullptr || e.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    const XEvent& event = e.syswm.msg->msg.x11.event;
    if (event.type != VisibilityNotify || event.xvisibility.window != window_ || window_ == 0) {
        return std::nullopt;
    }
    return event.xvisibility.state == VisibilityFullyObscured;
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
    // The presents' own connection opens while SDL makes the window; not
    // when SDL is to present its own surface.
    if (std::getenv("SDL_FRAMEBUFFER_ACCELERATION") == nullptr) {
        OpenTheConnectionAhead();
    }
}

int VisualDepth(SDL_Window* window) {
    const SdlX11Window native = X11WindowOf(window);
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
    const SdlX11Window native = X11WindowOf(window);
    if (native.display == nullptr) {
        return;
    }
    if (theWatch != nullptr) {
        return;  // another window's
    }
    watch_ = std::make_unique<Watch>();
    watch_->display = native.display;
    watch_->window = native.window;
    theWatch = watch_.get();
    if (handlerBefore == nullptr) {
        handlerBefore = XSetErrorHandler(NoteError);
    }
}

void WindowWatch::Stop() {
    if (watch_ == nullptr) {
        return;
    }
    XSync(watch_->display, False);
    theWatch = nullptr;
    // Someone else's handler put in since stays, and may lead here still:
    // with no watch, every error goes on.
    const XErrorHandler current = XSetErrorHandler(handlerBefore);
    if (current == NoteError) {
        handlerBefore = nullptr;
    } else {
        XSetErrorHandler(current);
    }
    watch_.reset();
}

bool WindowWatch::WindowGone() const { return watch_ != nullptr && watch_->gone; }

}  // namespace velmora::x11
