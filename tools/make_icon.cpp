// Draws the 64 x 64 icon with the program's own triangle fill and writes it
// as a PNG. `make icon` runs it to refresh data/velmora.png.
#include <cstdint>
#include <iostream>
#include <vector>

#include "image/icon.h"
#include "image/png.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << (argc > 0 ? argv[0] : "velmora_make_icon") << " OUTPUT.png\n";
        return 2;
    }
    using velmora::iconSize;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(iconSize) * iconSize);
    velmora::Picture picture(pixels.data(), iconSize, iconSize, iconSize, velmora::PixelFormat{});
    velmora::DrawIcon(picture);
    if (auto error = velmora::WritePng(argv[1], picture)) {
        std::cerr << "velmora_make_icon: " << *error << '\n';
        return 1;
    }
    return 0;
}
