#include <gtest/gtest.h>

#include <climits>

#include "platform/picture.h"
#include "support/pictures.h"

namespace velmora {
namespace {

TEST(Colour, PacksRedGreenBlueAndMapsToThePixelLayout) {
    EXPECT_EQ(Colour(0, 250, 0), 250u * 256u);
    EXPECT_EQ(Colour(1, 2, 3), 1u + 2u * 256u + 3u * 65536u);

    const PixelFormat bgra{8, 16, 24, 0x000000FFu};  // alpha in the low byte
    const std::uint32_t pixel = bgra.Encode(Colour(0x11, 0x22, 0x33));
    EXPECT_EQ(pixel, 0x332211FFu);
    EXPECT_EQ(bgra.Decode(pixel), Colour(0x11, 0x22, 0x33));
    EXPECT_EQ(PixelFormat{}.Encode(Colour(0x11, 0x22, 0x33)), 0x00112233u);
}

TEST(Picture, FillBoxClipsToThePicture) {
    struct Case {
        std::int32_t x, y, w, h;
        const char* art;
    };
    const Case cases[] = {
        {1, 1, 2, 1, "....\n.##.\n....\n"},
        {-3, -3, 5, 5, "##..\n##..\n....\n"},
        {3, 2, 100, 100, "....\n....\n...#\n"},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, "....\n....\n....\n"},
        {-10, 1, INT_MAX, 1, "....\n####\n....\n"},
        {2, 0, 0, 3, "....\n....\n....\n"},
    };
    for (const Case& c : cases) {
        test::OwnedPicture p(4, 3, 0);
        p.picture.FillBox(c.x, c.y, c.w, c.h, 1);
        EXPECT_EQ(test::Art(p.picture), c.art) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(Picture, FillBoxRespectsRowPadding) {
    // 3 x 2 visible pixels in rows of 4: the padding column stays untouched.
    std::uint32_t pixels[8] = {};
    Picture picture(pixels, 3, 2, 4, PixelFormat{});
    picture.FillBox(0, 0, 3, 2, Colour(0, 0, 9));
    EXPECT_EQ(pixels[2], 9u);
    EXPECT_EQ(pixels[3], 0u);
    EXPECT_EQ(pixels[6], 9u);
    EXPECT_EQ(pixels[7], 0u);
}

TEST(Picture, LinesCoverBothEndsInEitherOrderAndClip) {
    struct Case {
        std::int32_t xa, ya, xb, yb;
        const char* art;
    };
    const Case cases[] = {
        {1, 0, 3, 0, ".###.\n.....\n.....\n"},
        {3, 0, 1, 0, ".###.\n.....\n.....\n"},
        {-100, 2, 100, 2, ".....\n.....\n#####\n"},
        {0, 5, 4, 5, ".....\n.....\n.....\n"},
        {0, 0, 4, 2, "#....\n.##..\n...##\n"},
        {4, 2, 0, 0, "#....\n.##..\n...##\n"},
        {2, -5, 2, 50, "..#..\n..#..\n..#..\n"},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, "#....\n.#...\n..#..\n"},
    };
    for (const Case& c : cases) {
        test::OwnedPicture p(5, 3, 0);
        p.picture.DrawLine(c.xa, c.ya, c.xb, c.yb, 1);
        EXPECT_EQ(test::Art(p.picture), c.art) << c.xa << "," << c.ya << " to " << c.xb << "," << c.yb;
    }
}

}  // namespace
}  // namespace velmora
