#include "platform/x11/x11_connection.h"

#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/x11/sdl_display.h"

// Last: for the display's lock and the send without a read, and the macros
// it brings would break the standard headers.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace velmora::x11 {

namespace {

// Marks the watch's record on a display's list of extension data, and is
// what Xlib calls for the record when it closes the display: the watch
// lives on in the program, so nothing is freed.
int ForgetRecord(XExtData*) { return 0; }

XExtData** RecordsOf(Display* display) {
    XEDataObject object;
    object.display = display;
    return XEHeadOfExtensionList(object);
}

// A channel's place and width from its mask in the visual.
void ChannelOf(unsigned long mask, int& shift, int& bits) {
    shift = mask == 0 ? 0 : std::countr_zero(mask);
    bits = std::popcount(mask);
}

// The pixel layout of images of the window's depth on this server, when it
// is one the canvas writes: channels in 16 or 32 bits a pixel. On a
// DirectColor visual SDL gives the window a colour map that passes each
// channel through unchanged, so it is written the same way.
bool FormatFor(Display* display, const WindowOnServer& target, PixelFormat& format) {
    if (target.visual == nullptr || (target.visual->c_class != TrueColor && target.visual->c_class != DirectColor)) {
        return false;
    }
    int bitsPerPixel = 0;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == target.depth) {
            bitsPerPixel = formats[i].bits_per_pixel;
        }
    }
    if (formats != nullptr) {
        XFree(formats);
    }
    if (bitsPerPixel != 16 && bitsPerPixel != 32) {
        return false;
    }
    ChannelOf(target.visual->red_mask, format.redShift, format.redBits);
    ChannelOf(target.visual->green_mask, format.greenShift, format.greenBits);
    ChannelOf(target.visual->blue_mask, format.blueShift, format.blueBits);
    format.opaqueBits = 0;
    format.bytesPerPixel = bitsPerPixel / 8;
    return format.Writable() && format.redBits >= 4 && format.greenBits >= 4 && format.blueBits >= 4;
}

// The connection opened ahead: the thread that opens it and the one that
// takes it share this, and whichever ends last frees it.
struct Ahead {
    std::mutex mutex;
    std::condition_variable opened;
    bool done = false;
    std::string name;
    Display* display = nullptr;
};
std::shared_ptr<Ahead> theAhead;

::Window sharedColormapWindow = 0;

// The one opened ahead, when it is for `name`; else nullptr, having closed it.
Display* TakeTheConnectionAhead(const char* name) {
    const std::shared_ptr<Ahead> ahead = std::move(theAhead);
    if (ahead == nullptr) {
        return nullptr;
    }
    std::unique_lock lock(ahead->mutex);
    ahead->opened.wait(lock, [&] { return ahead->done; });
    Display* display = std::exchange(ahead->display, nullptr);
    if (display != nullptr && std::strcmp(ahead->name.c_str(), name) != 0) {
        XCloseDisplay(display);
        display = nullptr;
    }
    return display;
}

}  // namespace

void OpenTheConnectionAhead() {
    const char* name = std::getenv("DISPLAY");
    if (theAhead != nullptr || name == nullptr || name[0] == '\0') {
        return;
    }
    theAhead = std::make_shared<Ahead>();
    theAhead->name = name;
    // Xlib locks each display, and its own global state, for itself (it
    // starts its threads' support when it loads), so this open may run
    // beside SDL's calls on its own connection.
    std::thread([ahead = theAhead] {
        Display* display = XOpenDisplay(ahead->name.c_str());
        std::lock_guard lock(ahead->mutex);
        ahead->display = display;
        ahead->done = true;
        ahead->opened.notify_all();
    }).detach();
}

void ForgetTheConnectionAhead() {
    if (Display* display = TakeTheConnectionAhead("")) {
        XCloseDisplay(display);
    }
}

bool GivenTheSharedColormap(::Window window) { return window != 0 && window == sharedColormapWindow; }

