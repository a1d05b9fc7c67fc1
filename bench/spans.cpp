/*
 * Works out in advance which pixels each frame's triangle covers, and checks that filling them
 * gives the program's own picture. AnimationSpans runs the real FillTriangle on a SpanRecorder in
 * place of a picture, so the spans come from the same edge walk.
 */
#include "spans.h"

#include "raster/fill_triangle.h"

namespace velmora::bench {

namespace {

// A line target that keeps the spans instead of drawing them, clipped the
// way Picture clips a horizontal line.
class SpanRecorder {
public:
    SpanRecorder(std::int32_t width, std::int32_t height, std::vector<Span>& spans)
        : width_(width), height_(height), spans_(spans) {}

    std::int32_t Height() const { return height_; }

    void DrawLine(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb, ColourValue) {
        if (ya != yb || ya < 0 || ya >= height_) {
            return;
        }
        // Ends may come in either order: at width 640, 650 to -5 becomes 0..639, while 700 to 650
        // becomes 650..639 and is dropped.
        const std::int32_t left = std::max(std::min(xa, xb), 0);
        const std::int32_t right = std::min(std::max(xa, xb), width_ - 1);
        if (left <= right) {
            spans_.push_back({ya, left, right});
        }
    }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<Span>& spans_;
};

}  // namespace

std::vector<std::vector<Span>> AnimationSpans(std::int32_t width, std::int32_t height) {
    // Sized up front, since each recorder holds a reference to its element.
    std::vector<std::vector<Span>> all(anglePeriod);
    for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
        SpanRecorder recorder(width, height, all[static_cast<std::size_t>(angle)]);
        const Corners c = TriangleCorners(angle);
        FillTriangle(recorder, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, triangleColour);
    }
    return all;
}

bool FloorsMatchTheProgram() {
    const auto spans = AnimationSpans(canvasWidth, canvasHeight);
    // Both start white and carry over from angle to angle, so a pixel only one side fails to clear
    // shows up as a difference.
    Canvas program(canvasWidth, canvasHeight, Colour(255, 255, 255));
    Canvas floor(canvasWidth, canvasHeight, Colour(255, 255, 255));
    for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
        DrawFrame(program.picture, angle);
        DrawFrameFloor(floor, spans[static_cast<std::size_t>(angle)]);
        if (program.pixels != floor.pixels) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora::bench
