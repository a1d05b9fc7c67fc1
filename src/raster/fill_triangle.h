#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "raster/colour.h"
#include "raster/span_math.h"

namespace velmora {

// Anything FillTriangle can draw on: a line operation taking two points and a
// colour. FillTriangle only ever passes horizontal lines (ya == yb).
template <class Target>
concept LineTarget = requires(Target& target, std::int32_t v, ColourValue colour) {
    target.DrawLine(v, v, v, v, colour);
};

// A target that also says how many rows it has (rows 0..Height()-1) lets the
// fill skip rows that cannot show, without changing which pixels are drawn.
template <class Target>
concept ClippedLineTarget = LineTarget<Target> && requires(const Target& target) {
    { target.Height() } -> std::convertible_to<std::int64_t>;
};

namespace fill_detail {

// Draws rows firstRow..endRow-1, one span per row, and walks both edges one
// single-precision step per row.
template <LineTarget Target>
void FillRows(Target& target, std::int64_t firstRow, std::int64_t endRow, float& spanStart, float& spanEnd,
              float startStep, float endStep, ColourValue color) {
    std::int64_t row = firstRow;
    if constexpr (ClippedLineTarget<Target>) {
        // Rows below the picture never draw, and nothing drawn later depends
        // on them: the lower part starts at or below where this one stops.
        endRow = std::min<std::int64_t>(endRow, target.Height());
        // Rows above the picture draw nothing, but the edges must end up
        // exactly where walking them row by row would leave them, so the
        // rows that do show get the same x. RepeatedSum gives that result
        // without the walk, which over a 32-bit row range is millions of
        // additions.
        const std::int64_t hidden = std::min<std::int64_t>(endRow, 0) - row;
        if (hidden > 0) {
            spanStart = RepeatedSum(spanStart, startStep, hidden);
            spanEnd = RepeatedSum(spanEnd, endStep, hidden);
            row += hidden;
        }
    }
    for (; row < endRow; ++row) {
        const auto y = static_cast<std::int32_t>(row);
        target.DrawLine(RoundHalfEven(spanStart), y, RoundHalfEven(spanEnd), y, color);
        spanStart = spanStart + startStep;
        spanEnd = spanEnd + endStep;
    }
}

inline void SwapCorners(std::int32_t& xa, std::int32_t& ya, std::int32_t& xb, std::int32_t& yb) {
    std::swap(xa, xb);
    std::swap(ya, yb);
}

}  // namespace fill_detail

// Fills the triangle with one horizontal span per row, rows y1..y3 of the
// corners sorted top to bottom. Always returns 0.
template <LineTarget Target>
int FillTriangle(Target& target, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                 std::int32_t y3, ColourValue color) {
    // Three compare-and-swaps in this order; corners on one row never swap
    // with each other directly.
    if (y2 < y1) {
        fill_detail::SwapCorners(x1, y1, x2, y2);
    }
    if (y3 < y1) {
        fill_detail::SwapCorners(x1, y1, x3, y3);
    }
    if (y3 < y2) {
        fill_detail::SwapCorners(x2, y2, x3, y3);
    }

    using I64 = std::int64_t;
    const float slope12 = EdgeSlope(I64{x2} - x1, I64{y2} - y1);
    const float slope23 = EdgeSlope(I64{x3} - x2, I64{y3} - y2);
    const float slope31 = EdgeSlope(I64{x1} - x3, I64{y1} - y3);

    // The long edge (corner 1 to 3) runs the whole height; the short side
    // changes from edge 1-2 to edge 2-3 at row y2, which belongs to the
    // lower part.
    float spanStart = static_cast<float>(x1);
    float spanEnd = static_cast<float>(x1);
    fill_detail::FillRows(target, y1, y2, spanStart, spanEnd, slope12, slope31, color);
    spanStart = static_cast<float>(x2);
    fill_detail::FillRows(target, y2, I64{y3} + 1, spanStart, spanEnd, slope23, slope31, color);
    return 0;
}

}  // namespace velmora
