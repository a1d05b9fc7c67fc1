#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture.h"

namespace velmora {

// The picture as a PNG file in memory: 8-bit RGB, no alpha, no interlace,
// which every viewer reads and is all the icon and the screenshot need.
// Returns why not instead when the picture has no pixels or is larger than
// PNG allows, or compression fails.
std::optional<std::string> EncodePng(const Picture& picture, std::vector<std::uint8_t>& png);

// The same, written to `path`; returns why not when it cannot be.
std::optional<std::string> WritePng(const std::filesystem::path& path, const Picture& picture);

}  // namespace velmora
