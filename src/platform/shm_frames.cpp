#include "platform/shm_frames.h"

namespace velmora {

void ShmFrames::Released(int image) {
    if (!ring_.Release(image)) {
        ++strays_;
    }
}

void ShmFrames::ReleasedThrough(int image) {
    if (!ring_.ReleaseThrough(image)) {
        ++strays_;
    }
}

bool ShmFrames::Show() {
    using Read = Server::Read;
    if (!ring_.Started() || !server_.TakeAnswers(Read::queued)) {
        return false;
    }
    int image = ring_.FreeImage();
    if (image < 0) {
        if (!server_.TakeAnswers(Read::ready)) {
            return false;
        }
        image = ring_.FreeImage();
    }
    if (image < 0) {
        ++waits_;
    }
    // Other answers may wake the wait (a release named twice, an event
    // the frames do not want): only an image let go of ends it, or the
    // user's asking the program to end, which a server that has stopped
    // answering would otherwise keep waiting.
    while (image < 0) {
        if (server_.QuitAsked()) {
            ++leftOut_;
            return true;
        }
        ++blocking_;
        if (!server_.TakeAnswers(Read::waiting)) {
            return false;
        }
        image = ring_.FreeImage();
    }
    const std::span<const PresentRect> rects = ring_.Fill(image);
    return rects.empty() || server_.HandOver(image, rects);
}

}  // namespace velmora
