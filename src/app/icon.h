#pragma once

#include <cstdint>
#include <vector>

#include "app/animation.h"
#include "canvas/picture.h"

namespace velmora {

// The program's icon: its own triangle as it stands before the first turn,
// pointing right, green on black. The corners lie on a circle of radius 32
// whose centre sits left of the middle so the triangle itself is centred;
// data/velmora.svg draws the same corners, data/velmora.png holds these
// pixels, and the window carries them too.
inline constexpr std::int32_t iconSize = 64;
inline constexpr Corners iconCorners = {56, 32, 8, 4, 8, 60};

// Fills the whole picture, which should be iconSize square, with the icon.
void DrawIcon(Picture& picture);

// The icon drawn into pixels of its own.
struct ProgramIcon {
    ProgramIcon();
    ProgramIcon(const ProgramIcon&) = delete;
    ProgramIcon& operator=(const ProgramIcon&) = delete;

    std::vector<std::uint32_t> pixels;
    Picture picture;
};

}  // namespace velmora
