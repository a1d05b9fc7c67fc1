#pragma once

#include <cstdint>

#include "raster/colour.h"
#include "canvas/picture.h"

namespace velmora {

inline constexpr const char* windowTitle = "Velmora";
inline constexpr std::int32_t canvasWidth = 640;
inline constexpr std::int32_t canvasHeight = 480;

// Distance from the centre to each corner, in pixels.
inline constexpr std::int32_t radius = 200;
// Degrees to radians, deliberately in single precision: every corner depends
// on this exact float, not on pi / 180.
inline constexpr float degToRad = 0.017453292f;
inline constexpr std::int32_t anglePeriod = 360;

inline constexpr ColourValue backgroundColour = Colour(0, 0, 0);
inline constexpr ColourValue triangleColour = Colour(0, 250, 0);

struct Corners {
    std::int32_t x1, y1, x2, y2, x3, y3;
    friend bool operator==(const Corners&, const Corners&) = default;
};

// The triangle's corners when it has turned `angle` degrees clockwise.
Corners TriangleCorners(std::int32_t angle);

// Clears the picture to black and fills the triangle at `angle` in green.
void DrawFrame(Picture& picture, std::int32_t angle);

// One degree on, 359 wrapping to 0.
constexpr std::int32_t NextAngle(std::int32_t angle) { return (angle + 1) % anglePeriod; }

}  // namespace velmora
