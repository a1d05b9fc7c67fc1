#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/animation.h"
#include "canvas/picture.h"

namespace velmora::bench {

// One row of a triangle as the picture finally writes it: pixels left..right
// inclusive, already clipped.
struct Span {
    std::int32_t y;
    std::int32_t left;
    std::int32_t right;
};

// The spans FillTriangle writes for the triangle at each angle 0..359, on a
// picture of the given size. Worked out once, so the floors time nothing but
// the stores.
std::vector<std::vector<Span>> AnimationSpans(std::int32_t width, std::int32_t height);

// Pixels in memory with a picture on them, for drawing into.
struct Canvas {
    Canvas(std::int32_t width, std::int32_t height, ColourValue fill)
        : pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), PixelFormat{}.Encode(fill)),
          picture(pixels.data(), width, height, width, PixelFormat{}) {}
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    std::vector<std::uint32_t> pixels;
    Picture picture;
};

// The floor of any span fill: the same pixels stored with a plain 32-bit
// fill, no rounding, no edge walk, no clipping.
inline void FillSpansPlain(std::uint32_t* pixels, std::int32_t pitch, const std::vector<Span>& spans,
                           std::uint32_t pixel) {
    for (const Span& span : spans) {
        std::fill_n(pixels + static_cast<std::ptrdiff_t>(span.y) * pitch + span.left, span.right - span.left + 1,
                    pixel);
    }
}

// The floor of a frame: clear everything, then the spans. The clear is the
// fastest there is: black is four zero bytes, a job for the C library's memset.
inline void DrawFrameFloor(Canvas& canvas, const std::vector<Span>& spans) {
    const PixelFormat& format = canvas.picture.Format();
    const std::uint32_t background = format.Encode(backgroundColour);
    if (background == 0) {
        std::memset(canvas.pixels.data(), 0, canvas.pixels.size() * sizeof background);
    } else {
        std::fill(canvas.pixels.begin(), canvas.pixels.end(), background);
    }
    FillSpansPlain(canvas.pixels.data(), canvas.picture.Width(), spans, format.Encode(triangleColour));
}

// True when the floors draw exactly what the program draws, for every frame.
// A floor that drew fewer pixels would flatter nothing but itself.
bool FloorsMatchTheProgram();

}  // namespace velmora::bench
