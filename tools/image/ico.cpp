#include "image/ico.h"

#include "image/write_file.h"

namespace velmora {

namespace {

void PutLittleEndian16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutLittleEndian16(out, value & 0xFFFFu);
    PutLittleEndian16(out, value >> 16);
}

constexpr std::uint32_t directoryBytes = 6 + 16;  // the header and one entry
constexpr std::uint32_t bitmapHeaderBytes = 40;

}  // namespace

std::optional<std::string> EncodeIco(const Picture& picture, std::vector<std::uint8_t>& ico) {
    const std::int32_t width = picture.Width();
    const std::int32_t height = picture.Height();
    if (width <= 0 || height <= 0 || width > 256 || height > 256) {
        return "an icon is 1 to 256 pixels on a side, the picture is " + std::to_string(width) + " x " +
               std::to_string(height);
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // The transparency mask: one bit per pixel, rows padded to 32 bits; all
    // clear, since the 32-bit pixels carry full opacity themselves.
    const std::uint32_t maskRowBytes = (w + 31) / 32 * 4;
    const std::uint32_t imageBytes = bitmapHeaderBytes + 4 * w * h + maskRowBytes * h;

    ico.clear();
    // Reserved, type 1 (icon), one image.
    PutLittleEndian16(ico, 0);
    PutLittleEndian16(ico, 1);
    PutLittleEndian16(ico, 1);
    // Width and height (0 stands for 256), no palette, reserved, one plane,
    // 32 bits per pixel, the image's size and where it starts.
    ico.push_back(static_cast<std::uint8_t>(w & 0xFFu));
    ico.push_back(static_cast<std::uint8_t>(h & 0xFFu));
    ico.push_back(0);
    ico.push_back(0);
    PutLittleEndian16(ico, 1);
    PutLittleEndian16(ico, 32);
    PutLittleEndian32(ico, imageBytes);
    PutLittleEndian32(ico, directoryBytes);

    // A BITMAPINFOHEADER whose height counts the pixels and the mask, both
    // stored bottom row first.
    PutLittleEndian32(ico, bitmapHeaderBytes);
    PutLittleEndian32(ico, w);
    PutLittleEndian32(ico, 2 * h);
    PutLittleEndian16(ico, 1);
    PutLittleEndian16(ico, 32);
    PutLittleEndian32(ico, 0);  // no compression
    PutLittleEndian32(ico, imageBytes - bitmapHeaderBytes);
    for (int unused = 0; unused < 4; ++unused) {  // resolution and palette counts
        PutLittleEndian32(ico, 0);
    }
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const ColourValue colour = picture.ColourAt(x, y);
            ico.insert(ico.end(), {BlueOf(colour), GreenOf(colour), RedOf(colour), 0xFF});
        }
    }
    ico.insert(ico.end(), static_cast<std::size_t>(maskRowBytes) * h, 0);
    return std::nullopt;
}

std::optional<std::string> WriteIco(const std::filesystem::path& path, const Picture& picture) {
    std::vector<std::uint8_t> ico;
    if (auto error = EncodeIco(picture, ico)) {
        return error;
    }
    return WriteFile(path, ico);
}

}  // namespace velmora