bool ErrorWatch::Start(Display* display, ::Window window, Keep keep) {
    // A watch that stopped leaves its record on the display's list, which
    // the next watch of the same display takes up again.
    XExtData* record = nullptr;
    for (XExtData* listed = *RecordsOf(display); listed != nullptr; listed = listed->next) {
        if (listed->free_private == ForgetRecord) {
            if (listed->private_data != nullptr) {
                return false;
            }
            record = listed;
        }
    }
    if (record == nullptr) {
        // A number of the display's own, so that the record is never taken
        // for another extension's.
        XExtCodes* codes = XAddExtension(display);
        // Xlib frees the record with free() when it closes the display.
        record = static_cast<XExtData*>(std::calloc(1, sizeof(XExtData)));
        if (codes == nullptr || record == nullptr) {
            std::free(record);
            return false;
        }
        record->number = codes->extension;
        record->free_private = ForgetRecord;
        XAddToExtensionList(RecordsOf(display), record);
    }
    record->private_data = reinterpret_cast<XPointer>(this);
    display_ = display;
    window_ = window;
    keep_ = keep;
    record_ = record;
    windowGone_ = false;
    firstError_ = 0;
    firstRequest_ = 0;
    for (std::size_t code = 1; code < previous_.size(); ++code) {
        previous_[code] = XESetWireToError(display, static_cast<int>(code), Convert);
    }
    return true;
}

void ErrorWatch::Stop() {
    if (display_ == nullptr) {
        return;
    }
    for (std::size_t code = 1; code < previous_.size(); ++code) {
        const Converter current = XESetWireToError(display_, static_cast<int>(code), previous_[code]);
        if (current != Convert) {
            XESetWireToError(display_, static_cast<int>(code), current);  // someone else's since: theirs stays
        }
    }
    // A converter that still leads here (another's, put in after ours)
    // finds no watch, and lets the error through.
    record_->private_data = nullptr;
    Closed();
}

void ErrorWatch::Closed() {
    display_ = nullptr;
    record_ = nullptr;
}

Bool ErrorWatch::Convert(Display* display, XErrorEvent* event, xError* wire) {
    for (XExtData* record = *RecordsOf(display); record != nullptr; record = record->next) {
        if (record->free_private == ForgetRecord && record->private_data != nullptr) {
            return reinterpret_cast<ErrorWatch*>(record->private_data)->Note(display, event, wire);
        }
    }
    return True;
}

// Runs inside Xlib with the display locked: no Xlib call here.
Bool ErrorWatch::Note(Display* display, XErrorEvent* event, xError* wire) {
    const int code = event->error_code;
    const bool gone = window_ != 0 && event->resourceid == window_ && (code == BadWindow || code == BadDrawable);
    windowGone_ = windowGone_ || gone;
    if (keep_ == Keep::all) {
        if (!gone && firstError_ == 0) {
            firstError_ = code;
            firstRequest_ = event->request_code;
        }
        return False;
    }
    if (windowGone_) {
        return False;
    }
    const Converter previous = previous_[static_cast<std::size_t>(code) & 0xFF];
    return previous != nullptr ? previous(display, event, wire) : True;
}

void ErrorWatch::Note(int code, int request, unsigned long resource) {
    XErrorEvent event{};
    event.type = X_Error;
    event.display = display_;
    event.error_code = static_cast<unsigned char>(code);
    event.request_code = static_cast<unsigned char>(request);
    event.resourceid = resource;
    if (display_ != nullptr) {
        Note(display_, &event, nullptr);
    }
}

Connection::~Connection() {
    if (display_ == nullptr) {
        return;
    }
    if (gc_ != nullptr) {
        XFreeGC(display_, gc_);
    }
    // Closing syncs: errors still on their way are noted, then Xlib frees
    // the watch's record with the rest of the connection.
    XCloseDisplay(display_);
    errors_.Closed();
}

