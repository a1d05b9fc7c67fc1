#include "canvas/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmora {

void Picture::FillBox(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, ColourValue colour) {
    // 64-bit ends: x + width must not overflow for boxes far off the picture.
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, width_);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, height_);
    if (left >= right || top >= bottom) {
        return;
    }
    if (rows_ != nullptr) {
        rows_->PaintBox(static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                          static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom), colour);
        return;
    }
    const std::uint32_t pixel = format_.Encode(colour);
    const auto columns = static_cast<std::size_t>(right - left);
    if (left == 0 && columns == static_cast<std::size_t>(pitch_)) {
        // Whole rows with no padding between them: one run for the whole box.
        FillPixels(Row(static_cast<std::int32_t>(top)), columns * static_cast<std::size_t>(bottom - top), pixel);
        return;
    }
    for (std::int64_t row = top; row < bottom; ++row) {
        FillPixels(Row(static_cast<std::int32_t>(row), static_cast<std::int32_t>(left)), columns, pixel);
    }
}

// On a canvas a pixel is a span of one: the row stays runs while it can.
void Picture::Plot(std::int32_t x, std::int32_t y, ColourValue colour, std::uint32_t pixel) {
    if (rows_ != nullptr) {
        rows_->PaintRow(y, x, x + 1, colour);
    } else {
        *Row(y, x) = pixel;
    }
}

void Picture::FillPixels(std::uint32_t* out, std::size_t count, std::uint32_t pixel) {
    // The clear of every frame is black, a pixel of four equal bytes. Stored
    // as bytes, the C library's memset picks the widest stores the processor
    // has at run time, where a loop built for the baseline instruction set
    // gets 16 bytes a store: for a whole picture that is about half the time.
    const std::uint32_t low = pixel & 0xFFu;
    if (pixel == low * 0x01010101u) {
        std::memset(out, static_cast<int>(low), count * sizeof pixel);
        return;
    }
    std::fill_n(out, count, pixel);
}

// A line that is not horizontal takes one pixel per step along its longer
// axis. Only the steps that land inside the picture are walked, so a line
// with far-away ends costs no more than one across the picture.
void Picture::DrawSlantedLine(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb,
                              ColourValue colour) {
    const std::int64_t dx = std::int64_t{xb} - xa;
    const std::int64_t dy = std::int64_t{yb} - ya;
    const bool steep = std::llabs(dy) >= std::llabs(dx);
    // Walk along the major axis (m) and place the minor coordinate (n) by
    // rounding its exact position on the line.
    const std::int64_t ma = steep ? ya : xa;
    const std::int64_t mb = steep ? yb : xb;
    const std::int64_t na = steep ? xa : ya;
    const std::int64_t dm = steep ? dy : dx;
    const std::int64_t dn = steep ? dx : dy;
    const std::int64_t majorLimit = steep ? height_ : width_;
    const std::int64_t minorLimit = steep ? width_ : height_;

    const std::int64_t first = std::max<std::int64_t>(std::min(ma, mb), 0);
    const std::int64_t last = std::min<std::int64_t>(std::max(ma, mb), majorLimit - 1);
    const std::uint32_t pixel = format_.Encode(colour);
    for (std::int64_t m = first; m <= last; ++m) {
        const double along = static_cast<double>(m - ma) / static_cast<double>(dm);
        const auto n = static_cast<std::int64_t>(std::floor(static_cast<double>(na) + along * static_cast<double>(dn) + 0.5));
        if (n < 0 || n >= minorLimit) {
            continue;
        }
        const auto x = static_cast<std::int32_t>(steep ? n : m);
        const auto y = static_cast<std::int32_t>(steep ? m : n);
        Plot(x, y, colour, pixel);
    }
}

}  // namespace velmora
