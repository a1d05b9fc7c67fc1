// Draws the 64 x 64 icon with the program's own triangle fill and writes it
// to each file named, as a PNG or, for a name ending in .ico, as a Windows
// icon. `make icon` runs it to refresh data/velmora.png and data/velmora.ico.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <vector>

#include "image/ico.h"
#include "app/icon.h"
#include "image/png.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << (argc > 0 ? argv[0] : "velmora_make_icon") << " OUTPUT.png|OUTPUT.ico...\n";
        return 2;
    }
    using velmora::iconSize;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(iconSize) * iconSize);
    velmora::Picture picture(pixels.data(), iconSize, iconSize, iconSize, velmora::PixelFormat{});
    velmora::DrawIcon(picture);
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path output = argv[i];
        const auto error = output.extension() == ".ico" ? velmora::WriteIco(output, picture)
                                                        : velmora::WritePng(output, picture);
        if (error) {
            std::cerr << "velmora_make_icon: " << *error << '\n';
            return 1;
        }
    }
    return 0;
}
