#include "platform/x11/x11_present.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "platform/x11/x11_window.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

namespace velmora::x11 {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

// Three images: with two, a frame often finds both still being read; a
// fourth measured no faster.
constexpr int ringImages = 3;

struct Target {
    ::Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int width = 0;
    int height = 0;
};

// A channel's place and width from its mask in the visual.
void ChannelOf(unsigned long mask, int& shift, int& bits) {
    shift = mask == 0 ? 0 : std::countr_zero(mask);
    bits = std::popcount(mask);
}

// Our pixels are stored in this machine's byte order; the server must read
// them in the same.
bool ServerReadsOurByteOrder(Display* display) {
    const int ours = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return ImageByteOrder(display) == ours;
}

// The pixel layout of images of `depth` on this server, when it is one the
// canvas writes: channels in 16 or 32 bits a pixel. On a DirectColor visual
// SDL gives the window a colour map that passes each channel through
// unchanged, so it is written the same way.
bool FormatFor(Display* display, const Target& target, PixelFormat& format) {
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
    return format.redBits >= 4 && format.greenBits >= 4 && format.blueBits >= 4;
}

// What the two paths share: our own connection, the window's size and
// visual, the graphics context that clips each frame to what changed, and
// the ring.
class Connection : public Present, protected RingEnd {
public:
    ~Connection() override {
        if (display_ != nullptr) {
            if (gc_ != nullptr) {
                XFreeGC(display_, gc_);
            }
            StopWatchingOwnConnection(display_);
            XCloseDisplay(display_);
        }
    }

    bool Show(bool whole) override { return ring_.Show(whole) && !failed_; }
    std::int64_t RoundTrips() const override { return roundTrips_; }

protected:
    // From here on the connection is ours to close.
    void Adopt(Display* display) {
        display_ = display;
        WatchOwnConnection(display_);
    }

    bool Connect(const Target& target, const PixelFormat& format) {
        target_ = target;
        format_ = format;
        // Exposures are SDL's to hear about; a copy must not send any back.
        XGCValues values{};
        values.graphics_exposures = False;
        gc_ = XCreateGC(display_, target_.window, GCGraphicsExposures, &values);
        return gc_ != nullptr;
    }

    // Only what changed reaches the window, however much the request
    // carries: the server applies it as a unit.
    void ClipTo(std::span<const PresentRect> rects) {
        clip_.resize((std::max)(clip_.capacity(), rects.size()));
        for (std::size_t i = 0; i < rects.size(); ++i) {
            clip_[i] = XRectangle{static_cast<short>(rects[i].x), static_cast<short>(rects[i].y),
                                  static_cast<unsigned short>(rects[i].width),
                                  static_cast<unsigned short>(rects[i].height)};
        }
        XSetClipRectangles(display_, gc_, 0, 0, clip_.data(), static_cast<int>(rects.size()), Unsorted);
    }

    // Errors on our connection: the window gone, an image refused. They
    // end our present; the window watch reports a destroyed window.
    bool Failed() {
        if (TakeOwnConnectionError() != 0) {
            failed_ = true;
        }
        return failed_;
    }

    void Sync() {
        ++roundTrips_;
        XSync(display_, False);
    }

    // Sends every request made so far to the server. XFlush would also read
    // whatever the server has sent since, a system call a frame for
    // nothing while the ring has an image free; the completions and errors
    // are read when they are needed.
    void Send() {
        LockDisplay(display_);
        _XSend(display_, nullptr, 0);
        UnlockDisplay(display_);
    }

    Display* display_ = nullptr;
    Target target_{};
    PixelFormat format_{};
    GC gc_ = nullptr;
    FrameRing ring_;
    std::vector<XRectangle> clip_;
    std::int64_t roundTrips_ = 0;
    bool failed_ = false;
};

// The ring's images live in memory shared with the server; a put is one
// request naming the image, and the server says when it has read it.
class SharedMemoryPresent final : public Connection {
public:
    ~SharedMemoryPresent() override {
        if (display_ != nullptr) {
            for (Image& image : images_) {
                if (image.attached) {
                    XShmDetach(display_, &image.segment);
                }
            }
            XSync(display_, False);
        }
        for (Image& image : images_) {
            if (image.picture != nullptr) {
                image.picture->data = nullptr;  // ours to detach, not Xlib's to free
                XDestroyImage(image.picture);
            }
            if (image.segment.shmaddr != nullptr) {
                shmdt(image.segment.shmaddr);
            }
        }
    }

