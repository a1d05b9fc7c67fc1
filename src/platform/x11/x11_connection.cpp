#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/quit_request.h"
#include "platform/x11/sdl_display.h"

namespace velmora::x11 {

namespace {

// A channel's place and width from its mask in the visual.
void ChannelOf(std::uint32_t mask, int& shift, int& bits) {
    shift = mask == 0 ? 0 : std::countr_zero(mask);
    bits = std::popcount(mask);
}

// The screen whose root window is `root`, and its number.
const xcb_screen_t* ScreenOf(const xcb_setup_t* setup, xcb_window_t root, int& number) {
    number = 0;
    for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem != 0;
         xcb_screen_next(&screen), ++number) {
        if (screen.data->root == root) {
            return screen.data;
        }
    }
    return nullptr;
}

const xcb_visualtype_t* VisualOf(const xcb_screen_t& screen, xcb_visualid_t id) {
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(&screen); depth.rem != 0;
         xcb_depth_next(&depth)) {
        for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data); visual.rem != 0;
             xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id == id) {
                return visual.data;
            }
        }
    }
    return nullptr;
}

// How the server lays out images of `depth`, or nullptr when it has none.
const xcb_format_t* ImageFormatOf(const xcb_setup_t* setup, int depth) {
    for (xcb_format_iterator_t format = xcb_setup_pixmap_formats_iterator(setup); format.rem != 0;
         xcb_format_next(&format)) {
        if (format.data->depth == depth) {
            return format.data;
        }
    }
    return nullptr;
}

// The pixel layout of images of the window's depth on this server, when it
// is one the canvas writes: channels in 16 or 32 bits a pixel. On a
// DirectColor visual SDL gives the window a colour map that passes each
// channel through unchanged, so it is written the same way.
bool FormatFor(const xcb_visualtype_t& visual, const xcb_format_t& image, PixelFormat& format) {
    if (visual._class != XCB_VISUAL_CLASS_TRUE_COLOR && visual._class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
        return false;
    }
    if (image.bits_per_pixel != 16 && image.bits_per_pixel != 32) {
        return false;
    }
    ChannelOf(visual.red_mask, format.redShift, format.redBits);
    ChannelOf(visual.green_mask, format.greenShift, format.greenBits);
    ChannelOf(visual.blue_mask, format.blueShift, format.blueBits);
    format.opaqueBits = 0;
    format.bytesPerPixel = image.bits_per_pixel / 8;
    return format.Writable() && format.redBits >= 4 && format.greenBits >= 4 && format.blueBits >= 4;
}

// The connection opened ahead: the thread that opens it and the one that
// takes it share this, and whichever ends last frees it.
struct Ahead {
    std::mutex mutex;
    std::condition_variable opened;
    bool done = false;
    std::string name;
    xcb_connection_t* connection = nullptr;
};
std::shared_ptr<Ahead> theAhead;

unsigned long sharedColormapWindow = 0;

// The one opened ahead, when it is for `name`; else nullptr, having closed it.
xcb_connection_t* TakeTheConnectionAhead(const char* name) {
    const std::shared_ptr<Ahead> ahead = std::move(theAhead);
    if (ahead == nullptr) {
        return nullptr;
    }
    std::unique_lock lock(ahead->mutex);
    ahead->opened.wait(lock, [&] { return ahead->done; });
    xcb_connection_t* connection = std::exchange(ahead->connection, nullptr);
    if (connection != nullptr && std::strcmp(ahead->name.c_str(), name) != 0) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
    return connection;
}

}  // namespace

void OpenTheConnectionAhead() {
    const char* name = std::getenv("DISPLAY");
    if (theAhead != nullptr || name == nullptr || name[0] == '\0') {
        return;
    }
    theAhead = std::make_shared<Ahead>();
    theAhead->name = name;
    // XCB locks each connection for itself, and shares nothing between
    // them, so this open may run beside SDL's calls on its own.
    std::thread([ahead = theAhead] {
        xcb_connection_t* connection = xcb_connect(ahead->name.c_str(), nullptr);
        std::lock_guard lock(ahead->mutex);
        ahead->connection = connection;
        ahead->done = true;
        ahead->opened.notify_all();
    }).detach();
}

