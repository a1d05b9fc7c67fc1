// PNG files as the icon and screenshot tools write them, read back by the
// tests' reader; and that reader itself, on a file made without libpng and
// on broken files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "image/png.h"
#include "support/pictures.h"
#include "support/png_reader.h"

namespace velmora {
namespace {

// One picture to encode and read back. An empty `format` braces means the default layout, red in
// bits 16 to 23 and blue in the low byte.
struct PictureCase {
    // Becomes the end of the test's name, so it must be unique in the list and made of letters and
    // digits only.
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::int32_t pitch;  // in pixels; wider than the picture for padded rows
    PixelFormat format;
};

// Colours that tell red, green and blue apart and tell every pixel from its
// neighbours, so swapped channels, rows or columns all show.
ColourValue Pattern(std::int32_t x, std::int32_t y) {
    // The casts wrap modulo 256, which still keeps rows apart at the sizes used here: in the
    // picture 9 rows high, green runs 101, 130 and so on to 246 in row 5, then wraps to 19 in row
    // 6.
    return Colour(static_cast<std::uint8_t>(17 * x + 3), static_cast<std::uint8_t>(29 * y + 101),
                  static_cast<std::uint8_t>(7 * x + 11 * y + 200));
}

class PngRoundTrip : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixels) {
    const PictureCase& c = GetParam();
    // The filler stands in the padding words too, so an encoder that walked the buffer by width
    // instead of pitch would put it into the picture. With 4 x 3 pixels in rows of 7, 21 words are
    // set aside and only 12 of them get a pattern colour.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(c.pitch) * static_cast<std::size_t>(c.height),
                                      0xDEADBEEFu);
    Picture picture(pixels.data(), c.width, c.height, c.pitch, c.format);
    std::vector<ColourValue> expected;
    for (std::int32_t y = 0; y < c.height; ++y) {
        for (std::int32_t x = 0; x < c.width; ++x) {
            // FillBox turns the colour into the picture's own pixel layout, while `expected` keeps
            // the plain colour, so the comparison holds only if the encoder maps the layout back.
            // Going through x inside y gives the row order, top first, in which the reader lists
            // its colours.
            picture.FillBox(x, y, 1, 1, Pattern(x, y));
            expected.push_back(Pattern(x, y));
        }
    }

    std::vector<std::uint8_t> png;
    const auto error = EncodePng(picture, png);
    // The streamed message is evaluated only when the check fails, so `*error` is read only if
    // there is an error to read.
    ASSERT_FALSE(error) << *error;
    const test::DecodedPng decoded = test::DecodePng(png);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_EQ(decoded.colours, expected);
}

