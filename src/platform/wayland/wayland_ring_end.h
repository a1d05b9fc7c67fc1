#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "canvas/frame_ring.h"

namespace velmora {

// The Wayland end of the frame ring, apart from libwayland so that it can
// be tried against a fake compositor: it learns from wl_buffer.release
// which buffers the compositor has let go of, and tells the ring.
//
// A buffer counts as held from its commit until its release event. A
// release of a buffer that is not held (one the compositor sends twice, or
// for a buffer it was never given) changes nothing: the buffer it names may
// already be in the compositor's hands again.
class WaylandRingEnd final : public RingEnd {
public:
    // What the end needs of the connection.
    class Connection {
    public:
        // Attaches buffer `image` to the surface, damages `rects` of it,
        // commits and flushes. False when the compositor cannot be reached.
        virtual bool Commit(int image, std::span<const PresentRect> rects) = 0;
        // Dispatches what has arrived on the program's own event queue,
        // reading the socket without blocking; with `block`, first waits
        // until something arrives. Release events come back through
        // WaylandRingEnd::Released while it runs. False when the connection
        // is gone.
        virtual bool Dispatch(bool block) = 0;

    protected:
        ~Connection() = default;
    };

    explicit WaylandRingEnd(Connection& connection) : connection_(connection) {}

    // From buffer `image`'s release event.
    void Released(int image);

    bool HandOver(int image, std::span<const PresentRect> rects) override;
    bool CollectReleases(FrameRing& ring, bool wait) override;

    bool Held(int image) const { return held_[static_cast<std::size_t>(image)]; }
    // Releases that named a buffer not held, and were ignored.
    std::int64_t StrayReleases() const { return strays_; }
    // Dispatches that had to block for a buffer.
    std::int64_t BlockingDispatches() const { return blocking_; }

private:
    // Tells the ring of the buffers released since the last call; true when
    // there was at least one.
    bool Deliver(FrameRing& ring);

    Connection& connection_;
    std::array<bool, FrameRing::maxImages> held_{};
    std::array<bool, FrameRing::maxImages> released_{};  // not yet told to the ring
    std::int64_t strays_ = 0;
    std::int64_t blocking_ = 0;
};

}  // namespace velmora