void ForgetTheConnectionAhead() {
    if (xcb_connection_t* connection = TakeTheConnectionAhead("")) {
        xcb_disconnect(connection);
    }
}

bool GivenTheSharedColormap(unsigned long window) { return window != 0 && window == sharedColormapWindow; }

Connection::~Connection() {
    // The server frees everything the connection made when it closes:
    // nothing to wait for.
    if (xcb_ != nullptr) {
        xcb_disconnect(xcb_);
    }
}

bool Connection::Open(SDL_Window* window, xcb_extension_t* extension) {
    const SdlX11Window sdl = X11WindowOf(window);
    if (sdl.display == nullptr) {
        return false;
    }
    sdlDisplay_ = sdl.display;
    xcb_ = TakeTheConnectionAhead(DisplayString(sdlDisplay_));
    if (xcb_ == nullptr) {
        xcb_ = xcb_connect(DisplayString(sdlDisplay_), nullptr);
    }
    if (xcb_connection_has_error(xcb_) != 0) {
        return false;
    }
    target_.window = static_cast<xcb_window_t>(sdl.window);
    if (extension != nullptr) {
        xcb_prefetch_extension_data(xcb_, extension);
    }
    xcb_prefetch_extension_data(xcb_, &xcb_damage_id);
    xcb_prefetch_extension_data(xcb_, &xcb_xfixes_id);
    const unsigned int attributesAsked = xcb_get_window_attributes(xcb_, target_.window).sequence;
    const unsigned int geometryAsked = xcb_get_geometry(xcb_, target_.window).sequence;
    const auto attributes = WaitFor<xcb_get_window_attributes_reply_t>(attributesAsked);
    const auto geometry = WaitFor<xcb_get_geometry_reply_t>(geometryAsked);
    if (attributes == nullptr || geometry == nullptr || !LearnTheWindow(*attributes, *geometry)) {
        return false;
    }
    // Exposures are SDL's to hear about; a copy must not send any back.
    gc_ = NewId();
    const std::uint32_t noExposures = 0;
    xcb_create_gc(xcb_, gc_, target_.window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    clip_.reserve(MaxRects());
    return State() == Present::Health::working;
}

bool Connection::LearnTheWindow(const xcb_get_window_attributes_reply_t& attributes,
                                const xcb_get_geometry_reply_t& geometry) {
    const xcb_setup_t* setup = xcb_get_setup(xcb_);
    const xcb_screen_t* screen = ScreenOf(setup, geometry.root, target_.screen);
    const xcb_visualtype_t* visual = screen != nullptr ? VisualOf(*screen, attributes.visual) : nullptr;
    const xcb_format_t* image = ImageFormatOf(setup, geometry.depth);
    if (visual == nullptr || image == nullptr || image->scanline_pad == 0 || !FormatFor(*visual, *image, format_)) {
        return false;
    }
    target_.depth = geometry.depth;
    target_.width = geometry.width;
    target_.height = geometry.height;
    const std::size_t pad = image->scanline_pad;
    const std::size_t bits = static_cast<std::size_t>(target_.width) * image->bits_per_pixel;
    bytesPerRow_ = (bits + pad - 1) / pad * pad / 8;
    GiveTheSharedColormap(*screen, attributes);
    return true;
}

// SDL gives its window a colormap of its own; a window manager installs
// that on focus, which on hardware with a colour table replaces the ramps
// of the whole screen. A window of the screen's own visual takes the
// screen's own colormap instead, told from here, where the window's
// attributes are known already, and not again on SDL's connection.
void Connection::GiveTheSharedColormap(const xcb_screen_t& screen, const xcb_get_window_attributes_reply_t& attributes) {
    if (attributes.visual == screen.root_visual && target_.depth == screen.root_depth) {
        if (attributes.colormap != screen.default_colormap) {
            xcb_change_window_attributes(xcb_, target_.window, XCB_CW_COLORMAP, &screen.default_colormap);
        }
        sharedColormapWindow = target_.window;
    }
}

bool Connection::ReadsOurByteOrder() const {
    const std::uint8_t ours = std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                          : XCB_IMAGE_ORDER_MSB_FIRST;
    return xcb_get_setup(xcb_)->image_byte_order == ours;
}

// Without the extension for bigger requests, which costs a round trip to
// turn on: a band of rows at a time is as quick.
std::size_t Connection::MaxRequestBytes() const {
    return static_cast<std::size_t>(xcb_get_setup(xcb_)->maximum_request_length) * 4;
}

bool Connection::Has(xcb_extension_t& extension) const {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(xcb_, &extension);
    return data != nullptr && data->present != 0;
}

void Connection::ClipTo(std::span<const PresentRect> rects) {
    clip_.resize((std::max)(clip_.capacity(), rects.size()));
    for (std::size_t i = 0; i < rects.size(); ++i) {
        clip_[i] = xcb_rectangle_t{static_cast<std::int16_t>(rects[i].x), static_cast<std::int16_t>(rects[i].y),
                                   static_cast<std::uint16_t>(rects[i].width), static_cast<std::uint16_t>(rects[i].height)};
    }
    xcb_set_clip_rectangles(xcb_, XCB_CLIP_ORDERING_UNSORTED, gc_, 0, 0, static_cast<std::uint32_t>(rects.size()),
                            clip_.data());
}

Owned<void> Connection::WaitForTheAnswer(unsigned int sequence) {
    xcb_flush(xcb_);
    for (;;) {
        void* answer = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(xcb_, sequence, &answer, &error) != 0) {
            if (error != nullptr) {
                NoteError(*error);
                std::free(error);
            }
            Broken();
            return Owned<void>(answer);
        }
        const quit::Wait waited = quit::Poll(xcb_get_file_descriptor(xcb_), POLLIN, -1);
        if (waited != quit::Wait::ready) {
            broken_ = broken_ || waited == quit::Wait::failed;
            return nullptr;
        }
    }
}