// PaddedRows has a pitch wider than its width. OtherPixelOrder puts red in the low byte and fills
// the top byte with ones, which must not leak into the colours.
INSTANTIATE_TEST_SUITE_P(Pictures, PngRoundTrip,
                         ::testing::Values(PictureCase{"OnePixel", 1, 1, 1, {}},
                                           PictureCase{"OddSizes", 5, 3, 5, {}},
                                           PictureCase{"TallAndNarrow", 2, 9, 2, {}},
                                           PictureCase{"PaddedRows", 4, 3, 7, {}},
                                           PictureCase{"OtherPixelOrder", 6, 4, 6, {0, 8, 16, 0xFF000000u}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PngEncoding, RefusesPicturesWithoutPixels) {
    std::uint32_t pixel = 0;
    // One side of zero is enough to be refused, and a negative side counts as no pixels too. A
    // single word backs all four pictures, so the refusal has to come before any row is read.
    for (const auto& [width, height] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{0, 0}, std::pair{-3, 2}}) {
        const Picture picture(&pixel, width, height, 1, PixelFormat{});
        std::vector<std::uint8_t> png;
        const auto error = EncodePng(picture, png);
        ASSERT_TRUE(error) << width << " x " << height;
        EXPECT_NE(error->find("at least one pixel"), std::string::npos) << *error;
    }
}

// Past what libpng writes: its refusal comes back as a message.
TEST(PngEncoding, RefusesPicturesLibpngWillNotWrite) {
    // libpng's default limit is 1,000,000 for either side, so each picture is over it by one in
    // one direction and 1 in the other, which keeps the buffer to about 4 MB.
    for (const auto& [width, height] : {std::pair{1'000'001, 1}, std::pair{1, 1'000'001}}) {
        test::OwnedPicture owned(width, height, Colour(1, 2, 3));
        // Starts out filled, so that finding it empty afterwards shows the failed encode cleared
        // it.
        std::vector<std::uint8_t> png = {1, 2, 3};
        const auto error = EncodePng(owned.picture, png);
        ASSERT_TRUE(error) << width << " x " << height;
        EXPECT_NE(error->find("libpng"), std::string::npos) << *error;
        EXPECT_NE(error->find(width > 1 ? "width" : "height"), std::string::npos) << *error;
        EXPECT_TRUE(png.empty()) << width << " x " << height;
    }
}

TEST(PngEncoding, WritesTheFileItEncodes) {
    test::OwnedPicture owned(3, 2, Colour(0, 250, 0));
    // The process number keeps test runs going on at the same time from writing each other's file.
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
    // The folder must not exist: opening the file then fails whatever rights the user running the
    // tests has.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmora-no-such-folder" / "out.png";
    const auto error = WritePng(path, owned.picture);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(path.string()), std::string::npos) << *error;
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A 3 x 2 file put together without libpng (Python's zlib and its CRC):
// top row red, green, blue unfiltered; bottom row (1, 2, 3), (250, 128, 7),
// (40, 50, 60) with the Sub filter, which the program's writer never uses.
const std::vector<std::uint8_t> handMadePng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xf1, 0x4d, 0x00,
    0x00, 0x00, 0x19, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xc0, 0x00, 0xc6, 0x8c,
    0x8c, 0x4c, 0xcc, 0x3f, 0xeb, 0x58, 0xf4, 0x36, 0x99, 0x02, 0x00, 0x37, 0x9e, 0x05, 0x95, 0x10, 0xfc,
    0x56, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};
// Where its parts start: the header's fields, the pixel data, the end.
constexpr std::size_t widthAt = 16;
// PNG numbers are four bytes, highest first, so `heightAt + 3` is the byte that holds a small
// height.
constexpr std::size_t heightAt = 20;
constexpr std::size_t bitDepthAt = 24;
constexpr std::size_t colourTypeAt = 25;
constexpr std::size_t interlaceAt = 28;
// The header's 13 bytes of data start at 16, so its CRC follows at 29.
constexpr std::size_t headerCrcAt = 29;
// Past the header's CRC, then the next chunk's length and type, four bytes each: 29 + 12 = 41.
constexpr std::size_t pixelDataAt = 41;
// Length, type and CRC of a chunk without data, four bytes each.
constexpr std::size_t endChunkBytes = 12;

TEST(PngReading, DecodesAFileMadeWithoutLibpng) {
    const test::DecodedPng decoded = test::DecodePng(handMadePng);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.width, 3);
    EXPECT_EQ(decoded.height, 2);
    const std::vector<ColourValue> expected = {Colour(255, 0, 0), Colour(0, 255, 0),    Colour(0, 0, 255),
                                               Colour(1, 2, 3),   Colour(250, 128, 7), Colour(40, 50, 60)};
    // The bottom row comes out right only if the reader undoes the Sub filter, which stores each
    // byte less the one a pixel to its left: (250, 128, 7) after (1, 2, 3) is stored as 249, 126,
    // 4.
    EXPECT_EQ(decoded.colours, expected);
}

