#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/colour.h"

namespace velmora {

// Rows a picture keeps in a form of their own (a canvas of runs, say)
// instead of plain pixels. The picture clips every operation to itself and
// hands what is left to them: rows top..bottom-1, columns left..right-1.
class PictureRows {
public:
    virtual ColourValue ColourAt(std::int32_t x, std::int32_t y) const = 0;
    virtual void PaintBox(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                          ColourValue colour) = 0;
    virtual void PaintRow(std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour) = 0;

protected:
    ~PictureRows() = default;
};

// How one stored pixel holds red, green and blue: where each channel sits,
// how many bits it has, which bits must be set so the pixel is opaque, and
// how many bytes the pixel takes (4, or 2 for 16-bit displays; pictures
// themselves are always 4). A channel of more than 8 bits repeats the top
// bits of the colour's 8 in its low ones, so full green stays full; one of
// fewer keeps the top bits. Only a format that is Writable() may be encoded
// or decoded.
struct PixelFormat {
    // The widest channel written: the colour's 8 bits and their top bits
    // again below them.
    static constexpr int maxChannelBits = 16;

    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;
    std::uint32_t opaqueBits = 0;
    int redBits = 8;
    int greenBits = 8;
    int blueBits = 8;
    int bytesPerPixel = 4;

    // Whether pixels of this layout can be written and read: 2 or 4 bytes,
    // and each channel 1 to maxChannelBits wide, inside the pixel.
    constexpr bool Writable() const {
        const auto fits = [this](int shift, int bits) {
            return bits >= 1 && bits <= maxChannelBits && shift >= 0 && shift + bits <= 8 * bytesPerPixel;
        };
        return (bytesPerPixel == 2 || bytesPerPixel == 4) && fits(redShift, redBits) &&
               fits(greenShift, greenBits) && fits(blueShift, blueBits) &&
               (bytesPerPixel == 4 || opaqueBits <= 0xFFFFu);
    }

    // `bits` from 0 to maxChannelBits.
    static constexpr std::uint32_t Widen(std::uint8_t value, int bits) {
        const std::uint32_t v = value;
        return bits >= 8 ? (v << (bits - 8)) | (v >> (16 - bits)) : v >> (8 - bits);
    }
    static constexpr std::uint8_t Narrow(std::uint32_t stored, int bits) {
        const std::uint32_t v = stored & ((1u << bits) - 1u);
        return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8)
                                                  : (v << (8 - bits)) | (2 * bits >= 8 ? v >> (2 * bits - 8) : 0u));
    }
    constexpr std::uint32_t Encode(ColourValue colour) const {
        return (Widen(RedOf(colour), redBits) << redShift) | (Widen(GreenOf(colour), greenBits) << greenShift) |
               (Widen(BlueOf(colour), blueBits) << blueShift) | opaqueBits;
    }
    constexpr ColourValue Decode(std::uint32_t pixel) const {
        return Colour(Narrow(pixel >> redShift, redBits), Narrow(pixel >> greenShift, greenBits),
                      Narrow(pixel >> blueShift, blueBits));
    }
};

// The drawing operations the animation uses, on a view of 32-bit pixels
// owned by a backend or on rows kept in a form of their own. Every operation replaces pixels and
// clips to the picture, whatever coordinates it is given.
class Picture {
public:
    Picture() = default;
    // `pitch` is the distance between the starts of two rows, in pixels.
    Picture(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int32_t pitch, PixelFormat format)
        : pixels_(pixels), width_(width), height_(height), pitch_(pitch), format_(format) {}
    // Drawing on rows that keep the picture in their own form.
    Picture(PictureRows& rows, std::int32_t width, std::int32_t height)
        : width_(width), height_(height), rows_(&rows) {}

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    const PixelFormat& Format() const { return format_; }

    // The colour value of one pixel, which must lie inside the picture.
    ColourValue ColourAt(std::int32_t x, std::int32_t y) const {
        return rows_ != nullptr ? rows_->ColourAt(x, y) : format_.Decode(*Row(y, x));
    }

    void FillBox(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, ColourValue colour);

    // Every pixel from (xa, ya) to (xb, yb) takes the colour. A horizontal
    // line covers min(xa, xb)..max(xa, xb) inclusive; either order gives the
    // same pixels.
    void DrawLine(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb, ColourValue colour) {
        if (ya == yb) {
            DrawSpan(ya, xa, xb, colour);
        } else {
            DrawSlantedLine(xa, ya, xb, yb, colour);
        }
    }

private:
    std::uint32_t* Row(std::int32_t y, std::int32_t x = 0) const {
        return pixels_ + static_cast<std::ptrdiff_t>(y) * pitch_ + x;
    }

    // The triangle's rows come through here, so it stays inline and cheap:
    // two clips and one run of stores.
    void DrawSpan(std::int32_t y, std::int32_t xa, std::int32_t xb, ColourValue colour) {
        if (y < 0 || y >= height_) {
            return;
        }
        std::int32_t left = xa < xb ? xa : xb;
        std::int32_t right = xa < xb ? xb : xa;
        if (left < 0) {
            left = 0;
        }
        if (right >= width_) {
            right = width_ - 1;
        }
        if (left > right) {
            return;
        }
        if (rows_ != nullptr) {
            rows_->PaintRow(y, left, right + 1, colour);
            return;
        }
        const std::uint32_t pixel = format_.Encode(colour);
        std::uint32_t* out = Row(y, left);
        std::uint32_t* const end = out + (right - left + 1);
        while (out != end) {
            *out++ = pixel;
        }
    }

    void Plot(std::int32_t x, std::int32_t y, ColourValue colour, std::uint32_t pixel);
    static void FillPixels(std::uint32_t* out, std::size_t count, std::uint32_t pixel);
    void DrawSlantedLine(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb, ColourValue colour);

    std::uint32_t* pixels_ = nullptr;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t pitch_ = 0;
    PixelFormat format_{};
    PictureRows* rows_ = nullptr;
};

}  // namespace velmora
