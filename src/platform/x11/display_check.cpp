#include "platform/x11/display_check.h"

#include <SDL.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/x11/sdl_display.h"
#include "platform/x11/x11_connection.h"

namespace velmora::x11 {

namespace {

// libxcb writes a refusing server's reason straight to standard error,
// where nothing else can catch it; for the length of one call that is a
// pipe of ours. Nothing else runs then: SDL has not started any threads.
class CapturedErrors {
public:
    CapturedErrors() {
        if (fcntl(STDERR_FILENO, F_GETFD) == -1) {
            return;  // no standard error: nothing to keep anything from
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_ == -1 || dup2(ends[1], STDERR_FILENO) == -1) {
            close(ends[0]);
            close(ends[1]);
            if (saved_ != -1) {
                close(saved_);
                saved_ = -1;
            }
            return;
        }
        close(ends[1]);
        reading_ = ends[0];
    }
    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;
    ~CapturedErrors() { Restore(); }

    // Puts standard error back and gives what was written to it meanwhile.
    std::string Restore() {
        std::string text;
        if (saved_ == -1) {
            return text;
        }
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
        char chunk[512];
        for (ssize_t got; (got = read(reading_, chunk, sizeof chunk)) > 0;) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
        close(reading_);
        reading_ = -1;
        return text;
    }

private:
    int saved_ = -1;
    int reading_ = -1;
};

// The server's words on one line, without the line ends it sends them with.
std::string OneLine(const std::string& text) {
    constexpr std::size_t longest = 200;
    std::string line;
    for (const char c : text) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (space && (line.empty() || line.back() == ' ')) {
            continue;
        }
        line.push_back(space ? ' ' : c);
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    if (line.size() > longest) {
        line.resize(longest);
        line += "...";
    }
    return line;
}

// What X servers say when the client brought no key, or a wrong one.
bool SpeaksOfAuthorization(const std::string& reason) {
    std::string lower;
    for (const char c : reason) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return lower.find("authoriz") != std::string::npos || lower.find("protocol specified") != std::string::npos ||
           lower.find("cookie") != std::string::npos || lower.find(" key") != std::string::npos;
}

}  // namespace

DisplayAnswer AskTheDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        return {DisplayAnswer::Kind::unset, "DISPLAY is not set"};
    }
    const std::string shown = name;
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    if (xcb_parse_display(name, &host, &number, &screen) == 0) {
        return {DisplayAnswer::Kind::malformed, "DISPLAY (\"" + OneLine(shown) + "\") names no X display"};
    }
    std::free(host);

    CapturedErrors captured;
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const std::string said = OneLine(captured.Restore());
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);

    if (error == 0) {
        return {DisplayAnswer::Kind::accepted, ""};
    }
    if (!said.empty()) {
        std::string why = "the X server at " + shown + " refused the connection";
        if (SpeaksOfAuthorization(said)) {
            why += " (not authorized)";
        }
        return {DisplayAnswer::Kind::refused, why + ": \"" + said + "\""};
    }
    if (error == XCB_CONN_ERROR) {
        return {DisplayAnswer::Kind::nobodyThere, "nothing answers at the X display " + shown};
    }
    return {DisplayAnswer::Kind::refused,
            "the X display " + shown + " cannot be used (libxcb error " + std::to_string(error) + ")"};
}

void UseTheDefaultColormap(SDL_Window* window) {
    const SdlX11Window sdl = X11WindowOf(window);
    if (sdl.display == nullptr) {
        return;
    }
    // The present's own connection does it where it opens, without the
    // round trip here.
    if (GivenTheSharedColormap(sdl.window)) {
        return;
    }
    Display* display = sdl.display;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, sdl.window, &attributes) == 0) {
        return;
    }
    const int screen = XScreenNumberOfScreen(attributes.screen);
    const Colormap shared = DefaultColormap(display, screen);
    if (attributes.visual != DefaultVisual(display, screen) || attributes.depth != DefaultDepth(display, screen) ||
        attributes.colormap == shared) {
        return;
    }
    // SDL keeps the colormap it made and frees it with the window.
    XSetWindowColormap(display, sdl.window, shared);
    XFlush(display);
}

void AfterTheWindowIsGone(SDL_Window* window) {
    const SdlX11Window sdl = X11WindowOf(window);
    if (sdl.display == nullptr) {
        return;
    }
    Display* display = sdl.display;
    // A window manager holds this selection for as long as it manages the
    // screen (ICCCM). Asking is a round trip: a server already gone ends
    // the process here.
    const std::string manager = "WM_S" + std::to_string(DefaultScreen(display));
    if (XGetSelectionOwner(display, XInternAtom(display, manager.c_str(), False)) == None) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(250);
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        for (auto left = deadline - Clock::now(); left > Clock::duration::zero(); left = deadline - Clock::now()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            if (poll(&connection, 1, static_cast<int>(wait)) > 0) {
                // Reads what came; a closed connection goes to Xlib's I/O
                // error handler, which does not return.
                XEventsQueued(display, QueuedAfterReading);
            }
        }
    }
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = display;
    unmapped.xunmap.event = sdl.window;
    unmapped.xunmap.window = sdl.window;
    XPutBackEvent(display, &unmapped);
}

}  // namespace velmora::x11
