// The icon files in data/: the PNG and the Windows icon are what the icon
// tool draws now, and the hand-written SVG shows the same triangle in the
// same colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "image/ico.h"
#include "app/icon.h"
#include "support/pictures.h"
#include "support/png_reader.h"

namespace velmora {
namespace {

const std::string dataDir = VELMORA_DATA_DIR;

std::vector<std::uint32_t> DrawnIcon() {
    test::OwnedPicture icon(iconSize, iconSize, Colour(255, 0, 255));
    DrawIcon(icon.picture);
    std::vector<std::uint32_t> colours;
    for (std::uint32_t pixel : icon.pixels) {
        colours.push_back(icon.picture.Format().Decode(pixel));
    }
    return colours;
}

std::string Hex(ColourValue colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", RedOf(colour), GreenOf(colour), BlueOf(colour));
    return text;
}

TEST(Icon, IsTheProgramsGreenTriangleOnBlack) {
    const std::vector<std::uint32_t> icon = DrawnIcon();
    auto at = [&icon](std::int32_t x, std::int32_t y) { return icon[static_cast<std::size_t>(y * iconSize + x)]; };
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63}, std::pair{63, 63},
                               std::pair{60, 10}, std::pair{60, 54}, std::pair{4, 32}}) {
        EXPECT_EQ(at(x, y), backgroundColour) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{24, 32}, std::pair{56, 32}, std::pair{9, 5}, std::pair{9, 59}}) {
        EXPECT_EQ(at(x, y), triangleColour) << x << "," << y;
    }
    for (std::uint32_t colour : icon) {
        ASSERT_TRUE(colour == backgroundColour || colour == triangleColour) << std::hex << colour;
    }
}

// Fails when the drawing changed and data/velmora.png was not refreshed with
// `make icon`.
TEST(Icon, CommittedPngIsWhatTheToolDraws) {
    const test::DecodedPng png = test::ReadPngFile(dataDir + "/velmora.png");
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, iconSize);
    ASSERT_EQ(png.height, iconSize);
    EXPECT_EQ(png.colours, DrawnIcon()) << "data/velmora.png is out of date; run `make icon`";
}

std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = value << 8 | bytes.at(at + i);
    }
    return value;
}

// The layout Windows reads: a one-entry directory, then a 32-bit bitmap of
// twice the height (pixels and mask) stored bottom row first as opaque
// blue-green-red, then an all-clear mask with rows padded to 32 bits.
TEST(Icon, IcoHoldsOneOpaqueBottomUpBitmap) {
    test::OwnedPicture picture(3, 2, 0);
    picture.picture.FillBox(0, 0, 1, 1, Colour(1, 2, 3));  // top left
    picture.picture.FillBox(2, 1, 1, 1, Colour(4, 5, 6));  // bottom right
    std::vector<std::uint8_t> ico;
    ASSERT_EQ(EncodeIco(picture.picture, ico), std::nullopt);
    const std::size_t pixelBytes = 3 * 2 * 4;
    const std::size_t maskBytes = 2 * 4;
    ASSERT_EQ(ico.size(), 22 + 40 + pixelBytes + maskBytes);
    // Header: reserved, icon, one image; entry: 3 x 2, one plane, 32 bits.
    EXPECT_EQ(LittleEndian(ico, 0, 2), 0u);
    EXPECT_EQ(LittleEndian(ico, 2, 2), 1u);
    EXPECT_EQ(LittleEndian(ico, 4, 2), 1u);
    EXPECT_EQ(ico[6], 3);
    EXPECT_EQ(ico[7], 2);
    EXPECT_EQ(LittleEndian(ico, 10, 2), 1u);
    EXPECT_EQ(LittleEndian(ico, 12, 2), 32u);
    EXPECT_EQ(LittleEndian(ico, 14, 4), 40 + pixelBytes + maskBytes);
    EXPECT_EQ(LittleEndian(ico, 18, 4), 22u);
    // Bitmap header: its size, 3 wide, 2 x 2 high, 32 bits, uncompressed.
    EXPECT_EQ(LittleEndian(ico, 22, 4), 40u);
    EXPECT_EQ(LittleEndian(ico, 26, 4), 3u);
    EXPECT_EQ(LittleEndian(ico, 30, 4), 4u);
    EXPECT_EQ(LittleEndian(ico, 36, 2), 32u);
    EXPECT_EQ(LittleEndian(ico, 38, 4), 0u);
    const std::vector<std::uint8_t> pixels(ico.begin() + 62, ico.begin() + 62 + pixelBytes);
    const std::vector<std::uint8_t> expected = {
        0, 0, 0, 255, 0, 0, 0, 255, 6, 5, 4, 255,  // bottom row first
        3, 2, 1, 255, 0, 0, 0, 255, 0, 0, 0, 255,
    };
    EXPECT_EQ(pixels, expected);
    EXPECT_TRUE(std::all_of(ico.end() - maskBytes, ico.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Icon, IcoRefusesPicturesAnEntryCannotHold) {
    for (const auto& [width, height] : {std::pair{257, 16}, std::pair{16, 257}, std::pair{0, 16}}) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height) + 1);
        const Picture picture(pixels.data(), width, height, width, PixelFormat{});
        std::vector<std::uint8_t> ico;
        EXPECT_NE(EncodeIco(picture, ico), std::nullopt) << width << " x " << height;
    }
}

