// Fuzzes the run canvas with any sequence of boxes, spans, slanted lines and
// presents over several frames, into one target or into a ring of two or
// three in turn, now and then replacing a target's pixels with junk the way
// a new window surface arrives. The targets are of 32- or 16-bit pixels, and
// may be taken to be read by the display server, the store path the
// program's shared-memory images take. After every present:
//   - the target holds exactly what the same drawing gives on plain pixels;
//   - none of the padding at the end of the target's rows changed, nor, with
//     one target, any pixel outside the presented rectangles;
//   - a screen that copies only the presented rectangles shows the drawing.
//
// Input: one byte picking the targets' pixel format (low 2 bits), whether the
// display server reads them (bit 2), the bands (bits 3 to 5, one to eight)
// and how many targets there are (bits 6 and 7, one to three), then
// operations of six bytes each: what (low 3 bits) and colour (next 2 bits),
// then four coordinates. A coordinate byte lands a little
// outside the picture either way; with bit 5 of the operation byte set the
// first coordinate is taken far out instead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "canvas/picture.h"
#include "canvas/run_canvas.h"

namespace {

using velmora::ColourValue;
using velmora::PixelFormat;
using velmora::PixelTarget;
using velmora::Picture;
using velmora::PresentRect;
using velmora::RunCanvas;

constexpr std::int32_t width = 40;
constexpr std::int32_t height = 9;
constexpr std::int32_t pitch = width + 3;  // padding the canvas must never write
constexpr std::uint8_t padding = 0xA5;  // in every byte

constexpr ColourValue palette[] = {velmora::Colour(0, 0, 0), velmora::Colour(0, 250, 0),
                                   velmora::Colour(255, 255, 255), velmora::Colour(1, 2, 3)};
constexpr PixelFormat formats[] = {PixelFormat{}, PixelFormat{16, 8, 0, 0xFF000000u}, PixelFormat{0, 8, 16, 0},
                                   PixelFormat{11, 5, 0, 0, 5, 6, 5, 2}};

[[noreturn]] void Fail(const char* what, std::int64_t a = 0, std::int64_t b = 0) {
    std::fprintf(stderr, "run_canvas_fuzz: %s (%lld, %lld)\n", what, static_cast<long long>(a),
                 static_cast<long long>(b));
    std::abort();
}

std::int32_t Coordinate(std::uint8_t byte, std::int32_t size) {
    return static_cast<std::int32_t>(byte % (size + 8)) - 4;
}

std::int32_t FarCoordinate(std::uint8_t byte) {
    static constexpr std::int32_t far[] = {std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(), -100000, 100000};
    return far[byte % 4];
}

// A target's pixels, of 2 or 4 bytes each, `pitch` to a row; the padding
// bytes hold a pattern the canvas must never write.
class Pixels {
public:
    explicit Pixels(int bytesPerPixel)
        : size_(bytesPerPixel), bytes_(static_cast<std::size_t>(pitch * height * bytesPerPixel), padding) {}

    std::uint32_t At(std::size_t at) const {
        if (size_ == 2) {
            std::uint16_t pixel = 0;
            std::memcpy(&pixel, bytes_.data() + at * 2, sizeof pixel);
            return pixel;
        }
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, bytes_.data() + at * 4, sizeof pixel);
        return pixel;
    }
    void Set(std::size_t at, std::uint32_t pixel) {
        if (size_ == 2) {
            const auto narrow = static_cast<std::uint16_t>(pixel);
            std::memcpy(bytes_.data() + at * 2, &narrow, sizeof narrow);
        } else {
            std::memcpy(bytes_.data() + at * 4, &pixel, sizeof pixel);
        }
    }
    std::uint32_t Padding() const { return size_ == 2 ? padding * 0x0101u : padding * 0x01010101u; }
    void* Data() { return bytes_.data(); }

private:
    int size_;
    std::vector<std::uint8_t> bytes_;
};

struct Check {
    const Pixels& target;
    const Pixels& before;
    const std::vector<std::uint32_t>& screen;
    const std::vector<std::uint32_t>& plain;
    bool onlyInsideRects;  // one target: what changed on screen is all that was written
};

