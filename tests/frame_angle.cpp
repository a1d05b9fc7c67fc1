// Says which of the program's frames each picture is, pixel for pixel: the
// browser test's reference. Each FILE holds a 640 x 480 picture as a
// canvas's image data gives it (bytes of red, green, blue and opacity, row
// by row). Prints one line per file: the angle of the frame it is exactly,
// or "none" with the reason. Exits 0 when every file was read, 1 otherwise.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "app/animation.h"
#include "support/frames.h"

namespace {

constexpr std::size_t pixelCount = static_cast<std::size_t>(velmora::canvasWidth) * velmora::canvasHeight;

void Report(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() != pixelCount * 4) {
        std::cout << "none: " << bytes.size() << " bytes, not a 640 x 480 picture\n";
        return;
    }
    std::vector<std::uint32_t> colours(pixelCount);
    std::size_t seeThrough = 0;
    for (std::size_t i = 0; i < pixelCount; ++i) {
        const unsigned char* pixel = &bytes[i * 4];
        colours[i] = velmora::Colour(pixel[0], pixel[1], pixel[2]);
        seeThrough += pixel[3] != 255 ? 1 : 0;
    }
    if (seeThrough != 0) {
        std::cout << "none: " << seeThrough << " pixels are not opaque\n";
        return;
    }
    if (const auto angle = velmora::test::AngleShown(colours)) {
        std::cout << *angle << '\n';
    } else {
        std::cout << "none: not exactly any of the program's frames\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: velmora_frame_angle FILE...\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (!std::ifstream(argv[i], std::ios::binary)) {
            std::cerr << "velmora_frame_angle: cannot read " << argv[i] << '\n';
            return 1;
        }
        Report(argv[i]);
    }
    return 0;
}
