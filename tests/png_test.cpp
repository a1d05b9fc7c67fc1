// PNG files as the icon and screenshot tools write them, read back by an
// independent decoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "image/png.h"
#include "support/pictures.h"
#include "support/png_reader.h"

namespace velmora {
namespace {

struct PictureCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::int32_t pitch;  // in pixels; wider than the picture for padded rows
    PixelFormat format;
};

// Colours that tell red, green and blue apart and tell every pixel from its
// neighbours, so swapped channels, rows or columns all show.
ColourValue Pattern(std::int32_t x, std::int32_t y) {
    return Colour(static_cast<std::uint8_t>(17 * x + 3), static_cast<std::uint8_t>(29 * y + 101),
                  static_cast<std::uint8_t>(7 * x + 11 * y + 200));
}

class PngRoundTrip : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixels) {
    const PictureCase& c = GetParam();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(c.pitch) * static_cast<std::size_t>(c.height),
                                      0xDEADBEEFu);
    Picture picture(pixels.data(), c.width, c.height, c.pitch, c.format);
    std::vector<ColourValue> expected;
    for (std::int32_t y = 0; y < c.height; ++y) {
        for (std::int32_t x = 0; x < c.width; ++x) {
            picture.FillBox(x, y, 1, 1, Pattern(x, y));
            expected.push_back(Pattern(x, y));
        }
    }

    std::vector<std::uint8_t> png;
    const auto error = EncodePng(picture, png);
    ASSERT_FALSE(error) << *error;
    const test::DecodedPng decoded = test::DecodePng(png);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_EQ(decoded.colours, expected);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngRoundTrip,
                         ::testing::Values(PictureCase{"OnePixel", 1, 1, 1, {}},
                                           PictureCase{"OddSizes", 5, 3, 5, {}},
                                           PictureCase{"TallAndNarrow", 2, 9, 2, {}},
                                           PictureCase{"PaddedRows", 4, 3, 7, {}},
                                           PictureCase{"OtherPixelOrder", 6, 4, 6, {0, 8, 16, 0xFF000000u}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PngEncoding, RefusesPicturesWithoutPixels) {
    std::uint32_t pixel = 0;
    for (const auto& [width, height] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{0, 0}, std::pair{-3, 2}}) {
        const Picture picture(&pixel, width, height, 1, PixelFormat{});
        std::vector<std::uint8_t> png;
        const auto error = EncodePng(picture, png);
        ASSERT_TRUE(error) << width << " x " << height;
        EXPECT_NE(error->find("at least one pixel"), std::string::npos) << *error;
    }
}

TEST(PngEncoding, WritesTheFileItEncodes) {
    test::OwnedPicture owned(3, 2, Colour(0, 250, 0));
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmora_png_test_" + std::to_string(getpid()) + ".png");
    const auto error = WritePng(path, owned.picture);
    ASSERT_FALSE(error) << *error;
    const test::DecodedPng decoded = test::ReadPngFile(path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.colours, std::vector<std::uint32_t>(6, Colour(0, 250, 0)));
}

TEST(PngEncoding, SaysWhyWhenTheFileCannotBeWritten) {
    test::OwnedPicture owned(2, 2, 0);
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmora-no-such-folder" / "out.png";
    const auto error = WritePng(path, owned.picture);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(path.string()), std::string::npos) << *error;
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace velmora
