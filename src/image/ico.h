#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture.h"

namespace velmora {

// The picture as a Windows icon file in memory: one image, stored as a
// 32-bit BGRA bitmap, fully opaque, which every Windows version and the
// resource compiler read. Returns why not instead when the picture has no
// pixels or is larger than the 256 x 256 an icon entry can hold.
std::optional<std::string> EncodeIco(const Picture& picture, std::vector<std::uint8_t>& ico);

// The same, written to `path`; returns why not when it cannot be.
std::optional<std::string> WriteIco(const std::filesystem::path& path, const Picture& picture);

}  // namespace velmora
