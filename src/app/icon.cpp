/*
 * Paints the program's icon, a still triangle in the animation's colours, into a picture or into
 * ProgramIcon's own buffer.
 */
#include "app/icon.h"

#include "raster/fill_triangle.h"

namespace velmora {

void DrawIcon(Picture& picture) {
    picture.FillBox(0, 0, picture.Width(), picture.Height(), backgroundColour);
    const Corners& c = iconCorners;
    FillTriangle(picture, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, triangleColour);
}

// The buffer must exist before the picture that takes its address.
ProgramIcon::ProgramIcon()
    : pixels(static_cast<std::size_t>(iconSize) * iconSize),
      picture(pixels.data(), iconSize, iconSize, iconSize, PixelFormat{}) {
    DrawIcon(picture);
}

}  // namespace velmora
