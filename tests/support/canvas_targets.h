#pragma once

// Targets of every kind the canvas stores into, and a canvas drawn on beside
// plain pixels, for the tests of the canvas and its rooms.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "canvas/run_canvas.h"
#include "support/pictures.h"

namespace velmora::test {

inline constexpr ColourValue junk = Colour(200, 0, 200);

// Colour values, so pictures stored in different pixel formats compare.
inline std::vector<ColourValue> ColoursOf(const Picture& picture) {
    std::vector<ColourValue> colours;
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            colours.push_back(picture.ColourAt(x, y));
        }
    }
    return colours;
}

inline std::int64_t Area(std::span<const PresentRect> rects) {
    std::int64_t area = 0;
    for (const PresentRect& rect : rects) {
        area += std::int64_t{rect.width} * rect.height;
    }
    return area;
}

inline bool Overlap(const PresentRect& a, const PresentRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The kinds of target a present stores into: the program's own memory, and
// images the display server reads, whose lines the present asks for some
// rows ahead of its stores; each of 32- and of 16-bit pixels.
struct TargetKind {
    const char* name;
    PixelFormat format;
    bool askLinesEarly;
};
inline constexpr PixelFormat opaque32{16, 8, 0, 0xFF000000u};
inline constexpr PixelFormat rgb565{11, 5, 0, 0, 5, 6, 5, 2};
inline constexpr TargetKind targetKinds[] = {
    {"32-bit pixels in memory", opaque32, false},
    {"32-bit pixels the server reads", opaque32, true},
    {"16-bit pixels in memory", rgb565, false},
    {"16-bit pixels the server reads", rgb565, true},
};

// A target's pixels, of the kind's size, `pitch` to a row; every byte of the
// padding after each row holds a pattern the canvas must never write.
class TargetPixels {
public:
    static constexpr std::uint8_t padding = 0x5C;

    TargetPixels(std::int32_t width, std::int32_t height, std::int32_t pitch, const TargetKind& kind)
        : width_(width), height_(height), pitch_(pitch), kind_(kind),
          bytes_(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height) *
                     static_cast<std::size_t>(kind.format.bytesPerPixel),
                 padding) {}

    PixelTarget Target() { return {bytes_.data(), width_, height_, pitch_, kind_.format, kind_.askLinesEarly}; }

    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        const std::size_t at = static_cast<std::size_t>(y * pitch_ + x) * static_cast<std::size_t>(Size());
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, bytes_.data() + at, static_cast<std::size_t>(Size()));  // little-endian
        return pixel;
    }

    // Whether every pixel is the plain picture's and the padding untouched;
    // the first pixel that is not, when not.
    testing::AssertionResult Holds(const OwnedPicture& plain) const {
        const std::uint32_t paddingPixel = Size() == 2 ? padding * 0x0101u : padding * 0x01010101u;
        for (std::int32_t y = 0; y < height_; ++y) {
            for (std::int32_t x = 0; x < pitch_; ++x) {
                const std::uint32_t expected =
                    x < width_ ? plain.pixels[static_cast<std::size_t>(y * width_ + x)] : paddingPixel;
                if (At(x, y) != expected) {
                    return testing::AssertionFailure() << (x < width_ ? "pixel " : "padding ") << x << "," << y
                                                       << " is " << std::hex << At(x, y) << ", not " << expected;
                }
            }
        }
        return testing::AssertionSuccess();
    }

private:
    int Size() const { return kind_.format.bytesPerPixel; }

    std::int32_t width_, height_, pitch_;
    TargetKind kind_;
    std::vector<std::uint8_t> bytes_;
};

// One drawing step, done the same on the canvas and on plain pixels.
using Drawing = std::function<void(Picture&)>;

struct CanvasAndPlain {
    CanvasAndPlain(std::int32_t w, std::int32_t h, std::int32_t rowPitch, const TargetKind& kind)
        : target(w, h, rowPitch, kind), plain(w, h, Colour(255, 255, 255), kind.format) {
        canvas.Create(w, h, Colour(255, 255, 255));
        canvas.AttachTarget(target.Target());
    }

    void Draw(const Drawing& drawing) {
        drawing(canvas.Drawing());
        drawing(plain.picture);
    }

    // Presents; the target must then hold the plain drawing, its padding
    // untouched.
    std::vector<PresentRect> PresentAndCheck(const std::string& what) {
        const auto presented = canvas.Present();
        std::vector<PresentRect> rects(presented.begin(), presented.end());
        EXPECT_TRUE(target.Holds(plain)) << what;
        return rects;
    }

    TargetPixels target;
    OwnedPicture plain;
    RunCanvas canvas;
};

}  // namespace velmora::test