// Fails when the drawing changed and data/velmora.ico, which goes into the
// Windows program, was not refreshed with `make icon`.
TEST(Icon, CommittedIcoIsWhatTheToolDraws) {
    test::OwnedPicture icon(iconSize, iconSize, 0);
    DrawIcon(icon.picture);
    std::vector<std::uint8_t> expected;
    ASSERT_EQ(EncodeIco(icon.picture, expected), std::nullopt);
    std::ifstream file(dataDir + "/velmora.ico", std::ios::binary);
    ASSERT_TRUE(file) << "cannot open data/velmora.ico";
    const std::vector<std::uint8_t> committed{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(committed, expected) << "data/velmora.ico is out of date; run `make icon`";
}

TEST(Icon, SvgDrawsTheSameTriangleInTheSameColours) {
    std::ifstream file(dataDir + "/velmora.svg");
    ASSERT_TRUE(file) << "cannot open data/velmora.svg";
    std::stringstream text;
    text << file.rdbuf();
    const std::string svg = text.str();

    std::smatch size;
    ASSERT_TRUE(std::regex_search(svg, size, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re")));
    EXPECT_EQ(size[1], std::to_string(iconSize));
    EXPECT_EQ(size[2], std::to_string(iconSize));

    std::smatch background;
    ASSERT_TRUE(std::regex_search(
        svg, background,
        std::regex(R"re(<rect x="0" y="0" width="(\d+)" height="(\d+)" fill="(#[0-9a-f]{6})")re")));
    EXPECT_EQ(background[1], std::to_string(iconSize));
    EXPECT_EQ(background[2], std::to_string(iconSize));
    EXPECT_EQ(background[3], Hex(backgroundColour));

    std::smatch triangle;
    ASSERT_TRUE(std::regex_search(
        svg, triangle, std::regex(R"re(<polygon points="(\d+),(\d+) (\d+),(\d+) (\d+),(\d+)" fill="(#[0-9a-f]{6})")re")));
    const Corners svgCorners = {std::stoi(triangle[1]), std::stoi(triangle[2]), std::stoi(triangle[3]),
                                std::stoi(triangle[4]), std::stoi(triangle[5]), std::stoi(triangle[6])};
    EXPECT_EQ(svgCorners, iconCorners);
    EXPECT_EQ(triangle[7], Hex(triangleColour));
}

}  // namespace
}  // namespace velmora
