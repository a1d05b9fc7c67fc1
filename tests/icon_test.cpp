// The icon files in data/: the PNG is what the icon tool draws now, and the
// hand-written SVG shows the same triangle in the same colours.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "image/icon.h"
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
