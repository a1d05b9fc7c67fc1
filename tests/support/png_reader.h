#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// A PNG read back by a decoder that shares nothing with the encoder but
// zlib's inflate: its own chunk walk and its own bit-by-bit CRC. It reads
// exactly what the program writes (8-bit RGB, filter 0, no interlace) and
// reports anything else as an error.
struct DecodedPng {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> colours;  // red + 256 green + 65536 blue, row by row
    std::string error;                   // empty when the file is good
};

inline std::uint32_t SlowCrc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

inline std::uint32_t BigEndianAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

inline DecodedPng DecodePng(const std::vector<std::uint8_t>& bytes) {
    DecodedPng result;
    auto fail = [&result](std::string why) {
        result.error = std::move(why);
        return result;
    };
    constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || !std::equal(signature.begin(), signature.end(), bytes.begin())) {
        return fail("no PNG signature");
    }
    std::vector<std::string> order;
    std::vector<std::uint8_t> packed;
    std::size_t at = 8;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12) {
            return fail("truncated chunk at byte " + std::to_string(at));
        }
        const std::uint32_t length = BigEndianAt(bytes, at);
        if (bytes.size() - at - 12 < length) {
            return fail("chunk at byte " + std::to_string(at) + " runs past the end");
        }
        const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        const std::size_t data = at + 8;
        if (SlowCrc(&bytes[at + 4], length + 4) != BigEndianAt(bytes, data + length)) {
            return fail("bad CRC on chunk " + type);
        }
        order.push_back(type);
        if (type == "IHDR") {
            if (length != 13) {
                return fail("IHDR is " + std::to_string(length) + " bytes");
            }
            result.width = static_cast<std::int32_t>(BigEndianAt(bytes, data));
            result.height = static_cast<std::int32_t>(BigEndianAt(bytes, data + 4));
            const std::array<std::uint8_t, 5> expected = {8, 2, 0, 0, 0};
            if (!std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data + 8))) {
                return fail("not 8-bit RGB, deflate, filter method 0, no interlace");
            }
        } else if (type == "IDAT") {
            packed.insert(packed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data),
                          bytes.begin() + static_cast<std::ptrdiff_t>(data + length));
        }
        at = data + length + 4;
    }
    if (order.size() < 3 || order.front() != "IHDR" || order.back() != "IEND") {
        return fail("chunks are not IHDR ... IEND");
    }
    if (result.width <= 0 || result.height <= 0) {
        return fail("empty image");
    }

    const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(result.width);
    std::vector<std::uint8_t> raw(rowBytes * static_cast<std::size_t>(result.height) + 1);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return fail("inflateInit failed");
    }
    stream.next_in = packed.data();
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = raw.data();
    stream.avail_out = static_cast<uInt>(raw.size());
    const int status = inflate(&stream, Z_FINISH);
    const std::size_t produced = raw.size() - stream.avail_out;
    const bool allInputUsed = stream.avail_in == 0;
    inflateEnd(&stream);
    if (status != Z_STREAM_END || !allInputUsed) {
        return fail("the pixel data is not one complete zlib stream");
    }
    if (produced != raw.size() - 1) {
        return fail("the pixel data holds " + std::to_string(produced) + " bytes, not " +
                    std::to_string(raw.size() - 1));
    }
    for (std::int32_t y = 0; y < result.height; ++y) {
        const std::uint8_t* row = &raw[static_cast<std::size_t>(y) * rowBytes];
        if (row[0] != 0) {
            return fail("row " + std::to_string(y) + " uses filter " + std::to_string(row[0]));
        }
        for (std::int32_t x = 0; x < result.width; ++x) {
            const std::uint8_t* pixel = row + 1 + 3 * x;
            result.colours.push_back(std::uint32_t{pixel[0]} | (std::uint32_t{pixel[1]} << 8) |
                                     (std::uint32_t{pixel[2]} << 16));
        }
    }
    return result;
}

inline DecodedPng ReadPngFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        DecodedPng result;
        result.error = "cannot open " + path;
        return result;
    }
    return DecodePng(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {}));
}

}  // namespace velmora::test
