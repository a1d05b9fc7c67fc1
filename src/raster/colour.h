#pragma once

#include <cstdint>

namespace velmora {

// A colour as the program speaks of it: red in bits 0-7, green in bits 8-15,
// blue in bits 16-23, bits 24-31 zero. Backends translate it to whatever
// their pixels store.
using ColourValue = std::uint32_t;

constexpr ColourValue Colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return ColourValue{red} + 256u * ColourValue{green} + 65536u * ColourValue{blue};
}

constexpr std::uint8_t RedOf(ColourValue colour) { return static_cast<std::uint8_t>(colour & 0xFFu); }
constexpr std::uint8_t GreenOf(ColourValue colour) { return static_cast<std::uint8_t>((colour >> 8) & 0xFFu); }
constexpr std::uint8_t BlueOf(ColourValue colour) { return static_cast<std::uint8_t>((colour >> 16) & 0xFFu); }

}  // namespace velmora
