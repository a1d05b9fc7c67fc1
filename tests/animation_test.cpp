#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/animation.h"
#include "support/pictures.h"

namespace velmora {
namespace {

TEST(TriangleCorners, MatchTheSinglePrecisionFactorAndTruncation) {
    // At 0 the third x is 219, not 220: 240 * degToRad falls just short of
    // 4 pi / 3 and the coordinate is truncated, not rounded.
    EXPECT_EQ(TriangleCorners(0), (Corners{520, 240, 220, 413, 219, 66}));
    EXPECT_EQ(TriangleCorners(45), (Corners{461, 381, 126, 291, 371, 46}));
}

// The two doubles either side of the true value of a sine or cosine: the
// results any faithful maths library may return.
std::vector<double> FaithfulResults(long double exact) {
    const double nearest = static_cast<double>(exact);
    if (static_cast<long double>(nearest) == exact) {
        return {nearest};
    }
    const double other = std::nextafter(nearest, static_cast<long double>(nearest) < exact ? 2.0 : -2.0);
    return {nearest, other};
}

// No corner of any angle depends on which faithful sine and cosine the maths
// library has, so every build draws the same pixels. All corners also lie in
// the band the picture never clips.
TEST(TriangleCorners, AreTheSameWithAnyFaithfulSineAndCosine) {
    auto truncated = [](double trig, double centre) { return static_cast<std::int32_t>(200.0 * trig + centre); };
    for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
        const Corners c = TriangleCorners(angle);
        const std::int32_t xs[] = {c.x1, c.x2, c.x3};
        const std::int32_t ys[] = {c.y1, c.y2, c.y3};
        for (int i = 0; i < 3; ++i) {
            const double theta = (static_cast<double>(angle) + 120.0 * i) * static_cast<double>(degToRad);
            for (const double cosine : FaithfulResults(std::cos(static_cast<long double>(theta)))) {
                EXPECT_EQ(truncated(cosine, 320.0), xs[i]) << "angle " << angle << " corner " << i;
            }
            for (const double sine : FaithfulResults(std::sin(static_cast<long double>(theta)))) {
                EXPECT_EQ(truncated(sine, 240.0), ys[i]) << "angle " << angle << " corner " << i;
            }
            EXPECT_GE(xs[i], 120);
            EXPECT_LE(xs[i], 520);
            EXPECT_GE(ys[i], 40);
            EXPECT_LE(ys[i], 440);
        }
    }
}

TEST(DrawFrame, ClearsToBlackAndFillsTheTriangleInGreen) {
    test::OwnedPicture frame(canvasWidth, canvasHeight, Colour(255, 255, 255));
    DrawFrame(frame.picture, 0);
    EXPECT_EQ(frame.picture.ColourAt(0, 0), Colour(0, 0, 0));
    EXPECT_EQ(frame.picture.ColourAt(639, 479), Colour(0, 0, 0));
    EXPECT_EQ(frame.picture.ColourAt(320, 240), Colour(0, 250, 0));
    for (const auto& [x, y] : {std::pair{520, 240}, std::pair{220, 413}, std::pair{219, 66}}) {
        EXPECT_EQ(frame.picture.ColourAt(x, y), Colour(0, 250, 0)) << x << "," << y;
    }
    EXPECT_EQ(frame.picture.ColourAt(521, 240), Colour(0, 0, 0));
}

// Fingerprint of all 360 frames, as drawn by a build with exact IEEE
// arithmetic. A compiler, flag or library change that moves one pixel of
// one frame changes it.
TEST(DrawFrame, AllFramesMatchTheReferenceFingerprint) {
    test::OwnedPicture frame(canvasWidth, canvasHeight, 0);
    std::uint64_t hash = 14695981039346656037ull;
    for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
        DrawFrame(frame.picture, angle);
        for (std::uint32_t pixel : frame.pixels) {
            hash = (hash ^ frame.picture.Format().Decode(pixel)) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 5578619122698034469u);
}

TEST(NextAngle, TurnsOneDegreeAndWrapsAfter359) {
    EXPECT_EQ(NextAngle(0), 1);
    EXPECT_EQ(NextAngle(358), 359);
    EXPECT_EQ(NextAngle(359), 0);
}

}  // namespace
}  // namespace velmora
