/*
 * Works out where the triangle's corners fall for a whole-degree angle and paints one frame from
 * them. DrawFrame gets three points 120 degrees apart on one circle from TriangleCorners and hands
 * them to FillTriangle. Nothing is kept between calls, so a frame depends only on its angle.
 */
#include "app/animation.h"

#include <bit>
#include <cmath>

#include "raster/fill_triangle.h"

namespace velmora {

static_assert(std::bit_cast<std::uint32_t>(degToRad) == 0x3C8EFA35u, "degToRad must be the float nearest 0.017453292");

namespace {

constexpr double centreX = 320.0;
constexpr double centreY = 240.0;

struct Corner {
    std::int32_t x, y;
};

// theta and both coordinates in double precision; the cast truncates toward
// zero, so at angle 0 the third corner's x is 219, not 220.
Corner CornerAt(double theta) {
    const double r = static_cast<double>(radius);
    return {static_cast<std::int32_t>(r * std::cos(theta) + centreX),
            static_cast<std::int32_t>(r * std::sin(theta) + centreY)};
}

}  // namespace

Corners TriangleCorners(std::int32_t angle) {
    // At angle 0 the corners come out as (520, 240), (220, 413) and (219, 66).
    const double factor = static_cast<double>(degToRad);
    const double degrees = static_cast<double>(angle);
    const Corner first = CornerAt(degrees * factor);
    const Corner second = CornerAt((degrees + 120.0) * factor);
    const Corner third = CornerAt((degrees + 240.0) * factor);
    return {first.x, first.y, second.x, second.y, third.x, third.y};
}

void DrawFrame(Picture& picture, std::int32_t angle) {
    // Clearing comes first, or the triangle of the frame before would show through.
    picture.FillBox(0, 0, canvasWidth, canvasHeight, backgroundColour);
    const Corners c = TriangleCorners(angle);
    FillTriangle(picture, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, triangleColour);
}

}  // namespace velmora
