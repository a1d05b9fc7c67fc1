#include "image/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>

#include "image/write_file.h"

namespace velmora {

namespace {

// What the libpng callbacks share with the encoder. libpng reports an error
// by calling OnError, which keeps the message and jumps back to the setjmp
// in WriteImage; so that the jump skips no destructor, everything with one
// lives here, in EncodePng's frame, and WriteImage holds only plain values.
struct Encoding {
    std::vector<std::uint8_t>* png;
    std::vector<std::uint8_t>* row;  // one row of red, green, blue bytes
    char error[256];
    char warning[256];  // the first, which often says what the error is about
};

void OnError(png_structp png, png_const_charp message) {
    auto* encoding = static_cast<Encoding*>(png_get_error_ptr(png));
    std::snprintf(encoding->error, sizeof encoding->error, "%s", message);
    png_longjmp(png, 1);
}

// libpng warns of each fault in the header before it gives up on it, so
// the first warning goes with the error. Without an error the file is good,
// and the warning is not worth telling the tools' users.
void OnWarning(png_structp png, png_const_charp message) {
    auto* encoding = static_cast<Encoding*>(png_get_error_ptr(png));
    if (encoding->warning[0] == '\0') {
        std::snprintf(encoding->warning, sizeof encoding->warning, "%s", message);
    }
}

void Append(png_structp png, png_bytep data, std::size_t size) {
    auto* encoding = static_cast<Encoding*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        encoding->png->insert(encoding->png->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored) {
        png_error(png, "out of memory for the PNG file");
    }
}

void Flush(png_structp) {}

// Writes the picture through `png`; false, with the reason in the encoding,
// when libpng failed.
bool WriteImage(png_structp png, png_infop info, const Picture& picture, Encoding& encoding) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_write_fn(png, &encoding, Append, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width()), static_cast<png_uint_32>(picture.Height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Every row unfiltered and zlib's best compression with its default
    // window and memory, as the files in data/ and docs/ have always been
    // written; with no filter libpng keeps zlib's default strategy. Two
    // things libpng does of its own: for a picture of at most 16 KB of rows
    // (the icon) it asks zlib for the smallest window that holds them,
    // which changes the first two bytes of the zlib stream but none of the
    // compressed data; and it cuts the data into IDAT chunks of 8 KB.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 8);
    png_set_compression_window_bits(png, 15);
    png_write_info(png, info);
    // Only now that libpng took the size: it refuses pictures over a
    // million pixels on a side before anything is allocated for them.
    bool allocated = true;
    try {
        encoding.row->resize(3 * static_cast<std::size_t>(picture.Width()));
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) {
        png_error(png, "out of memory for a row");
    }
    png_bytep row = encoding.row->data();
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            const ColourValue colour = picture.ColourAt(x, y);
            png_bytep pixel = row + 3 * static_cast<std::size_t>(x);
            pixel[0] = RedOf(colour);
            pixel[1] = GreenOf(colour);
            pixel[2] = BlueOf(colour);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::optional<std::string> EncodePng(const Picture& picture, std::vector<std::uint8_t>& png) {
    const std::int32_t width = picture.Width();
    const std::int32_t height = picture.Height();
    if (width <= 0 || height <= 0) {
        return "a PNG needs at least one pixel, the picture is " + std::to_string(width) + " x " +
               std::to_string(height);
    }
    std::vector<std::uint8_t> row;
    png.clear();
    Encoding encoding{&png, &row, {}, {}};
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoding, OnError, OnWarning);
    if (writer == nullptr) {
        return "libpng could not start a PNG file";
    }
    png_infop info = png_create_info_struct(writer);
    const bool written = info != nullptr && WriteImage(writer, info, picture, encoding);
    png_destroy_write_struct(&writer, &info);
    if (!written) {
        png.clear();
        std::string why = std::string("libpng could not write the picture: ") +
                          (encoding.error[0] != '\0' ? encoding.error : "out of memory");
        if (encoding.warning[0] != '\0') {
            why += std::string(" (") + encoding.warning + ")";
        }
        return why;
    }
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
