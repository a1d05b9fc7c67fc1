/*
 * Times how long an X server takes to answer a one-pixel put followed by a sync. Setup chooses
 * between a shared-memory image and an ordinary one, the loop repeats put and sync until the time
 * is up, and the teardown follows the same choice.
 */
#include "round_trip.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>

namespace velmora::bench {

RoundTripLoop MeasureRoundTrips(double seconds) {
    RoundTripLoop result;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        result.error = "cannot connect to the X server";
        return result;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 640, 480, 0, 0, 0);
    XMapWindow(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    Visual* visual = DefaultVisual(display, screen);
    const auto depth = static_cast<unsigned int>(DefaultDepth(display, screen));
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    result.sharedMemory = XShmQueryExtension(display) != 0;
    if (result.sharedMemory) {
        image = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &segment, 1, 1);
        segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * 1, IPC_CREAT | 0600);
        segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        // The server only reads the pixel, so it can attach the segment read-only.
        segment.readOnly = True;
        XShmAttach(display, &segment);
        // The server must have attached before the segment is marked for removal. After that mark
        // the segment lasts until the last detach, so none is left behind if the process dies.
        XSync(display, False);
        shmctl(segment.shmid, IPC_RMID, nullptr);
    } else {
        static char pixel[8];
        image = XCreateImage(display, visual, depth, ZPixmap, 0, pixel, 1, 1, 32, 0);
    }
    // Finishes the setup requests before the clock starts.
    XSync(display, False);
    using Clock = std::chrono::steady_clock;
    std::int64_t frames = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto now = start;
    while (now < end) {
        // The clock is read once per hundred frames, so its cost hardly weighs on the result.
        for (int i = 0; i < 100; ++i) {
            if (result.sharedMemory) {
                XShmPutImage(display, window, gc, image, 0, 0, 0, 0, 1, 1, False);
            } else {
                XPutImage(display, window, gc, image, 0, 0, 0, 0, 1, 1);
            }
            // Waits until the server has processed the put, which keeps requests from piling up in
            // the connection.
            XSync(display, False);
        }
        frames += 100;
        now = Clock::now();
    }
    // Divides by the time really taken, overrun included: 20100 frames in 2.01 seconds give 100000
    // ns each.
    result.nsPerFrame = std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(frames);
    if (result.sharedMemory) {
        XShmDetach(display, &segment);
        XSync(display, False);
        image->data = nullptr;
        XDestroyImage(image);
        shmdt(segment.shmaddr);
    } else {
        // XDestroyImage would otherwise free the pixel, which is static and not from malloc.
        image->data = nullptr;
        XDestroyImage(image);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    result.ok = true;
    return result;
}

}  // namespace velmora::bench
