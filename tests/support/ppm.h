#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {

// The colour values of a binary PPM (as grim writes one), row by row, or
// nothing when it is not a whole `width` x `height` picture of 8-bit
// channels.
inline std::optional<std::vector<std::uint32_t>> PpmColours(const std::string& ppm, int width, int height) {
    std::istringstream in(ppm);
    std::string magic;
    int w = 0;
    int h = 0;
    int maximum = 0;
    in >> magic >> w >> h >> maximum;
    in.get();
    if (!in || magic != "P6" || w != width || h != height || maximum != 255) {
        return std::nullopt;
    }
    const auto start = static_cast<std::size_t>(in.tellg());
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (ppm.size() != start + 3 * pixels) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> colours;
    colours.reserve(pixels);
    for (std::size_t i = start; i < ppm.size(); i += 3) {
        colours.push_back(static_cast<std::uint8_t>(ppm[i]) |
                          static_cast<std::uint32_t>(static_cast<std::uint8_t>(ppm[i + 1])) << 8 |
                          static_cast<std::uint32_t>(static_cast<std::uint8_t>(ppm[i + 2])) << 16);
    }
    return colours;
}

}  // namespace velmora::test
