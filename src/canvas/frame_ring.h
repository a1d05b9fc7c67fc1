#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "canvas/run_canvas.h"

namespace velmora {

// Which of a few images the display server may still be reading, and which
// one the next frame goes into. An image is written only once it is free;
// the canvas brings it up from the frame it last held, so every image handed
// over holds a whole, exact frame.
//
// The ring only keeps the books. The present that owns it hands the images
// to its server and tells the ring when the server lets go of one; a frame
// is never held back while an image is free:
//
//     int image = ring.FreeImage();
//     while (image < 0) { wait for a release; image = ring.FreeImage(); }
//     rects = ring.Fill(image);
//     if (!rects.empty()) hand `image` over, showing `rects`;
class FrameRing {
public:
    static constexpr int maxImages = RunCanvas::maxTargets;

    // `canvas` must have been made for at least `images.size()` targets; the
    // images become its targets, all free.
    void Start(RunCanvas& canvas, std::span<const PixelTarget> images);
    bool Started() const { return canvas_ != nullptr; }

    // A free image for the next frame, the one let go of longest ago first;
    // -1 while the server reads every one.
    int FreeImage() const;
    // Brings free `image` up to the canvas's picture and returns the
    // rectangles of the screen that differ from the frame shown last (the
    // whole picture once the canvas has forgotten it). From here the image
    // counts as held until Release, unless nothing is to be shown.
    std::span<const PresentRect> Fill(int image);

    // The server has finished reading `image`. False, changing nothing, when
    // the ring did not count it as held (a release sent twice, or for an
    // image the server was never given): the image may be in the server's
    // hands again by now.
    bool Release(int image);
    // The server has finished reading `image` and, as it reads in order,
    // every image handed over before it: a present that asks the server to
    // say so for only some of its images learns of the others this way.
    // False, changing nothing, when `image` is not held.
    bool ReleaseThrough(int image);
    // Every image is free again, as after the server has answered every
    // request sent so far.
    void ReleaseAll();

    bool Held(int image) const { return held_[static_cast<std::size_t>(image)]; }
    int Images() const { return images_; }
    int ImagesHeld() const;
    // The held image handed over longest ago, the first the server will let
    // go of when it reads in order; -1 when none is held.
    int OldestHeld() const;

private:
    RunCanvas* canvas_ = nullptr;
    int images_ = 0;
    std::array<bool, maxImages> held_{};
    // When each image was last handed over, counted in frames: the oldest
    // free image is the one whose pixels the server let go of first.
    std::array<std::uint64_t, maxImages> handedAt_{};
    std::uint64_t frames_ = 0;
};

}  // namespace velmora
