// Fuzzes the span fill with any corners at all: whatever they are, the fill
// must stay inside its picture and rows y1..y3, draw each row as one run of
// the colour, return, and draw the same pixels as an unclipped walk; the
// jump over rows above the picture must match walking them.
//
// Input: six little-endian 32-bit corner coordinates x1 y1 x2 y2 x3 y3, then
// one control byte (missing bytes read as zero). Bits 0-1 of the control
// byte pick how far the corners may lie from the picture; bit 2 puts all
// three corners on the first corner's row, bit 3 puts them all on the first
// corner.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "canvas/picture.h"
#include "raster/fill_triangle.h"

namespace {

using velmora::ColourValue;
using velmora::Picture;

constexpr std::int32_t width = 16;
constexpr std::int32_t height = 12;
constexpr std::int32_t guard = 8;  // pixels of guard band on every side
constexpr std::int32_t pitch = width + 2 * guard;
constexpr std::int32_t rows = height + 2 * guard;

constexpr ColourValue paint = velmora::Colour(0, 255, 0);
constexpr ColourValue background = velmora::Colour(0, 0, 0);
// The top byte of a pixel is never set by Encode, so nothing drawn can look
// like the guard.
constexpr std::uint32_t guardPixel = 0xA5A5A5A5u;

// Differential checks only where walking every row is cheap.
constexpr std::int64_t referenceRowLimit = std::int64_t{1} << 16;
constexpr std::int64_t sumRoundLimit = std::int64_t{1} << 18;

[[noreturn]] void Fail(const char* what, std::int64_t a = 0, std::int64_t b = 0) {
    std::fprintf(stderr, "fill_triangle_fuzz: %s (%lld, %lld)\n", what, static_cast<long long>(a),
                 static_cast<long long>(b));
    std::abort();
}

// A picture inside a larger buffer: the picture views the middle, the rest
// is guard band that must never change.
struct GuardedPicture {
    GuardedPicture() : pixels(static_cast<std::size_t>(pitch) * rows) {}

    void Reset() {
        std::fill(pixels.begin(), pixels.end(), guardPixel);
        picture = Picture(pixels.data() + guard * pitch + guard, width, height, pitch, velmora::PixelFormat{});
        picture.FillBox(0, 0, width, height, background);
    }

    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>((y + guard) * pitch + (x + guard))];
    }

    std::vector<std::uint32_t> pixels;
    Picture picture;
};

// Forwards to the picture, checking each line FillTriangle asks for: one
// horizontal line per row, rows strictly going down, all within y1..y3.
// With Height() (as Picture itself has) the fill takes its clipped path.
template <bool clipped>
struct CheckedTarget {
    Picture* picture;
    std::int64_t top;
    std::int64_t bottom;
    std::int64_t lastRow = std::numeric_limits<std::int64_t>::min();

    void DrawLine(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb, ColourValue colour) {
        if (ya != yb) {
            Fail("slanted line", ya, yb);
        }
        if (ya < top || ya > bottom) {
            Fail("row outside y1..y3", ya, top);
        }
        if (ya <= lastRow) {
            Fail("row drawn twice or out of order", ya, lastRow);
        }
        if (colour != paint) {
            Fail("wrong colour", colour, paint);
        }
        lastRow = ya;
        picture->DrawLine(xa, ya, xb, yb, colour);
    }

    std::int64_t Height() const
        requires clipped
    {
        return picture->Height();
    }
};

static_assert(velmora::ClippedLineTarget<CheckedTarget<true>>);
static_assert(!velmora::ClippedLineTarget<CheckedTarget<false>>);

