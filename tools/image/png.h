#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "canvas/picture.h"

namespace velmora {

// The picture as a PNG file in memory, written by libpng: 8-bit RGB, no
// alpha, no interlace, which every viewer reads and is all the icon and the
// screenshot need. Returns why not instead when the picture has no pixels,
// is larger than libpng writes (a million pixels on a side), or libpng
// fails.
std::optional<std::string> EncodePng(const Picture& picture, std::vector<std::uint8_t>& png);

// The same, written to `path`; returns why not when it cannot be.
std::optional<std::string> WritePng(const std::filesystem::path& path, const Picture& picture);

}  // namespace velmora
