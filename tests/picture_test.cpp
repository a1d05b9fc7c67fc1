#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>

#include "canvas/picture.h"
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

// Channels narrower than 8 bits keep the colour's top bits; wider ones
// repeat its top bits below, so full stays full and black stays black.
// Decoding gives back what the channel keeps of the colour.
TEST(Picture, PixelFormatsOfOtherChannelWidthsKeepTheTopBits) {
    struct Case {
        PixelFormat format;
        ColourValue colour;
        std::uint32_t pixel;
        ColourValue decoded;
    };
    constexpr PixelFormat rgb565{11, 5, 0, 0, 5, 6, 5, 2};
    constexpr PixelFormat rgb101010{20, 10, 0, 0, 10, 10, 10, 4};
    const Case cases[] = {
        {rgb565, Colour(0, 250, 0), 62u << 5, Colour(0, 251, 0)},
        {rgb565, Colour(255, 255, 255), 0xFFFFu, Colour(255, 255, 255)},
        {rgb565, Colour(0x88, 0x44, 0x11), (0x11u << 11) | (0x11u << 5) | 0x02u, Colour(0x8C, 0x45, 0x10)},
        {rgb101010, Colour(0, 250, 0), 1003u << 10, Colour(0, 250, 0)},
        {rgb101010, Colour(255, 255, 255), 0x3FFFFFFFu, Colour(255, 255, 255)},
        {rgb101010, Colour(1, 2, 3), (4u << 20) | (8u << 10) | 12u, Colour(1, 2, 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.format.Encode(c.colour), c.pixel) << std::hex << c.colour;
        EXPECT_EQ(c.format.Decode(c.pixel), c.decoded) << std::hex << c.colour;
    }
}

// The layouts a present may hand the canvas: a channel wider than the
// colour's bits repeated once, narrower than a bit, or reaching past the
// pixel cannot be written, and the window system's own check refuses such a
// screen. Every channel width that is writable keeps the colour's top bits
// and fills the channel when full.
TEST(Picture, OnlyPixelFormatsWithChannelsTheCanvasCanWriteAreWritable) {
    struct Case {
        const char* name;
        PixelFormat format;
        bool writable;
    };
    const Case cases[] = {
        {"8 bits a channel in 32", PixelFormat{}, true},
        {"5, 6 and 5 bits in 16", PixelFormat{11, 5, 0, 0, 5, 6, 5, 2}, true},
        {"10 bits a channel in 32", PixelFormat{20, 10, 0, 0, 10, 10, 10, 4}, true},
        {"a 16-bit channel beside two of 8", PixelFormat{16, 8, 0, 0, 16, 8, 8, 4}, true},
        {"a 17-bit channel", PixelFormat{15, 8, 0, 0, 17, 7, 8, 4}, false},
        {"a channel of 24 bits", PixelFormat{8, 4, 0, 0, 24, 4, 4, 4}, false},
        {"a channel of no bits", PixelFormat{16, 8, 0, 0, 8, 0, 8, 4}, false},
        {"a channel past the top of the pixel", PixelFormat{28, 8, 0, 0, 8, 8, 8, 4}, false},
        {"a channel past the top of a 16-bit pixel", PixelFormat{11, 5, 0, 0, 6, 6, 5, 2}, false},
        {"a channel below the pixel", PixelFormat{16, 8, -1, 0, 8, 8, 8, 4}, false},
        {"opaque bits past a 16-bit pixel", PixelFormat{11, 5, 0, 0x10000u, 5, 6, 5, 2}, false},
        {"3 bytes a pixel", PixelFormat{16, 8, 0, 0, 8, 8, 8, 3}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.format.Writable(), c.writable) << c.name;
    }
    for (int bits = 1; bits <= PixelFormat::maxChannelBits; ++bits) {
        const PixelFormat redOfBits{0, 16, 24, 0, bits, 8, 8, 4};
        ASSERT_TRUE(redOfBits.Writable()) << bits << " bits";
        EXPECT_EQ(redOfBits.Encode(Colour(255, 0, 0)), (1u << bits) - 1u) << bits << " bits";
        EXPECT_EQ(redOfBits.Encode(Colour(0, 0, 0)), 0u) << bits << " bits";
        if (bits >= 8) {
            EXPECT_EQ(redOfBits.Decode(redOfBits.Encode(Colour(0xA5, 1, 2))), Colour(0xA5, 1, 2)) << bits << " bits";
        }
    }
    EXPECT_EQ(PixelFormat::Widen(0xA5, PixelFormat::maxChannelBits), 0xA5A5u);
    EXPECT_EQ(PixelFormat::Narrow(0xA5A5u, PixelFormat::maxChannelBits), 0xA5u);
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

// Pixels whose four bytes are alike (black, opaque white) are stored as
// bytes; every other pixel as 32-bit words. Either way the box must get the
// exact pixel and nothing outside it may change, padding included.
TEST(Picture, FillBoxStoresTheExactPixelWhateverItsBytes) {
    struct Case {
        PixelFormat format;
        ColourValue colour;
        std::uint32_t pixel;
    };
    const Case cases[] = {
        {PixelFormat{}, Colour(0, 0, 0), 0x00000000u},
        {PixelFormat{16, 8, 0, 0xFF000000u}, Colour(255, 255, 255), 0xFFFFFFFFu},
        {PixelFormat{16, 8, 0, 0xFF000000u}, Colour(0, 0, 0), 0xFF000000u},
        {PixelFormat{}, Colour(7, 7, 7), 0x00070707u},
        {PixelFormat{16, 8, 0, 0x07000000u}, Colour(7, 7, 7), 0x07070707u},
    };
    constexpr std::uint32_t untouched = 0x12345678u;
    struct Box {
        std::int32_t x, y, w, h;
    };
    // 5 x 3 visible pixels in rows of 5 (one run for a whole-picture box) and
    // in rows of 6 (a run per row, the padding column untouched).
    const Box boxes[] = {{0, 0, 5, 3}, {1, 1, 3, 2}};
    for (const Case& c : cases) {
        for (const std::int32_t pitch : {5, 6}) {
            for (const Box& box : boxes) {
                std::uint32_t pixels[18];
                std::fill(std::begin(pixels), std::end(pixels), untouched);
                Picture picture(pixels, 5, 3, pitch, c.format);
                picture.FillBox(box.x, box.y, box.w, box.h, c.colour);
                for (std::int32_t i = 0; i < 18; ++i) {
                    const std::int32_t x = i % pitch;
                    const std::int32_t y = i / pitch;
                    const bool inside = x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
                    EXPECT_EQ(pixels[i], inside ? c.pixel : untouched)
                        << "pixel " << std::hex << c.pixel << std::dec << ", rows of " << pitch << ", box " << box.x
                        << "," << box.y << " " << box.w << "x" << box.h << ", at " << x << "," << y;
                }
            }
        }
    }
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