bool Connection::Open(SDL_Window* window, bool xcbReadsEvents) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    sdlDisplay_ = info.info.x11.display;
    display_ = TakeTheConnectionAhead(DisplayString(sdlDisplay_));
    if (display_ == nullptr) {
        // Nothing is typed on this connection: without the keyboard
        // extension it opens in two round trips fewer, which a far display
        // feels. (Not ahead: the choice is Xlib's for every display opened
        // meanwhile, and SDL's needs the keyboard.)
        XkbIgnoreExtension(True);
        display_ = XOpenDisplay(DisplayString(sdlDisplay_));
        XkbIgnoreExtension(False);
    }
    if (display_ == nullptr) {
        return false;
    }
    if (xcbReadsEvents) {
        // Before anything is read.
        XSetEventQueueOwner(display_, XCBOwnsEventQueue);
    }
    target_.window = info.info.x11.window;
    if (!errors_.Start(display_, target_.window, ErrorWatch::Keep::all)) {
        return false;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, target_.window, &attributes) == 0) {
        return false;
    }
    target_.visual = attributes.visual;
    target_.depth = attributes.depth;
    target_.width = attributes.width;
    target_.height = attributes.height;
    target_.screen = XScreenNumberOfScreen(attributes.screen);
    GiveTheSharedColormap(attributes);
    if (!FormatFor(display_, target_, format_)) {
        return false;
    }
    // Exposures are SDL's to hear about; a copy must not send any back.
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(display_, target_.window, GCGraphicsExposures, &values);
    clip_.reserve(MaxRects());
    return gc_ != nullptr && State() == Present::Health::working;
}

// SDL gives its window a colormap of its own; a window manager installs
// that on focus, which on hardware with a colour table replaces the ramps
// of the whole screen. A window of the screen's own visual takes the
// screen's own colormap instead, told from here, where the window's
// attributes are known already, and not again on SDL's connection.
void Connection::GiveTheSharedColormap(const XWindowAttributes& attributes) {
    Screen* screen = attributes.screen;
    if (attributes.visual == DefaultVisualOfScreen(screen) && attributes.depth == DefaultDepthOfScreen(screen)) {
        if (attributes.colormap != DefaultColormapOfScreen(screen)) {
            XSetWindowColormap(display_, target_.window, DefaultColormapOfScreen(screen));
        }
        sharedColormapWindow = target_.window;
    }
}

bool Connection::ReadsOurByteOrder() const {
    const int ours = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return ImageByteOrder(display_) == ours;
}

void Connection::ClipTo(std::span<const PresentRect> rects) {
    clip_.resize((std::max)(clip_.capacity(), rects.size()));
    for (std::size_t i = 0; i < rects.size(); ++i) {
        clip_[i] = XRectangle{static_cast<short>(rects[i].x), static_cast<short>(rects[i].y),
                              static_cast<unsigned short>(rects[i].width), static_cast<unsigned short>(rects[i].height)};
    }
    XSetClipRectangles(display_, gc_, 0, 0, clip_.data(), static_cast<int>(rects.size()), Unsorted);
}

void Connection::Send() {
    LockDisplay(display_);
    _XSend(display_, nullptr, 0);
    UnlockDisplay(display_);
}

Present::Health Connection::State() const {
    if (errors_.WindowGone() || broken_) {
        return Present::Health::windowGone;
    }
    return errors_.FirstError() == 0 ? Present::Health::working : Present::Health::failed;
}

std::string Connection::Error() const {
    if (errors_.WindowGone()) {
        return "another program destroyed it";
    }
    if (broken_) {
        return "the connection to the X server broke";
    }
    if (errors_.FirstError() == 0) {
        return "";
    }
    char words[128] = "";
    XGetErrorText(display_, errors_.FirstError(), words, sizeof words);
    return "the X server refused a request (" + std::string(words) + ", request " +
           std::to_string(errors_.FirstErrorRequest()) + ")";
}

bool Connection::NothingToRead() const { return x11::NothingToRead(sdlDisplay_); }

}  // namespace velmora::x11
