#pragma once

#include <cstdint>
#include <span>

#include "canvas/frame_ring.h"
#include "canvas/run_canvas.h"

namespace velmora {

// What one frame does with a ring of images in memory the display server
// reads itself (X11's shared-memory images, Wayland's wl_shm buffers),
// apart from the connection so that a test can be the server: a free image
// is brought up to the picture and handed over; when the server holds every
// image, the frame waits for it to let go of one. The ring keeps the books,
// and the server's word that it has read an image is what frees it there.
//
// The connection is read only when the books say every image is held: one
// read then brings every release that came since the last, where a read
// each frame would mostly bring one, and cost a poll and a read each time.
//
// An image counts as held from its hand-over until its release. A release
// of an image not held (one the server sends twice, or for an image it was
// never given) changes nothing: the image it names may be in the server's
// hands again already.
class ShmFrames {
public:
    // What the frames need of the connection.
    class Server {
    public:
        // Hands image `image` to the server, showing `rects` of it, and
        // sends it. False when the server cannot be reached.
        virtual bool HandOver(int image, std::span<const PresentRect> rects) = 0;
        // How much a read may take in: only what the connection has read
        // already, what the socket holds now, or, when it holds nothing,
        // what comes next.
        enum class Read { queued, ready, waiting };
        // Takes in the server's answers after reading as `read` says.
        // Releases come back through ShmFrames::Released or ReleasedThrough
        // while it runs. A wait for what comes next ends early, having read
        // nothing, when the user asks the program to end. False when the
        // connection is gone, or the server refused a request.
        virtual bool TakeAnswers(Read read) = 0;
        // Whether the user has asked the program to end (by a signal).
        virtual bool QuitAsked() const = 0;

    protected:
        ~Server() = default;
    };

    explicit ShmFrames(Server& server) : server_(server) {}

    // The images become the canvas's targets, all free.
    void Start(RunCanvas& canvas, std::span<const PixelTarget> images) { ring_.Start(canvas, images); }
    bool Started() const { return ring_.Started(); }
    // Hands over the canvas's picture, as much as the canvas says changed
    // on screen. False when the server cannot be reached, or refused a
    // request. Once the user has asked the program to end, a frame that
    // finds every image held does not wait: it is left out, and the canvas
    // keeps the picture.
    bool Show();
    // From the server's word that it has read image `image`.
    void Released(int image);
    // From the server's word that it has read image `image` and, as it
    // reads them in order, every image handed over before it.
    void ReleasedThrough(int image);

    bool Held(int image) const { return ring_.Held(image); }
    // Whether the server holds every image, so that the next frame would
    // wait for a release.
    bool AllHeld() const { return ring_.FreeImage() < 0; }
    // Releases that named an image not held, and were ignored.
    std::int64_t StrayReleases() const { return strays_; }
    // Frames that found every image held, and waited.
    std::int64_t Waits() const { return waits_; }
    // Reads that blocked for an image.
    std::int64_t BlockingReads() const { return blocking_; }
    // Frames left out because the program was to end.
    std::int64_t FramesLeftOut() const { return leftOut_; }

private:
    Server& server_;
    FrameRing ring_;
    std::int64_t strays_ = 0;
    std::int64_t waits_ = 0;
    std::int64_t blocking_ = 0;
    std::int64_t leftOut_ = 0;
};

}  // namespace velmora