    bool Open(Display* display, const Target& target, const PixelFormat& format, std::size_t maxRects) {
        Adopt(display);
        if (!XShmQueryExtension(display_) || !Connect(target, format)) {
            return false;
        }
        completion_ = XShmGetEventBase(display_) + ShmCompletion;
        clip_.reserve(maxRects);
        for (Image& image : images_) {
            if (!Make(image)) {
                return false;
            }
        }
        // The server may not share memory with us (it runs elsewhere, or is
        // not allowed to): it refuses the attach.
        XSync(display_, False);
        for (Image& image : images_) {
            // Gone from the system as soon as both sides have let go, even if
            // the program is killed.
            shmctl(image.segment.shmid, IPC_RMID, nullptr);
        }
        return !Failed();
    }

    int Images() const override { return ringImages; }
    PresentPath Path() const override { return PresentPath::sharedMemory; }

    void Attach(RunCanvas& canvas) override {
        std::vector<PixelTarget> targets;
        for (Image& image : images_) {
            targets.push_back({image.picture->data, target_.width, target_.height,
                               image.picture->bytes_per_line / format_.bytesPerPixel, format_, true});
        }
        ring_.Start(canvas, *this, targets);
    }

private:
    struct Image {
        XShmSegmentInfo segment{};
        XImage* picture = nullptr;
        bool attached = false;
    };

    bool Make(Image& image) {
        image.segment.shmid = -1;
        image.picture = XShmCreateImage(display_, target_.visual, static_cast<unsigned int>(target_.depth), ZPixmap,
                                        nullptr, &image.segment, static_cast<unsigned int>(target_.width),
                                        static_cast<unsigned int>(target_.height));
        if (image.picture == nullptr) {
            return false;
        }
        const auto bytes = static_cast<std::size_t>(image.picture->bytes_per_line) * static_cast<std::size_t>(target_.height);
        image.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (image.segment.shmid < 0) {
            return false;
        }
        void* memory = shmat(image.segment.shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(image.segment.shmid, IPC_RMID, nullptr);
            return false;
        }
        image.segment.shmaddr = static_cast<char*>(memory);
        image.picture->data = image.segment.shmaddr;
        image.segment.readOnly = True;
        if (!XShmAttach(display_, &image.segment)) {
            shmctl(image.segment.shmid, IPC_RMID, nullptr);
            return false;
        }
        image.attached = true;
        return true;
    }

    bool HandOver(int index, std::span<const PresentRect> rects) override {
        Image& image = images_[static_cast<std::size_t>(index)];
        ClipTo(rects);
        XShmPutImage(display_, target_.window, gc_, image.picture, 0, 0, 0, 0, static_cast<unsigned int>(target_.width),
                     static_cast<unsigned int>(target_.height), True);
        Send();
        return !Failed();
    }

    // Completions that have arrived are read without waiting. When every
    // image is still out, one round trip brings every completion due; an
    // image whose put the server refused gets none, and is free all the same.
    bool CollectReleases(FrameRing& ring, bool wait) override {
        // While an image is free, only completions Xlib has already read are
        // taken: reading the connection costs a system call a frame.
        if (!wait && ring.ImagesInFlight() < ring.Images()) {
            TakeCompletions(ring, QueuedAlready);
            return !Failed();
        }
        TakeCompletions(ring);
        if (wait && ring.ImagesInFlight() == ring.Images()) {
            Sync();
            TakeCompletions(ring);
            if (ring.ImagesInFlight() == ring.Images()) {
                ring.ReleaseAll();
            }
        }
        return !Failed();
    }

    void TakeCompletions(FrameRing& ring, int mode = QueuedAfterReading) {
        while (XEventsQueued(display_, mode) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != completion_) {
                continue;
            }
            const auto& done = reinterpret_cast<const XShmCompletionEvent&>(event);
            for (std::size_t i = 0; i < images_.size(); ++i) {
                if (images_[i].segment.shmseg == done.shmseg) {
                    ring.Release(static_cast<int>(i));
                }
            }
        }
    }

    std::array<Image, ringImages> images_{};
    int completion_ = 0;
};

// No shared memory: the picture is kept in a pixmap on the server. The
// changed rectangles go into it, then one copy clipped to them puts the
// frame on the window, so the window never holds half of one. Xlib copies
// an image into its requests at once, so our one image is free again as
// soon as it is handed over.
class PixmapPresent final : public Connection {
public:
    ~PixmapPresent() override {
        if (picture_ != nullptr) {
            picture_->data = nullptr;  // our vector's
            XDestroyImage(picture_);
        }
        if (display_ != nullptr && pixmap_ != 0) {
            XFreePixmap(display_, pixmap_);
        }
        if (display_ != nullptr && pixmapGc_ != nullptr) {
            XFreeGC(display_, pixmapGc_);
        }
    }