std::int32_t Read32(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::uint8_t bytes[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = at + i < size ? data[at + i] : 0;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<std::int32_t>(value);
}

// Most corners lie near the picture (within 64, 65536 or 4 million pixels of
// a point inside it) so most calls are quick; a quarter take the raw 32-bit values.
std::int32_t Place(std::int32_t raw, unsigned scale) {
    static constexpr std::int64_t reach[] = {64, 65536, 4000000};
    if (scale >= 3) {
        return raw;
    }
    const std::int64_t span = 2 * reach[scale] + 1;
    const std::int64_t offset = ((std::int64_t{raw} % span) + span) % span - reach[scale];
    return static_cast<std::int32_t>(offset + height / 2);
}

void CheckPicture(const GuardedPicture& drawn, std::int64_t top, std::int64_t bottom) {
    for (std::int32_t y = -guard; y < height + guard; ++y) {
        for (std::int32_t x = -guard; x < width + guard; ++x) {
            const bool inside = x >= 0 && x < width && y >= 0 && y < height;
            if (!inside && drawn.At(x, y) != guardPixel) {
                Fail("pixel written outside the picture", x, y);
            }
        }
    }
    const std::uint32_t painted = drawn.picture.Format().Encode(paint);
    const std::uint32_t empty = drawn.picture.Format().Encode(background);
    for (std::int32_t y = 0; y < height; ++y) {
        // Each row: background, then at most one run of the colour, then
        // background, and nothing else.
        std::int32_t runs = 0;
        std::uint32_t previous = empty;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t pixel = drawn.At(x, y);
            if (pixel != painted && pixel != empty) {
                Fail("pixel neither the colour nor the background", x, y);
            }
            if (pixel == painted && previous != painted) {
                ++runs;
            }
            previous = pixel;
        }
        if (runs > 1) {
            Fail("row drawn as more than one run", y, runs);
        }
        if (runs == 1 && (y < top || y > bottom)) {
            Fail("colour on a row outside y1..y3", y, top);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static GuardedPicture drawn;
    static GuardedPicture reference;

    const std::uint8_t control = size > 24 ? data[24] : 0;
    const unsigned scale = control & 3u;
    std::int32_t c[6];
    for (std::size_t i = 0; i < 6; ++i) {
        c[i] = Place(Read32(data, size, 4 * i), scale);
    }
    if ((control & 8u) != 0) {
        c[2] = c[4] = c[0];
        c[3] = c[5] = c[1];
    } else if ((control & 4u) != 0) {
        c[3] = c[5] = c[1];
    }
    const std::int64_t top = std::min({c[1], c[3], c[5]});
    const std::int64_t bottom = std::max({c[1], c[3], c[5]});

    drawn.Reset();
    CheckedTarget<true> target{&drawn.picture, top, bottom};
    if (velmora::FillTriangle(target, c[0], c[1], c[2], c[3], c[4], c[5], paint) != 0) {
        Fail("FillTriangle did not return 0");
    }
    CheckPicture(drawn, top, bottom);

    // The edges above the picture are moved in one go; that must land on the
    // very float a row-by-row walk reaches (which may stop once it stalls).
    const std::int64_t rounds = std::min(bottom - top, sumRoundLimit);
    for (int edge = 0; edge < 3; ++edge) {
        const int from = 2 * edge;
        const int to = 2 * ((edge + 1) % 3);
        const float start = static_cast<float>(c[from]);
        const float step = velmora::EdgeSlope(std::int64_t{c[to]} - c[from], std::int64_t{c[to + 1]} - c[from + 1]);
        float walked = start;
        for (std::int64_t i = 0; i < rounds; ++i) {
            const float next = walked + step;
            if (std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(walked)) {
                break;
            }
            walked = next;
        }
        const float jumped = velmora::RepeatedSum(start, step, rounds);
        if (std::bit_cast<std::uint32_t>(walked) != std::bit_cast<std::uint32_t>(jumped)) {
            Fail("RepeatedSum differs from the walk", edge, rounds);
        }
    }

    // Skipping rows the picture cannot show must not change a single pixel.
    if (bottom - top < referenceRowLimit) {
        reference.Reset();
        CheckedTarget<false> every{&reference.picture, top, bottom};
        velmora::FillTriangle(every, c[0], c[1], c[2], c[3], c[4], c[5], paint);
        if (reference.pixels != drawn.pixels) {
            Fail("the clipped fill drew other pixels than the full walk", c[0], c[1]);
        }
    }
    return 0;
}
