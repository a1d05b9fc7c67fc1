/*
 * Runs the animation through a RunCanvas that presents into plain memory images in turn, and
 * compares each image before and after its present to count the pixels that really changed colour.
 */
#include "canvas_writes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/animation.h"
#include "canvas/run_canvas.h"

namespace velmora::bench {

double WrittenShare(int targets, int frames) {
    targets = std::clamp(targets, 1, RunCanvas::maxTargets);
    const std::size_t full = static_cast<std::size_t>(canvasWidth) * canvasHeight;
    RunCanvas canvas;
    canvas.Create(canvasWidth, canvasHeight, Colour(255, 255, 255), targets);
    std::vector<std::vector<std::uint32_t>> images(static_cast<std::size_t>(targets),
                                                   std::vector<std::uint32_t>(full, 0));
    for (int i = 0; i < targets; ++i) {
        canvas.AttachTarget(i, {images[static_cast<std::size_t>(i)].data(), canvasWidth, canvasHeight, canvasWidth,
                                PixelFormat{}});
    }
    std::vector<std::uint32_t> before(full);
    std::int64_t changed = 0;
    std::int32_t angle = 0;
    // The first `targets` frames fill blank images and are left out. With 3 targets and 720 frames
    // the loop runs 723 times and counts frames 3 to 722, so dividing by `frames` is exact;
    // `frames` must be above zero.
    for (int frame = 0; frame < targets + frames; ++frame) {
        DrawFrame(canvas.Drawing(), angle);
        angle = NextAngle(angle);
        std::vector<std::uint32_t>& image = images[static_cast<std::size_t>(frame % targets)];
        // The copy has to come before Present, which overwrites the image in place.
        before = image;
        canvas.Present(frame % targets);
        if (frame >= targets) {
            for (std::size_t i = 0; i < full; ++i) {
                changed += before[i] != image[i] ? 1 : 0;
            }
        }
    }
    return static_cast<double>(changed) / static_cast<double>(frames) / static_cast<double>(full);
}

}  // namespace velmora::bench
