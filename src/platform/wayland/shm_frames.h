#pragma once

#include <cstdint>
#include <span>

#include "canvas/frame_ring.h"
#include "canvas/run_canvas.h"

namespace velmora::wayland {

// What one frame does with the wl_shm buffers, apart from libwayland so that
// a test can be the compositor: a free buffer is brought up to the picture,
// attached and committed; when the compositor holds every buffer, the frame
// waits for a release. The ring keeps the books, and wl_buffer.release is
// what frees a buffer in it.
//
// The socket is read only when the books say every buffer is held: one read
// then brings every release that came since the last, where a read each
// frame would mostly bring one, and cost a poll and a read each time.
//
// A buffer counts as held from its commit until its release event. A release
// of a buffer not held (one the compositor sends twice, or for a buffer it
// was never given) changes nothing: the buffer it names may be in the
// compositor's hands again already.
class ShmFrames {
public:
    // What the frames need of the connection.
    class Compositor {
    public:
        // Attaches buffer `buffer` to the surface, damages `rects` of it,
        // commits and flushes. False when the compositor cannot be reached.
        virtual bool Commit(int buffer, std::span<const PresentRect> rects) = 0;
        // How much a dispatch may read: only what libwayland has read
        // already, what the socket holds now, or, when it holds nothing,
        // what comes next.
        enum class Read { queued, ready, waiting };
        // Dispatches the present's own event queue after reading as `read`
        // says. Release events come back through ShmFrames::Released while
        // it runs. A wait for what comes next ends early, having read
        // nothing, when the user asks the program to end. False when the
        // connection is gone.
        virtual bool Dispatch(Read read) = 0;
        // Whether the user has asked the program to end (by a signal).
        virtual bool QuitAsked() const = 0;

    protected:
        ~Compositor() = default;
    };

    explicit ShmFrames(Compositor& compositor) : compositor_(compositor) {}

    // The buffers become the canvas's targets, all free.
    void Start(RunCanvas& canvas, std::span<const PixelTarget> buffers) { ring_.Start(canvas, buffers); }
    bool Started() const { return ring_.Started(); }
    // Commits the canvas's picture, only what changed damaged unless `whole`.
    // False when the compositor cannot be reached. Once the user has asked
    // the program to end, a frame that finds every buffer held does not
    // wait: it is left out, and the canvas keeps the picture.
    bool Show(bool whole);
    // From buffer `buffer`'s release event.
    void Released(int buffer);

    bool Held(int buffer) const { return ring_.Held(buffer); }
    // Releases that named a buffer not held, and were ignored.
    std::int64_t StrayReleases() const { return strays_; }
    // Frames that found every buffer held, and waited.
    std::int64_t Waits() const { return waits_; }
    // Dispatches that blocked for a buffer.
    std::int64_t BlockingDispatches() const { return blocking_; }
    // Frames left out because the program was to end.
    std::int64_t FramesLeftOut() const { return leftOut_; }

private:
    Compositor& compositor_;
    FrameRing ring_;
    std::int64_t strays_ = 0;
    std::int64_t waits_ = 0;
    std::int64_t blocking_ = 0;
    std::int64_t leftOut_ = 0;
};

}  // namespace velmora::wayland
