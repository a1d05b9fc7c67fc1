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

// The colour values of the frame at `angle`, row by row.
inline std::vector<std::uint32_t> FrameColours(std::int32_t angle) {
    OwnedPicture frame(canvasWidth, canvasHeight, 0);
    DrawFrame(frame.picture, angle);
    std::vector<std::uint32_t> colours;
    for (std::uint32_t pixel : frame.pixels) {
        colours.push_back(frame.picture.Format().Decode(pixel));
    }
    return colours;
}

// Which angle a grabbed picture shows, if it is exactly one of the frames.
inline std::optional<std::int32_t> AngleShown(const std::vector<std::uint32_t>& grabbed) {
    static const std::map<std::uint64_t, std::int32_t> angles = [] {
        std::map<std::uint64_t, std::int32_t> result;
        for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
            result.emplace(Fingerprint(FrameColours(angle)), angle);
        }
        return result;
    }();
    const auto found = angles.find(Fingerprint(grabbed));
    if (found == angles.end() || FrameColours(found->second) != grabbed) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace velmora::test