bool Connection::Sync() { return WaitForTheAnswer(xcb_get_input_focus(xcb_).sequence) != nullptr; }

xcb_generic_event_t* Connection::Take(xcb_generic_event_t* event) {
    if (event != nullptr && event->response_type == 0) {
        NoteError(*reinterpret_cast<const xcb_generic_error_t*>(event));
        std::free(event);
        return nullptr;
    }
    return event;
}

void Connection::TakeEverything() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(xcb_)) {
        std::free(Take(event));
    }
    Broken();
}

bool Connection::Broken() {
    broken_ = broken_ || xcb_connection_has_error(xcb_) != 0;
    return broken_;
}

// An error naming the window as no drawable means another program destroyed
// it; whatever else still names it fails the same way after that.
void Connection::NoteError(const xcb_generic_error_t& error) {
    const bool gone = error.resource_id == target_.window &&
                      (error.error_code == BadWindow || error.error_code == BadDrawable);
    windowGone_ = windowGone_ || gone;
    if (!windowGone_ && firstError_ == 0) {
        firstError_ = error.error_code;
        firstErrorRequest_ = error.major_code;
    }
}

Present::Health Connection::State() const {
    if (windowGone_ || broken_) {
        return Present::Health::windowGone;
    }
    return firstError_ == 0 ? Present::Health::working : Present::Health::failed;
}

std::string Connection::Error() const {
    if (windowGone_) {
        return "another program destroyed it";
    }
    if (broken_) {
        return "the connection to the X server broke";
    }
    if (firstError_ == 0) {
        return "";
    }
    // An error's number means the same on every connection to the server,
    // and SDL's knows the words for it.
    char words[128] = "";
    XGetErrorText(sdlDisplay_, firstError_, words, sizeof words);
    return "the X server refused a request (" + std::string(words) + ", request " +
           std::to_string(firstErrorRequest_) + ")";
}

bool Connection::NothingToRead() const { return x11::NothingToRead(sdlDisplay_); }

}  // namespace velmora::x11
