// The X11 ceiling loops: a plain Xlib client on a window of its own, every
// frame's changes and rectangles worked out beforehand.
//
// With MIT-SHM: a ring of shared images, each frame stored into the oldest
// (the changes since the frame it held) and shown by one XShmPutImage
// clipped to what changed on screen. Completions that Xlib has already
// read are taken each frame for nothing; only when the next image is still
// out does the loop read the connection, blocking until that image's
// completion comes, and that one read brings every completion due.
//
// The events are XCB's to read, not Xlib's: Xlib ends every read of the
// connection with one more that finds nothing, where XCB reads only when
// told something has come; and the errors of our requests come in among
// the events, so a wait for a completion that a refused put will never
// send ends there.
//
// Without it: the frame's changed runs go into a pixmap on the server as
// XFillRectangles, one request per colour, and one XCopyArea clipped to
// what changed shows the frame. Nothing is ever read.
#include <algorithm>
#include <cstdlib>
#include <array>
#include <bit>
#include <map>
#include <string>
#include <vector>

#include "ceiling_child.h"
#include "ceilings.h"
#include "frame_changes.h"

// Xlib's own header, for sending without reading, defines min and max.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef min
#undef max

namespace velmora::bench {

namespace {

constexpr double loopSeconds = 1.0;
constexpr int maxImages = 8;

void ChannelOf(unsigned long mask, int& shift, int& bits) {
    shift = mask == 0 ? 0 : std::countr_zero(mask);
    bits = std::popcount(mask);
}

// A window of our own and what it takes to write its pixels.
struct Window {
    Display* display = nullptr;
    ::Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    PixelFormat format{};
    std::string error;

    ~Window() {
        if (display != nullptr) {
            if (gc != nullptr) {
                XFreeGC(display, gc);
            }
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    bool Open(std::int32_t width, std::int32_t height, bool xcbEvents = false) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            error = "cannot connect to the X server";
            return false;
        }
        if (xcbEvents) {
            XSetEventQueueOwner(display, XCBOwnsEventQueue);
        }
        const int screen = DefaultScreen(display);
        visual = DefaultVisual(display, screen);
        depth = DefaultDepth(display, screen);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned int>(width),
                                     static_cast<unsigned int>(height), 0, 0, 0);
        XStoreName(display, window, "Velmora ceiling");
        XMapWindow(display, window);
        XGCValues values{};
        values.graphics_exposures = False;
        gc = XCreateGC(display, window, GCGraphicsExposures, &values);
        int bitsPerPixel = 0;
        int count = 0;
        XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
        for (int i = 0; i < count; ++i) {
            if (formats[i].depth == depth) {
                bitsPerPixel = formats[i].bits_per_pixel;
            }
        }
        if (formats != nullptr) {
            XFree(formats);
        }
        if (bitsPerPixel != 16 && bitsPerPixel != 32) {
            error = "the screen's pixels are neither 16 nor 32 bits";
            return false;
        }
        ChannelOf(visual->red_mask, format.redShift, format.redBits);
        ChannelOf(visual->green_mask, format.greenShift, format.greenBits);
        ChannelOf(visual->blue_mask, format.blueShift, format.blueBits);
        format.opaqueBits = 0;
        format.bytesPerPixel = bitsPerPixel / 8;
        XSync(display, False);
        return true;
    }

    // Sends what has been asked so far without reading anything back, as
    // XFlush would.
    void Send() const {
        LockDisplay(display);
        _XSend(display, nullptr, 0);
        UnlockDisplay(display);
    }

    std::int64_t Requests() const { return static_cast<std::int64_t>(XNextRequest(display)); }
};

// An MIT-SHM completion as it comes off the wire.
struct Completion {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t drawable;
    std::uint16_t minorEvent;
    std::uint8_t majorEvent;
    std::uint8_t pad1;
    std::uint32_t shmseg;
    std::uint32_t offset;
};

std::vector<XRectangle> ToX(const std::vector<PresentRect>& rects) {
    std::vector<XRectangle> out;
    for (const PresentRect& r : rects) {
        out.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                       static_cast<unsigned short>(r.height)});
    }
    return out;
}