    bool Open(Display* display, const Target& target, const PixelFormat& format, std::size_t maxRects) {
        Adopt(display);
        if (!Connect(target, format)) {
            return false;
        }
        clip_.reserve(maxRects);
        const auto width = static_cast<unsigned int>(target_.width);
        const auto height = static_cast<unsigned int>(target_.height);
        const int pad = format_.bytesPerPixel * 8;
        picture_ = XCreateImage(display_, target_.visual, static_cast<unsigned int>(target_.depth), ZPixmap, 0,
                                nullptr, width, height, pad, 0);
        if (picture_ == nullptr) {
            return false;
        }
        // Written in this machine's byte order; Xlib turns it into the
        // server's when it sends it.
        picture_->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        if (XInitImage(picture_) == 0) {
            return false;
        }
        pixels_.assign(static_cast<std::size_t>(picture_->bytes_per_line) * height, 0);
        picture_->data = pixels_.data();
        pixmap_ = XCreatePixmap(display_, target_.window, width, height, static_cast<unsigned int>(target_.depth));
        XGCValues values{};
        values.graphics_exposures = False;
        pixmapGc_ = XCreateGC(display_, pixmap_, GCGraphicsExposures, &values);
        XSync(display_, False);
        return pixmapGc_ != nullptr && !Failed();
    }

    int Images() const override { return 1; }
    PresentPath Path() const override { return PresentPath::pixmap; }

    void Attach(RunCanvas& canvas) override {
        const PixelTarget target{pixels_.data(), target_.width, target_.height,
                                 picture_->bytes_per_line / format_.bytesPerPixel, format_};
        ring_.Start(canvas, *this, std::span(&target, 1));
    }

private:
    bool HandOver(int, std::span<const PresentRect> rects) override {
        for (const PresentRect& rect : rects) {
            XPutImage(display_, pixmap_, pixmapGc_, picture_, rect.x, rect.y, rect.x, rect.y,
                      static_cast<unsigned int>(rect.width), static_cast<unsigned int>(rect.height));
        }
        ClipTo(rects);
        XCopyArea(display_, pixmap_, target_.window, gc_, 0, 0, static_cast<unsigned int>(target_.width),
                  static_cast<unsigned int>(target_.height), 0, 0);
        XFlush(display_);
        return !Failed();
    }

    // Nothing comes back but errors, which the flush of every frame has
    // read already; nothing is waited for.
    bool CollectReleases(FrameRing& ring, bool) override {
        ring.ReleaseAll();
        return !Failed();
    }

    XImage* picture_ = nullptr;
    std::vector<char> pixels_;
    Pixmap pixmap_ = 0;
    GC pixmapGc_ = nullptr;
};

}  // namespace

std::unique_ptr<Present> Present::Open(SDL_Window* window, bool allowSharedMemory) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    // A connection of our own: the completions and errors of our requests
    // come back on it, apart from the events SDL reads on its own.
    const char* name = DisplayString(info.info.x11.display);
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        return nullptr;
    }
    Target target;
    target.window = info.info.x11.window;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, target.window, &attributes) == 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    target.visual = attributes.visual;
    target.depth = attributes.depth;
    target.width = attributes.width;
    target.height = attributes.height;
    PixelFormat format;
    if (!FormatFor(display, target, format)) {
        XCloseDisplay(display);
        return nullptr;
    }
    // The most rectangles a present hands over: a few per row at most.
    const auto maxRects = static_cast<std::size_t>(target.height) * 16 + 1;
    if (allowSharedMemory && ServerReadsOurByteOrder(display)) {
        auto shared = std::make_unique<SharedMemoryPresent>();
        if (shared->Open(display, target, format, maxRects)) {
            return shared;
        }
        shared.reset();  // closes the connection
        display = XOpenDisplay(name);
        if (display == nullptr) {
            return nullptr;
        }
    }
    auto copied = std::make_unique<PixmapPresent>();
    if (copied->Open(display, target, format, maxRects)) {
        return copied;
    }
    return nullptr;
}

#else

std::unique_ptr<Present> Present::Open(SDL_Window*, bool) { return nullptr; }

#endif

}  // namespace velmora::x11
