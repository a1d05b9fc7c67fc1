/*
 * Turns a picture into a PNG byte stream in memory and optionally saves it. The pixels are first
 * unpacked into filtered RGB rows, then deflated as one block by zlib, and finally wrapped in
 * checksummed chunks behind the file signature. Errors come back as text, and every check that can
 * fail runs before the output vector is touched, so a failed encode leaves the caller's bytes as
 * they were.
 */
#include "image/png.h"

#include <zlib.h>

#include <array>
#include <limits>

#include "image/write_file.h"

namespace velmora {

namespace {

// Shifts rather than copying memory, so the byte order is the same on any processor: 258 becomes
// 0, 0, 1, 2.
void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Length, type, data, and a CRC over type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // Noted after the length is written, because the CRC must leave the length out.
    const std::size_t typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + typeStart, static_cast<uInt>(out.size() - typeStart));
    PutBigEndian(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::optional<std::string> EncodePng(const Picture& picture, std::vector<std::uint8_t>& png) {
    const std::int32_t width = picture.Width();
    const std::int32_t height = picture.Height();
    if (width <= 0 || height <= 0) {
        return "a PNG needs at least one pixel, the picture is " + std::to_string(width) + " x " +
               std::to_string(height);
    }
    // One filter byte (0: none) and three bytes per pixel on every row.
    const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(width);
    const std::size_t rawBytes = rowBytes * static_cast<std::size_t>(height);
    // Half the range leaves compressBound room to add its overhead without wrapping where uLong is
    // 32 bits.
    if (rawBytes > std::numeric_limits<uLong>::max() / 2) {
        return "the picture is too large to compress in one piece";
    }
    // Reserved at its exact final size: a 2 x 2 picture takes 2 rows of 7 bytes, 14 in all.
    std::vector<std::uint8_t> raw;
    raw.reserve(rawBytes);
    for (std::int32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::int32_t x = 0; x < width; ++x) {
            const ColourValue colour = picture.ColourAt(x, y);
            raw.push_back(RedOf(colour));
            raw.push_back(GreenOf(colour));
            raw.push_back(BlueOf(colour));
        }
    }
    // Holds the buffer's capacity going into compress2 and the bytes really used coming out, hence
    // the resize afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) !=
        Z_OK) {
        return "zlib could not compress the pixels";
    }
    packed.resize(packedSize);

    std::vector<std::uint8_t> header;
    PutBigEndian(header, static_cast<std::uint32_t>(width));
    PutBigEndian(header, static_cast<std::uint32_t>(height));
    // Bit depth 8, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 2, 0, 0, 0});

    constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.assign(signature.begin(), signature.end());
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    // Without data, this chunk is 12 bytes: a zero length, the type and the CRC of the type alone.
    PutChunk(png, "IEND", {});
    return std::nullopt;
}

std::optional<std::string> WritePng(const std::filesystem::path& path, const Picture& picture) {
    std::vector<std::uint8_t> png;
    if (auto error = EncodePng(picture, png)) {
        return error;
    }
    return WriteFile(path, png);
}

}  // namespace velmora
