#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "canvas/picture.h"

namespace velmora::test {

// A picture with its own pixels, for drawing into in tests.
struct OwnedPicture {
    OwnedPicture(std::int32_t width, std::int32_t height, ColourValue fill, PixelFormat format = {})
        : pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), format.Encode(fill)),
          picture(pixels.data(), width, height, width, format) {}
    OwnedPicture(const OwnedPicture&) = delete;
    OwnedPicture& operator=(const OwnedPicture&) = delete;

    std::vector<std::uint32_t> pixels;
    Picture picture;
};

// The picture as text, one line per row: '.' for black (colour 0), '#' for
// any other colour.
inline std::string Art(const Picture& picture) {
    std::string art;
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            art += picture.ColourAt(x, y) == 0 ? '.' : '#';
        }
        art += '\n';
    }
    return art;
}

}  // namespace velmora::test