int SharedMemoryLoop(const CeilingLoop& loop) {
    const FrameChanges changes;
    Window window;
    if (!window.Open(changes.Width(), changes.Height(), loop.xcbEvents)) {
        return ReportError(window.error);
    }
    Display* display = window.display;
    xcb_connection_t* xcb = XGetXCBConnection(display);
    if (!XShmQueryExtension(display)) {
        return ReportError("the X server has no MIT-SHM");
    }
    struct Image {
        XShmSegmentInfo segment{};
        XImage* picture = nullptr;
        bool out = false;
    };
    const int count = std::clamp(loop.images, 1, maxImages);
    std::array<Image, maxImages> images{};
    for (int i = 0; i < count; ++i) {
        Image& image = images[static_cast<std::size_t>(i)];
        image.picture = XShmCreateImage(display, window.visual, static_cast<unsigned int>(window.depth), ZPixmap,
                                        nullptr, &image.segment, static_cast<unsigned int>(changes.Width()),
                                        static_cast<unsigned int>(changes.Height()));
        image.segment.shmid = shmget(IPC_PRIVATE,
                                     static_cast<std::size_t>(image.picture->bytes_per_line) *
                                         static_cast<std::size_t>(changes.Height()),
                                     IPC_CREAT | 0600);
        image.segment.shmaddr = image.picture->data = static_cast<char*>(shmat(image.segment.shmid, nullptr, 0));
        image.segment.readOnly = True;
        XShmAttach(display, &image.segment);
    }
    XSync(display, False);
    for (int i = 0; i < count; ++i) {
        shmctl(images[static_cast<std::size_t>(i)].segment.shmid, IPC_RMID, nullptr);
    }
    const int completion = XShmGetEventBase(display) + ShmCompletion;
    const std::int32_t pitch = images[0].picture->bytes_per_line / window.format.bytesPerPixel;

    // Image i of frame f holds frame f - count: the stores that bring it to
    // frame f, and the rectangles of the screen that differ from frame f - 1.
    std::vector<std::vector<Store>> stores(FrameChanges::frames);
    std::vector<std::vector<XRectangle>> clips(FrameChanges::frames);
    for (int f = 0; f < FrameChanges::frames; ++f) {
        const int held = (f - count % FrameChanges::frames + FrameChanges::frames) % FrameChanges::frames;
        stores[static_cast<std::size_t>(f)] = StoresFor(changes.Changes(held, f), window.format, pitch);
        const int shown = (f + FrameChanges::frames - 1) % FrameChanges::frames;
        clips[static_cast<std::size_t>(f)] = ToX(changes.Damage(shown, f, loop.shape, loop.bands));
    }
    for (int i = 0; i < count; ++i) {
        // Every image starts as frame i - count, so the first frames into
        // them need only their usual stores.
        const int frame = (i - count + FrameChanges::frames * 8) % FrameChanges::frames;
        MakeStores(StoresFor(changes.Changes(-1, frame), window.format, pitch),
                   images[static_cast<std::size_t>(i)].picture->data, window.format.bytesPerPixel);
    }

    LoopCounts counts;
    bool refused = false;
    auto release = [&](ShmSeg segment) {
        for (int i = 0; i < count; ++i) {
            if (images[static_cast<std::size_t>(i)].segment.shmseg == segment) {
                images[static_cast<std::size_t>(i)].out = false;
            }
        }
    };
    auto take = [&](const XEvent& event) {
        if (event.type == completion) {
            release(reinterpret_cast<const XShmCompletionEvent&>(event).shmseg);
        }
    };
    auto takeFromXcb = [&](xcb_generic_event_t* event) {
        if (event->response_type == 0) {
            refused = true;
        } else if ((event->response_type & 0x7F) == completion) {
            release(reinterpret_cast<const Completion*>(event)->shmseg);
        }
        std::free(event);
    };
    std::int64_t frame = 0;
    auto step = [&]() {
        const int angle = static_cast<int>(frame % FrameChanges::frames);
        Image& image = images[static_cast<std::size_t>(frame % count)];
        if (loop.xcbEvents) {
            // What has come already, for nothing; then, while the image is
            // still out, a read that waits.
            while (xcb_generic_event_t* event = xcb_poll_for_queued_event(xcb)) {
                takeFromXcb(event);
            }
            if (image.out) {
                ++counts.waits;
                while (image.out && !refused) {
                    xcb_generic_event_t* event = xcb_wait_for_event(xcb);
                    if (event == nullptr) {
                        return false;
                    }
                    takeFromXcb(event);
                }
            }
            if (refused) {
                return false;
            }
        } else {
            for (int queued = XEventsQueued(display, QueuedAlready); queued > 0; --queued) {
                XEvent event;
                XNextEvent(display, &event);
                take(event);
            }
            if (image.out) {
                ++counts.waits;
                while (image.out) {
                    XEvent event;
                    XNextEvent(display, &event);
                    take(event);
                }
            }
        }
        MakeStores(stores[static_cast<std::size_t>(angle)], image.picture->data, window.format.bytesPerPixel);
        std::vector<XRectangle>& clip = clips[static_cast<std::size_t>(angle)];
        XSetClipRectangles(display, window.gc, 0, 0, clip.data(), static_cast<int>(clip.size()), Unsorted);
        XShmPutImage(display, window.window, window.gc, image.picture, 0, 0, 0, 0,
                     static_cast<unsigned int>(changes.Width()), static_cast<unsigned int>(changes.Height()), True);
        image.out = true;
        window.Send();
        counts.rects += static_cast<std::int64_t>(clip.size());
        ++frame;
        return true;
    };
    LoopFigures figures;
    const bool ran = TimeLoop(step, [&] {
        LoopCounts now = counts;
        now.requests = window.Requests();
        return now;
    }, false, loopSeconds, figures);
    XSync(display, False);
    for (int i = 0; i < count; ++i) {
        Image& image = images[static_cast<std::size_t>(i)];
        XShmDetach(display, &image.segment);
    }
    XSync(display, False);
    for (int i = 0; i < count; ++i) {
        Image& image = images[static_cast<std::size_t>(i)];
        shmdt(image.segment.shmaddr);
        image.picture->data = nullptr;
        XDestroyImage(image.picture);
    }
    return ran ? ReportLoop(figures) : ReportError("a frame failed");
}