bool Inside(const PresentRect& rect, std::int32_t x, std::int32_t y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

void CheckPresent(const Check& c, const std::vector<PresentRect>& rects) {
    for (const PresentRect& rect : rects) {
        if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 || rect.x + rect.width > width ||
            rect.y + rect.height > height) {
            Fail("rectangle empty or outside the target", rect.x, rect.y);
        }
    }
    // A window system's clip list must not overlap.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            const PresentRect& a = rects[i];
            const PresentRect& b = rects[j];
            if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
                Fail("rectangles overlap", b.x, b.y);
            }
        }
    }
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < pitch; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * pitch + x);
            if (x >= width) {
                if (c.target.At(at) != c.target.Padding()) {
                    Fail("padding written", x, y);
                }
                continue;
            }
            const std::uint32_t expected = c.plain[static_cast<std::size_t>(y * width + x)];
            if (c.target.At(at) != expected) {
                Fail("target differs from the plain drawing", x, y);
            }
            const bool presented = std::any_of(rects.begin(), rects.end(),
                                               [&](const PresentRect& rect) { return Inside(rect, x, y); });
            if (c.onlyInsideRects && !presented && c.target.At(at) != c.before.At(at)) {
                Fail("pixel changed outside the presented rectangles", x, y);
            }
            if (c.screen[at] != expected) {
                Fail("screen differs from the plain drawing", x, y);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const PixelFormat format = formats[data[0] & 3u];
    const bool readElsewhere = (data[0] & 4u) != 0;
    const int targets = 1 + (data[0] >> 6) % 3;
    static RunCanvas canvas;
    canvas.Create(width, height, palette[2], targets);
    // Odd band counts with a box around each moved end, even ones with one
    // box a band.
    const std::int32_t bands = 1 + ((data[0] >> 3) & 7);
    canvas.SetDamage(bands % 2 == 1 ? RunCanvas::Damage::edgeBoxes : RunCanvas::Damage::bandBoxes, bands);

    std::vector<std::uint32_t> plainPixels(static_cast<std::size_t>(width * height), format.Encode(palette[2]));
    Picture plain(plainPixels.data(), width, height, width, format);
    std::vector<Pixels> ring(static_cast<std::size_t>(targets), Pixels(format.bytesPerPixel));
    const auto attach = [&](int i) {
        const PixelTarget target{ring[static_cast<std::size_t>(i)].Data(), width, height, pitch, format, readElsewhere};
        canvas.AttachTarget(i, target);
    };
    // What the window shows: the presented rectangles copied out of each
    // target handed over, as pixel values.
    std::vector<std::uint32_t> screen(static_cast<std::size_t>(pitch * height), ring[0].Padding());
    Pixels before(format.bytesPerPixel);
    std::vector<PresentRect> rects;
    for (int i = 0; i < targets; ++i) {
        attach(i);
    }
    int next = 0;

    const auto present = [&] {
        const Pixels& target = ring[static_cast<std::size_t>(next)];
        before = target;
        const auto presented = canvas.Present(next);
        next = (next + 1) % targets;
        rects.assign(presented.begin(), presented.end());
        for (const PresentRect& rect : rects) {
            for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
                for (std::int32_t x = rect.x; x < rect.x + rect.width; ++x) {
                    const auto at = static_cast<std::size_t>(y * pitch + x);
                    screen[at] = target.At(at);
                }
            }
        }
        CheckPresent({target, before, screen, plainPixels, targets == 1}, rects);
    };

    Picture& drawing = canvas.Drawing();
    for (std::size_t at = 1; at + 6 <= size; at += 6) {
        const std::uint8_t what = data[at];
        const ColourValue colour = palette[(what >> 3) & 3u];
        std::int32_t a = Coordinate(data[at + 1], width);
        const std::int32_t b = Coordinate(data[at + 2], height);
        const std::int32_t c = Coordinate(data[at + 3], width);
        const std::int32_t d = Coordinate(data[at + 4], height);
        if ((what & 0x20u) != 0) {
            a = FarCoordinate(data[at + 5]);
        }
        switch (what & 7u) {
            case 0:
            case 1:
                drawing.FillBox(a, b, c, d, colour);
                plain.FillBox(a, b, c, d, colour);
                break;
            case 2:
            case 3:
                drawing.DrawLine(a, b, c, b, colour);
                plain.DrawLine(a, b, c, b, colour);
                break;
            case 4:
                drawing.DrawLine(a, b, c, d, colour);
                plain.DrawLine(a, b, c, d, colour);
                break;
            case 5:
                drawing.FillBox(0, 0, width, height, colour);
                plain.FillBox(0, 0, width, height, colour);
                break;
            case 6:
                present();
                break;
            case 7:
                // A new surface: junk in the next target's pixels and on the screen.
                for (std::int32_t y = 0; y < height; ++y) {
                    for (std::int32_t x = 0; x < width; ++x) {
                        const auto pixel = static_cast<std::size_t>(y * pitch + x);
                        ring[static_cast<std::size_t>(next)].Set(pixel, 0x5A5A0000u | data[at + 5]);
                        screen[pixel] = 0x3C000000u | data[at + 5];
                    }
                }
                attach(next);
                break;
        }
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                if (format.Encode(drawing.ColourAt(x, y)) != plainPixels[static_cast<std::size_t>(y * width + x)]) {
                    Fail("the canvas's picture differs from the plain drawing", x, y);
                }
            }
        }
    }
    present();
    return 0;
}
