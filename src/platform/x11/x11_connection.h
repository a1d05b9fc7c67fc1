#pragma once

// What the program's own X11 presents share: a connection of their own to
// the server SDL's window is on, spoken through XCB alone.

#include <SDL.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "canvas/run_canvas.h"
#include "platform/present.h"

struct _XDisplay;

namespace velmora::x11 {

// What XCB hands over is the caller's to free with free().
struct FreeWithFree {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeWithFree>;

// The window's size and visual as the server sees them.
struct WindowOnServer {
    xcb_window_t window = 0;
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
//
// Nothing is read from the connection but when a present asks: XCB reads
// only when the socket has something, and the errors of requests that have
// no answer come in among the events, which the present hands to Take.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // False, having printed nothing, when `window` is not on X11, its visual
    // is not one the canvas writes (TrueColor or DirectColor, 16 or 32 bits
    // a pixel), or the connection cannot be made. The questions about
    // `extension` and those a compositing manager's damage needs go out
    // with the first about the window, in the same round trip, so that
    // asking for their data later waits for nothing.
    bool Open(SDL_Window* window, xcb_extension_t* extension = nullptr);

    xcb_connection_t* Xcb() const { return xcb_; }
    const WindowOnServer& Window() const { return target_; }
    const PixelFormat& Format() const { return format_; }
    xcb_gcontext_t Context() const { return gc_; }
    std::uint32_t NewId() const { return xcb_generate_id(xcb_); }
    // Whether the server reads pixels in this machine's byte order, which it
    // must to read them from our memory.
    bool ReadsOurByteOrder() const;
    // From one row of an image of the window's size to the next, as the
    // server lays images out.
    std::size_t BytesPerRow() const { return bytesPerRow_; }
    // The most one request may hold.
    std::size_t MaxRequestBytes() const;
    // The most rectangles one frame hands over.
    std::size_t MaxRects() const { return static_cast<std::size_t>(target_.height) * 16 + 1; }
    // Whether the extension the server was asked about at Open is there.
    bool Has(xcb_extension_t& extension) const;

    // Only what changed reaches the window, however much a request carries:
    // the server applies each request as a unit.
    void ClipTo(std::span<const PresentRect> rects);
    // Sends every request made so far, reading nothing.
    void Send() { xcb_flush(xcb_); }
    // The server's answer to the request `sequence`, or nullptr once it has
    // refused the request (the error is noted), the connection has broken,
    // or a signal has asked the program to end. A server that has stopped
    // answering would otherwise keep the wait going.
    Owned<void> WaitForTheAnswer(unsigned int sequence);
    template <typename Answer>
    Owned<Answer> WaitFor(unsigned int sequence) {
        return Owned<Answer>(static_cast<Answer*>(WaitForTheAnswer(sequence).release()));
    }
    // Sends everything and waits for the server to have handled it. False
    // when the wait ended without its answer.
    bool Sync();
    // `event`, read off the connection, when it is not an error; an error is
    // noted, freed, and nullptr comes back.
    xcb_generic_event_t* Take(xcb_generic_event_t* event);
    // Every event the socket holds now, none of which the caller needs:
    // errors are noted, the rest dropped.
    void TakeEverything();
    // Whether the connection broke under XCB, noting it when it did: the
    // server is gone.
    bool Broken();
    // The socket failed under a wait of the present's own.
    void NoteBroken() { broken_ = true; }

    Present::Health State() const;
    std::string Error() const;
    // Whether SDL's own connection holds nothing unread.
    bool NothingToRead() const;

private:
    void NoteError(const xcb_generic_error_t& error);
    bool LearnTheWindow(const xcb_get_window_attributes_reply_t& attributes, const xcb_get_geometry_reply_t& geometry);
    void GiveTheSharedColormap(const xcb_screen_t& screen, const xcb_get_window_attributes_reply_t& attributes);

    xcb_connection_t* xcb_ = nullptr;
    _XDisplay* sdlDisplay_ = nullptr;
    WindowOnServer target_{};
    PixelFormat format_{};
    std::size_t bytesPerRow_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::vector<xcb_rectangle_t> clip_;
    bool windowGone_ = false;
    bool broken_ = false;
    int firstError_ = 0;
    int firstErrorRequest_ = 0;
};

// The presents' own connection costs round trips of its own, a handful on a
// far display. Started once SDL's driver has opened its own, it opens in
// the background while SDL makes the window, and the first Connection to
// the same display takes it over. Forget closes it if nobody took it.
void OpenTheConnectionAhead();
void ForgetTheConnectionAhead();

// Whether a Connection has given `window` the screen's own colormap
// already, as UseTheDefaultColormap would.
bool GivenTheSharedColormap(unsigned long window);

}  // namespace velmora::x11