int FillLoop(const CeilingLoop& loop) {
    const FrameChanges changes;
    Window window;
    if (!window.Open(changes.Width(), changes.Height())) {
        return ReportError(window.error);
    }
    Display* display = window.display;
    const Pixmap pixmap = XCreatePixmap(display, window.window, static_cast<unsigned int>(changes.Width()),
                                        static_cast<unsigned int>(changes.Height()),
                                        static_cast<unsigned int>(window.depth));
    // One graphics context per colour in use, its foreground set once.
    std::map<ColourValue, GC> contexts;
    auto contextOf = [&](ColourValue colour) {
        auto found = contexts.find(colour);
        if (found == contexts.end()) {
            XGCValues values{};
            values.graphics_exposures = False;
            values.foreground = window.format.Encode(colour);
            found = contexts.emplace(colour, XCreateGC(display, pixmap, GCGraphicsExposures | GCForeground, &values)).first;
        }
        return found->second;
    };
    // Each frame's fills, a list per colour, against the frame before.
    struct Fill {
        GC gc;
        std::vector<XRectangle> rects;
    };
    std::vector<std::vector<Fill>> fills(FrameChanges::frames);
    std::vector<std::vector<XRectangle>> clips(FrameChanges::frames);
    auto fillsOf = [&](const std::vector<ChangedRun>& runs) {
        std::vector<Fill> out;
        for (const FillRect& fill : changes.FillRects(runs, loop.joinRows)) {
            const GC gc = contextOf(fill.colour);
            if (out.empty() || out.back().gc != gc) {
                out.push_back({gc, {}});
            }
            out.back().rects.push_back({static_cast<short>(fill.rect.x), static_cast<short>(fill.rect.y),
                                        static_cast<unsigned short>(fill.rect.width),
                                        static_cast<unsigned short>(fill.rect.height)});
        }
        return out;
    };
    for (int f = 0; f < FrameChanges::frames; ++f) {
        const int shown = (f + FrameChanges::frames - 1) % FrameChanges::frames;
        fills[static_cast<std::size_t>(f)] = fillsOf(changes.Changes(shown, f));
        clips[static_cast<std::size_t>(f)] = ToX(changes.Damage(shown, f, loop.shape, loop.bands));
    }
    // The pixmap starts as the frame before the first.
    for (Fill& fill : fillsOf(changes.Changes(-1, FrameChanges::frames - 1))) {
        XFillRectangles(display, pixmap, fill.gc, fill.rects.data(), static_cast<int>(fill.rects.size()));
    }
    XSync(display, False);

    LoopCounts counts;
    std::int64_t frame = 0;
    auto step = [&]() {
        const auto angle = static_cast<std::size_t>(frame % FrameChanges::frames);
        for (Fill& fill : fills[angle]) {
            XFillRectangles(display, pixmap, fill.gc, fill.rects.data(), static_cast<int>(fill.rects.size()));
            counts.rects += static_cast<std::int64_t>(fill.rects.size());
        }
        std::vector<XRectangle>& clip = clips[angle];
        XSetClipRectangles(display, window.gc, 0, 0, clip.data(), static_cast<int>(clip.size()), Unsorted);
        XCopyArea(display, pixmap, window.window, window.gc, 0, 0, static_cast<unsigned int>(changes.Width()),
                  static_cast<unsigned int>(changes.Height()), 0, 0);
        window.Send();
        ++frame;
        return true;
    };
    LoopFigures figures;
    const bool ran = TimeLoop(step, [&] {
        LoopCounts now = counts;
        now.requests = window.Requests();
        return now;
    }, false, loopSeconds, figures);
    XSync(display, False);
    for (auto& [colour, gc] : contexts) {
        XFreeGC(display, gc);
    }
    XFreePixmap(display, pixmap);
    return ran ? ReportLoop(figures) : ReportError("a frame failed");
}

}  // namespace

int RunX11Ceiling(const CeilingLoop& loop) {
    return loop.way == CeilingLoop::Way::x11Fill ? FillLoop(loop) : SharedMemoryLoop(loop);
}

}  // namespace velmora::bench