// Sets one byte of the header and mends the header's CRC, so that only the
// edit is wrong with the file.
std::function<void(std::vector<std::uint8_t>&)> HeaderByte(std::size_t at, std::uint8_t value) {
    // Captured by value, since the edit runs long after this call has returned. `at` has to lie
    // within the header's data, 16 to 28.
    return [at, value](std::vector<std::uint8_t>& bytes) {
        bytes[at] = value;
        std::uint32_t crc = 0xFFFFFFFFu;
        // From 12 up to 28: a chunk's CRC covers its type and data but not its length.
        for (std::size_t i = headerCrcAt - 17; i < headerCrcAt; ++i) {  // the type and 13 bytes of data
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
            }
        }
        crc ^= 0xFFFFFFFFu;
        for (std::size_t i = 0; i < 4; ++i) {
            // Stored highest byte first, so the shifts go 24, 16, 8, 0.
            bytes[headerCrcAt + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
    };
}

struct BrokenFile {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> breakIt;
    const char* reason;  // part of the error, so that the file fails for the fault put in it
};

class PngReading : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(PngReading, SaysWhatIsWrongInsteadOfGivingPixels) {
    std::vector<std::uint8_t> bytes = handMadePng;
    GetParam().breakIt(bytes);
    // An edit that changed nothing would leave a good file and test nothing.
    ASSERT_NE(bytes, handMadePng);
    const test::DecodedPng decoded = test::DecodePng(bytes);
    EXPECT_NE(decoded.error.find(GetParam().reason), std::string::npos) << decoded.error;
    // A failed read must leave nothing of a half-decoded picture behind, even when the header
    // itself was read without trouble.
    EXPECT_EQ(decoded.width, 0);
    EXPECT_EQ(decoded.height, 0);
    EXPECT_TRUE(decoded.colours.empty()) << decoded.colours.size() << " colours";
}

// HeaderAltered sets the width directly and leaves the CRC stale, so the checksum is what fails.
// The HeaderByte cases mend it and get past that check to the one they are after: a height of 3 or
// 1 over two rows of data, or a width of 0x2003, 8195 pixels. CutBeforeTheEnd drops just the
// closing chunk, so the pixels are all there and the file must still be refused.
INSTANTIATE_TEST_SUITE_P(
    BrokenFiles, PngReading,
    ::testing::Values(
        BrokenFile{"Empty", [](auto& bytes) { bytes.clear(); }, "ends early"},
        BrokenFile{"NotAPng", [](auto& bytes) { bytes.assign({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}); },
                   "Not a PNG"},
        BrokenFile{"CutInThePixelData", [](auto& bytes) { bytes.resize(pixelDataAt + 9); }, "ends early"},
        BrokenFile{"CutBeforeTheEnd", [](auto& bytes) { bytes.resize(bytes.size() - endChunkBytes); }, "ends early"},
        BrokenFile{"BytesAfterTheEnd", [](auto& bytes) { bytes.insert(bytes.end(), {0, 0, 0, 0}); }, "after IEND"},
        BrokenFile{"PixelDataAltered", [](auto& bytes) { bytes[pixelDataAt + 6] ^= 0x10; }, "IDAT"},
        BrokenFile{"HeaderAltered", [](auto& bytes) { bytes[widthAt + 3] = 4; }, "IHDR: CRC error"},
        BrokenFile{"FewerRowsThanTheHeaderSays", HeaderByte(heightAt + 3, 3), "Not enough image data"},
        BrokenFile{"MoreRowsThanTheHeaderSays", HeaderByte(heightAt + 3, 1), "Too much image data"},
        BrokenFile{"WiderThanTheReaderTakes", HeaderByte(widthAt + 2, 0x20), "width exceeds"},
        BrokenFile{"SixteenBit", HeaderByte(bitDepthAt, 16), "not 8-bit RGB"},
        BrokenFile{"WithAlpha", HeaderByte(colourTypeAt, 6), "not 8-bit RGB"},
        BrokenFile{"Interlaced", HeaderByte(interlaceAt, 1), "not 8-bit RGB"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velmora
