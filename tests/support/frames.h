#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/animation.h"
#include "support/pictures.h"

namespace velmora::test {

// Matching pictures grabbed from the real window against the frames the
// program can show, pixel for pixel.

inline std::uint64_t Fingerprint(const std::vector<std::uint32_t>& colours) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint32_t c : colours) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

// How many of the top bits of each 8-bit channel a display keeps: 8 each
// at 24 bits, 5, 6 and 5 at 16. A grab shows the kept bits, the rest zero.
struct ChannelBits {
    int red = 8;
    int green = 8;
    int blue = 8;
    auto operator<=>(const ChannelBits&) const = default;
};

inline std::uint32_t Reduced(std::uint32_t colour, const ChannelBits& bits) {
    const auto keep = [](int kept, int shift) { return ((0xFFu << (8 - kept)) & 0xFFu) << shift; };
    return colour & (keep(bits.red, 0) | keep(bits.green, 8) | keep(bits.blue, 16));
}

// The colour values of the frame at `angle`, row by row, as a display
// keeping `bits` of them shows it.
inline std::vector<std::uint32_t> FrameColours(std::int32_t angle, const ChannelBits& bits = {}) {
    OwnedPicture frame(canvasWidth, canvasHeight, 0);
    DrawFrame(frame.picture, angle);
    std::vector<std::uint32_t> colours;
    for (std::uint32_t pixel : frame.pixels) {
        colours.push_back(Reduced(frame.picture.Format().Decode(pixel), bits));
    }
    return colours;
}

// Which angle a grabbed picture shows, if it is exactly one of the frames
// in the display's precision.
inline std::optional<std::int32_t> AngleShown(const std::vector<std::uint32_t>& grabbed, const ChannelBits& bits = {}) {
    static std::map<ChannelBits, std::map<std::uint64_t, std::int32_t>> tables;
    std::map<std::uint64_t, std::int32_t>& angles = tables[bits];
    if (angles.empty()) {
        for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
            angles.emplace(Fingerprint(FrameColours(angle, bits)), angle);
        }
    }
    const auto found = angles.find(Fingerprint(grabbed));
    if (found == angles.end() || FrameColours(found->second, bits) != grabbed) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace velmora::test
