#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "canvas/run_canvas.h"

namespace velmora {

class FrameRing;

// A window system's end of the ring: it hands an image to the display
// server to show and learns when the server has finished reading it.
class RingEnd {
public:
    // Hands `image`, which now holds the newest frame whole, to the display
    // server, which is to put `rects` of it (what differs from the frame
    // shown before) on the window; the request has left the program when
    // this returns. False when the server could not be given it.
    virtual bool HandOver(int image, std::span<const PresentRect> rects) = 0;
    // Calls ring.Release(image) for every image the server has finished
    // reading since the last call. Returns at once when `wait` is false;
    // otherwise returns once at least one image is free. False when that
    // cannot be learnt (the connection is gone).
    virtual bool CollectReleases(FrameRing& ring, bool wait) = 0;

protected:
    ~RingEnd() = default;
};

// Which of a few images the display server may still be reading, and which
// one the next frame goes into. An image is written only once it is free;
// the canvas brings it up from the frame it last held, so every image handed
// over holds a whole, exact frame. Frames are never held back: each is
// handed over as soon as it is drawn, and the ring waits only when every
// image is still being read.
class FrameRing {
public:
    static constexpr int maxImages = RunCanvas::maxTargets;

    // `canvas` must have been created for `images.size()` targets; the images
    // become its targets, all free.
    void Start(RunCanvas& canvas, RingEnd& end, std::span<const PixelTarget> images);
    void Stop();
    bool Started() const { return canvas_ != nullptr; }

    // Puts the canvas's picture into a free image and hands it over. With
    // `whole`, the whole picture is to be shown (the window was uncovered).
    // False when the end failed.
    bool Show(bool whole = false);

    // From the end: the server has finished reading `image`.
    void Release(int image);
    // Every image is free again, as after the server has answered every
    // request sent so far.
    void ReleaseAll();

    bool InFlight(int image) const { return inFlight_[static_cast<std::size_t>(image)]; }
    int Images() const { return images_; }
    int ImagesInFlight() const;
    // How many times a frame found no free image and had to wait.
    std::int64_t Waits() const { return waits_; }

private:
    int FreeImage() const;

    RunCanvas* canvas_ = nullptr;
    RingEnd* end_ = nullptr;
    int images_ = 0;
    int next_ = 0;  // where the search for a free image starts: the oldest first
    std::array<bool, maxImages> inFlight_{};
    std::int64_t waits_ = 0;
};

}  // namespace velmora
