#include "platform/wayland/wayland_ring_end.h"

namespace velmora {

void WaylandRingEnd::Released(int image) {
    if (image < 0 || image >= FrameRing::maxImages || !held_[static_cast<std::size_t>(image)]) {
        ++strays_;
        return;
    }
    held_[static_cast<std::size_t>(image)] = false;
    released_[static_cast<std::size_t>(image)] = true;
}

bool WaylandRingEnd::HandOver(int image, std::span<const PresentRect> rects) {
    if (image < 0 || image >= FrameRing::maxImages || held_[static_cast<std::size_t>(image)]) {
        return false;  // the compositor still reads it: committing it again would show a frame being written
    }
    held_[static_cast<std::size_t>(image)] = true;
    return connection_.Commit(image, rects);
}

bool WaylandRingEnd::Deliver(FrameRing& ring) {
    bool any = false;
    for (int image = 0; image < FrameRing::maxImages; ++image) {
        if (released_[static_cast<std::size_t>(image)]) {
            released_[static_cast<std::size_t>(image)] = false;
            ring.Release(image);
            any = true;
        }
    }
    return any;
}

bool WaylandRingEnd::CollectReleases(FrameRing& ring, bool wait) {
    if (!connection_.Dispatch(false)) {
        return false;
    }
    bool any = Deliver(ring);
    // Other events may wake the wait (a format, a release named twice):
    // only a buffer let go of ends it.
    while (wait && !any) {
        ++blocking_;
        if (!connection_.Dispatch(true)) {
            return false;
        }
        any = Deliver(ring);
    }
    return true;
}

}  // namespace velmora
