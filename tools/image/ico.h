#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "canvas/picture.h"

namespace velmora {

// The picture as a Windows icon file in memory: one image, stored as a
// 32-bit BGRA bitmap, fully opaque, which every Windows version and the
// resource compiler read. Returns why not instead when the picture has no
// pixels or is larger than the 256 x 256 an icon entry can hold.
//
// Debian's icotool (icoutils) writes the same file from data/velmora.png with
// `icotool -c -b 32`, but for the bitmap header's image size, where it
// counts the pixels only and this counts the mask too; readers take either,
// since an uncompressed bitmap may leave that field 0. Writing it here keeps
// `make icon` one program, with no other to install.
std::optional<std::string> EncodeIco(const Picture& picture, std::vector<std::uint8_t>& ico);

// The same, written to `path`; returns why not when it cannot be.
std::optional<std::string> WriteIco(const std::filesystem::path& path, const Picture& picture);

}  // namespace velmora
