#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmora::test {

// A PNG read through libpng, strictly: it takes only what the program writes
// (8-bit RGB without interlace) and only a whole, sound file (good CRCs,
// exactly the pixel data its size asks for, nothing after IEND). Anything
// else, a libpng warning included, comes back as an error and no pixels.
struct DecodedPng {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> colours;  // red + 256 green + 65536 blue, row by row
    std::string error;                   // empty when the file is good
};

namespace png_reading {

// The most pixels on a side the reader takes: more than any file of the
// program has, few enough that a broken size asks for no great allocation.
constexpr png_uint_32 largestSide = 4096;

// What the libpng callbacks share with the reader. libpng reports an error
// by calling OnError, which jumps back to the setjmp in ReadImage; so that
// the jump skips no destructor, everything with one lives in DecodePng's
// frame, and ReadImage holds only plain values.
struct Source {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at;
    DecodedPng* result;
    std::vector<std::uint8_t>* row;  // one row of red, green, blue bytes
    char problem[256];               // libpng's first error or warning
};

inline void Keep(png_structp png, png_const_charp message) {
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    if (source->problem[0] == '\0') {
        std::snprintf(source->problem, sizeof source->problem, "%s", message);
    }
}

inline void OnError(png_structp png, png_const_charp message) {
    Keep(png, message);
    png_longjmp(png, 1);
}

inline void OnWarning(png_structp png, png_const_charp message) { Keep(png, message); }

inline void Read(png_structp png, png_bytep out, std::size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->size - source->at < count) {
        png_error(png, "the file ends early");
    }
    std::memcpy(out, source->bytes + source->at, count);
    source->at += count;
}

// False, with the reason in the source, when libpng or the checks here
// refuse the file.
inline bool ReadImage(png_structp png, png_infop info, Source& source) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_read_fn(png, &source, Read);
    // What libpng would let pass with a warning (extra pixel data, say) is
    // a fault in a file of the program's.
    png_set_benign_errors(png, 0);
    png_set_user_limits(png, largestSide, largestSide);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_error(png, "not 8-bit RGB without interlace");
    }
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    source.result->width = static_cast<std::int32_t>(width);
    source.result->height = static_cast<std::int32_t>(height);
    source.row->resize(3 * static_cast<std::size_t>(width));
    png_bytep row = source.row->data();
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        for (png_uint_32 x = 0; x < width; ++x) {
            const png_const_bytep pixel = row + 3 * static_cast<std::size_t>(x);
            source.result->colours.push_back(std::uint32_t{pixel[0]} | (std::uint32_t{pixel[1]} << 8) |
                                             (std::uint32_t{pixel[2]} << 16));
        }
    }
    png_read_end(png, nullptr);
    return true;
}

}  // namespace png_reading

inline DecodedPng DecodePng(const std::vector<std::uint8_t>& bytes) {
    DecodedPng result;
    std::vector<std::uint8_t> row;
    png_reading::Source source{bytes.data(), bytes.size(), 0, &result, &row, {}};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_reading::OnError, png_reading::OnWarning);
    if (png == nullptr) {
        result.error = "libpng could not start reading";
        return result;
    }
    png_infop info = png_create_info_struct(png);
    const bool read = info != nullptr && png_reading::ReadImage(png, info, source);
    png_destroy_read_struct(&png, &info, nullptr);
    std::string error;
    if (!read) {
        error = std::string("libpng: ") + (source.problem[0] != '\0' ? source.problem : "out of memory");
    } else if (source.problem[0] != '\0') {
        error = std::string("libpng warned: ") + source.problem;
    } else if (source.at != source.size) {
        error = std::to_string(source.size - source.at) + " bytes after IEND";
    }
    if (!error.empty()) {
        DecodedPng failed;
        failed.error = std::move(error);
        return failed;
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
