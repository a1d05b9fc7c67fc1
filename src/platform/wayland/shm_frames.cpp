#include "platform/wayland/shm_frames.h"

namespace velmora::wayland {

void ShmFrames::Released(int buffer) {
    if (!ring_.Release(buffer)) {
        ++strays_;
    }
}

bool ShmFrames::Show(bool whole) {
    using Read = Compositor::Read;
    if (!ring_.Started() || !compositor_.Dispatch(Read::queued)) {
        return false;
    }
    int buffer = ring_.FreeImage();
    if (buffer < 0) {
        if (!compositor_.Dispatch(Read::ready)) {
            return false;
        }
        buffer = ring_.FreeImage();
    }
    if (buffer < 0) {
        ++waits_;
    }
    // Other events may wake the wait (a format, a release named twice): only
    // a buffer let go of ends it, or the user's asking the program to end,
    // which a compositor that has stopped answering would otherwise keep
    // waiting.
    while (buffer < 0) {
        if (compositor_.QuitAsked()) {
            ++leftOut_;
            return true;
        }
        ++blocking_;
        if (!compositor_.Dispatch(Read::waiting)) {
            return false;
        }
        buffer = ring_.FreeImage();
    }
    const std::span<const PresentRect> rects = ring_.Fill(buffer, whole);
    return rects.empty() || compositor_.Commit(buffer, rects);
}

}  // namespace velmora::wayland
