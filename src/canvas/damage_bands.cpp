/*
 * Gathers which columns of which rows changed between a run picture and what a target holds, and
 * turns them into a short list of rectangles to present. The rows are cut into bands of equal
 * height, each gathering up to two column ranges. Create and Cut set the layout, Clear empties the
 * bands, the row comparisons widen them, and AddRectsTo reads them out last.
 */
#include "canvas/damage_bands.h"

namespace velmora {

// One band a row is the finest cut there can be, so storage for `height` bands serves any later
// Cut without resizing.
void DamageBands::Create(std::int32_t height) {
    height_ = height;
    bands_.resize(static_cast<std::size_t>(std::max(height, 1)));
    Cut(shape_, bandCount_);
}

void DamageBands::Cut(Shape shape, std::int32_t bands) {
    shape_ = shape;
    bandCount_ = std::max(bands, 1);
    // Rounded up so the bands reach the last row: 9 rows in 4 bands gives (9 + 3) / 4 = 3 rows
    // each, which fills only three of them.
    bandRows_ = std::max((height_ + bandCount_ - 1) / bandCount_, 1);
}

void DamageBands::Clear(std::int32_t width) {
    // Left at `width` and right at 0 is an empty range, which AddRectsTo tells by left < right
    // failing.
    std::fill_n(bands_.begin(), Used(), Band{{width, 0}, {width, 0}, height_, 0});
}

// Two ends' boxes closer than this are one: a rectangle costs the server
// more than the few pixels between them.
void DamageBands::AddRectsTo(PresentRects& rects) const {
    constexpr std::int32_t nearEnough = 16;
    for (const Band& band : std::span(bands_).first(Used())) {
        const ChangedColumns& first = band.first;
        const ChangedColumns& last = band.last;
        const bool hasFirst = first.left < first.right;
        const bool hasLast = last.left < last.right;
        // With first ending at 20, a last starting at 36 gets its own box, while one starting at
        // 35 shares a single box.
        const bool apart = shape_ == Shape::edgeBoxes && hasFirst && hasLast &&
                           (first.right + nearEnough <= last.left || last.right + nearEnough <= first.left);
        const std::int32_t height = band.bottom - band.top;
        if (apart) {
            rects.Add({first.left, band.top, first.right - first.left, height});
            rects.Add({last.left, band.top, last.right - last.left, height});
        } else if (hasFirst || hasLast) {
            // An empty end takes the other's bounds, so its own values never stretch the box.
            const std::int32_t left = std::min(hasFirst ? first.left : last.left, hasLast ? last.left : first.left);
            const std::int32_t right =
                std::max(hasFirst ? first.right : last.right, hasLast ? last.right : first.right);
            rects.Add({left, band.top, right - left, height});
        }
    }
}

[[gnu::noinline]] void AddOtherRowChange(Band& band, const RunRow& now, const RunRow& was, std::uint32_t differ,
                                         std::int32_t y, std::int32_t width) {
    // A count of 0 marks a row kept as plain pixels. It has no runs to index below, so the whole
    // row counts as changed.
    if (now.count == 0 || was.count == 0) {
        band.Add(y, {0, width});
        return;
    }
    if (differ == 0) {
        return;
    }
    const Run& nowFirst = now.runs[0];
    const Run& wasFirst = was.runs[0];
    const Run& nowLast = now.runs[static_cast<std::size_t>(now.count - 1)];
    const Run& wasLast = was.runs[static_cast<std::size_t>(was.count - 1)];
    if (nowFirst.colour != wasFirst.colour || nowLast.colour != wasLast.colour) {
        band.Add(y, {0, width});
        return;
    }
    // The last run starts where the one before it ends. With ends 10, 20, 40 now and 12, 25, 40
    // before, columns 10 to 24 are added.
    const std::int32_t nowEnd = now.count > 1 ? now.runs[static_cast<std::size_t>(now.count - 2)].end : 0;
    const std::int32_t wasEnd = was.count > 1 ? was.runs[static_cast<std::size_t>(was.count - 2)].end : 0;
    const std::int32_t left = std::min(now.count > 1 ? nowFirst.end : width, was.count > 1 ? wasFirst.end : width);
    const std::int32_t right = std::min(std::max(nowEnd, wasEnd), width);
    band.Add(y, {left, right});
}

void AddChangesBetween(const RunPicture& picture, const HeldTarget& held, std::int32_t width, DamageBands& bands) {
    const RowSpan compared = RowsToCompare(picture.Cleared(), held);
    for (std::int32_t y = compared.top; y < compared.bottom; ++y) {
        if (!AlikeAsCleared(picture.Cleared(), held, y)) {
            AddRowChange(bands.Of(y), picture.Row(y), held.rows[static_cast<std::size_t>(y)], y, width);
        }
    }
}

}  // namespace velmora
