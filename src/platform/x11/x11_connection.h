#pragma once

// What the program's own X11 presents share.

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "canvas/run_canvas.h"
#include "platform/present.h"

namespace velmora::x11 {

// The errors the server sends on one connection, kept in this object and not
// in Xlib's one handler for the whole process. Xlib turns each error from the
// wire into an event through a converter per connection and error code, and
// drops the error when the converter says so; the watch puts its own in for
// every code, and finds itself again from the connection through a record on
// the connection's own list of extension data.
class ErrorWatch {
public:
    enum class Keep {
        // Every error is noted here and none goes further: a connection the
        // program opened for itself.
        all,
        // Only errors saying the window is gone are noted and dropped, and
        // once it is gone every error (whatever else still names it fails
        // the same way); any other goes on to Xlib's handler: SDL's
        // connection, whose other errors are SDL's.
        aboutTheWindow,
    };

    ErrorWatch() = default;
    ErrorWatch(const ErrorWatch&) = delete;
    ErrorWatch& operator=(const ErrorWatch&) = delete;
    ~ErrorWatch() { Stop(); }

    // From now on errors on `display` come here. An error naming `window` as
    // no drawable (BadWindow, BadDrawable) means another program destroyed it.
    // False when another watch has the display already.
    bool Start(Display* display, ::Window window, Keep keep);
    // Xlib's own handling goes back. The display must still be open.
    void Stop();
    // The display was closed (which freed the record): nothing to give back.
    void Closed();
    // An error read off the connection by someone other than Xlib (XCB,
    // where it reads the events), noted as if Xlib had handed it over.
    void Note(int code, int request, unsigned long resource);

    Display* Watched() const { return display_; }
    bool WindowGone() const { return windowGone_; }
    // The first error that did not say the window is gone, or 0.
    int FirstError() const { return firstError_; }
    int FirstErrorRequest() const { return firstRequest_; }

private:
    static Bool Convert(Display* display, XErrorEvent* event, xError* wire);
    Bool Note(Display* display, XErrorEvent* event, xError* wire);

    Display* display_ = nullptr;
    ::Window window_ = 0;
    Keep keep_ = Keep::all;
    XExtData* record_ = nullptr;  // on the display's list; Xlib frees it with the display
    using Converter = Bool (*)(Display*, XErrorEvent*, xError*);
    std::array<Converter, 256> previous_{};
    bool windowGone_ = false;
    int firstError_ = 0;
    int firstRequest_ = 0;
};

// The window's size and visual as the server sees them.
struct WindowOnServer {
    ::Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int width = 0;
    int height = 0;
    int screen = 0;  // the number of the screen it is on
};

// A connection of the program's own to the server SDL's window is on: the
// completions and errors of the presents' requests come back on it, apart
// from the events SDL reads on its own. It holds the pixel layout the canvas
// writes for the window's visual, a graphics context that clips each frame
// to what changed, and what the server said about the requests.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // False, having printed nothing, when `window` is not on X11, its visual
    // is not one the canvas writes (TrueColor or DirectColor, 16 or 32 bits
    // a pixel), or the connection or its graphics context cannot be made.
    //
    // With `xcbReadsEvents`, the connection's events are XCB's to read, not
    // Xlib's, from the start. Xlib ends every read of the connection with
    // one more that finds nothing; XCB reads only when the socket has
    // something, and takes in what has come whenever it sends. The errors
    // then come among the events, for the caller to hand to NoteError.
    bool Open(SDL_Window* window, bool xcbReadsEvents = false);
    void NoteError(int code, int request, unsigned long resource) { errors_.Note(code, request, resource); }
    // The connection broke under XCB: the server is gone.
    void NoteBroken() { broken_ = true; }

    Display* X() const { return display_; }
    const WindowOnServer& Window() const { return target_; }
    const PixelFormat& Format() const { return format_; }
    GC Context() const { return gc_; }
    // Whether the server reads pixels in this machine's byte order, which it
    // must to read them from our memory.
    bool ReadsOurByteOrder() const;
    // The most rectangles one frame hands over.
    std::size_t MaxRects() const { return static_cast<std::size_t>(target_.height) * 16 + 1; }

    // Only what changed reaches the window, however much a request carries:
    // the server applies each request as a unit.
    void ClipTo(std::span<const PresentRect> rects);
    // Sends every request made so far. XFlush would also read whatever the
    // server has sent since: a system call a frame for nothing while the
    // answers are not needed yet.
    void Send();
    // Sends everything and waits for the server to have handled it, reading
    // every answer and error on the way.
    void Sync() { XSync(display_, False); }

    Present::Health State() const;
    std::string Error() const;
    // Whether SDL's own connection holds nothing unread.
    bool NothingToRead() const;

private:
    void GiveTheSharedColormap(const XWindowAttributes& attributes);

    Display* display_ = nullptr;
    Display* sdlDisplay_ = nullptr;
    WindowOnServer target_{};
    PixelFormat format_{};
    GC gc_ = nullptr;
    std::vector<XRectangle> clip_;
    ErrorWatch errors_;
    bool broken_ = false;
};

// The presents' own connection costs round trips of its own, a handful on a
// far display. Started once SDL's driver has opened its own, it opens in
// the background while SDL makes the window, and the first Connection to
// the same display takes it over. Forget closes it if nobody took it.
void OpenTheConnectionAhead();
void ForgetTheConnectionAhead();

// Whether a Connection has given `window` the screen's own colormap
// already, as UseTheDefaultColormap would.
bool GivenTheSharedColormap(::Window window);

}  // namespace velmora::x11
