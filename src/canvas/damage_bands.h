#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "canvas/held_target.h"
#include "canvas/run_picture.h"
#include "canvas/run_row.h"

namespace velmora {

// A part of the target to hand to the window system after a present.
struct PresentRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PresentRect&, const PresentRect&) = default;
};

// Columns left..right-1 of one row that differ; empty when left >= right.
struct ChangedColumns {
    std::int32_t left;
    std::int32_t right;
    void Add(std::int32_t from, std::int32_t to) {
        left = from < left ? from : left;
        right = to > right ? to : right;
    }
};

// The changes in one band of rows, all in rows top..bottom-1: those at the
// rows' first boundaries (a span's left end) in columns `first`, those at
// their last (its right end) in columns `last`. A change that is not one
// end's goes in `first`, which may then reach over `last`; the rectangles
// join the two wherever they come near.
struct Band {
    ChangedColumns first;
    ChangedColumns last;
    std::int32_t top;
    std::int32_t bottom;
    void Add(std::int32_t y, const ChangedColumns& changed) {
        const bool any = changed.left < changed.right;
        first.left = any && changed.left < first.left ? changed.left : first.left;
        first.right = any && changed.right > first.right ? changed.right : first.right;
        top = any && y < top ? y : top;
        bottom = any && y >= bottom ? y + 1 : bottom;
    }
    // A span whose left end moved between columns now0 and was0 and whose
    // right end moved between now1 and was1, in a target `width` columns
    // wide.
    void AddMovedEnds(std::int32_t y, std::int32_t now0, std::int32_t was0, std::int32_t now1, std::int32_t was1,
                      std::int32_t width) {
        first.Add(now0 < was0 ? now0 : was0, std::min(now0 < was0 ? was0 : now0, width));
        last.Add(now1 < was1 ? now1 : was1, std::min(now1 < was1 ? was1 : now1, width));
        top = y < top ? y : top;
        bottom = y >= bottom ? y + 1 : bottom;
    }
};

// The rectangles of one present, in room made once; the most one present
// can return is two for each band of at least one row, and the whole
// picture.
class PresentRects {
public:
    void Create(std::int32_t height) { rects_.resize(2 * static_cast<std::size_t>(height) + 1); }
    void Clear() { count_ = 0; }
    void Add(const PresentRect& rect) {
        if (count_ < rects_.size()) {
            rects_[count_++] = rect;
        }
    }
    std::span<const PresentRect> Rects() const { return {rects_.data(), count_}; }
    std::size_t Room() const { return rects_.size(); }

private:
    std::vector<PresentRect> rects_;
    std::size_t count_ = 0;
};

// What changed in a picture, band by band, and the rectangles that cover it.
// The picture is cut into bands of rows; a present returns, for each band,
//  - bandBoxes: one rectangle around all its changes;
//  - edgeBoxes: one around the changes at its rows' first boundaries (the
//    left edge of a span on a ground) and one around those at their last
//    (its right edge), or one around both where the two come within a few
//    pixels of each other. A server that copies every pixel inside the
//    rectangles then skips the span's unchanged middle.
// The rectangles of one present never overlap.
class DamageBands {
public:
    enum class Shape { bandBoxes, edgeBoxes };
    static constexpr std::int32_t defaultBands = 16;

    // Room for a picture of `height` rows, in bands of at least one row.
    void Create(std::int32_t height);
    void Cut(Shape shape, std::int32_t bands);
    std::int32_t BandRows() const { return bandRows_; }

    // No changes in any band, in a target `width` columns wide.
    void Clear(std::int32_t width);
    Band& Of(std::int32_t y) { return bands_[static_cast<std::size_t>(y / bandRows_)]; }
    Band* Bands() { return bands_.data(); }
    // Each band's rectangles, added to `rects`.
    void AddRectsTo(PresentRects& rects) const;

private:
    std::size_t Used() const { return static_cast<std::size_t>((height_ + bandRows_ - 1) / bandRows_); }

    std::vector<Band> bands_;
    std::int32_t height_ = 0;
    // Measured with `make bench` against one bounding rectangle, a few
    // rectangles per band around the changes near one another, one per
    // changed row and one per changed run: the window system's cost per
    // rectangle outweighs its cost per pixel when there are hundreds, and a
    // band's rectangle keeps its rows whole. Where the server's cost per
    // pixel tells, a present asks for edge boxes.
    Shape shape_ = Shape::bandBoxes;
    std::int32_t bandCount_ = defaultBands;
    std::int32_t bandRows_ = 1;
};

// Where row `y` may differ between the picture (`now`) and the frame a
// target holds (`was`), added to its band: each end's old and new place for
// a span on the same ground then and now; else from the first boundary of
// either to the last, when both rows start and end in the same colours;
// nowhere when they are alike. A band's rectangle spans its rows anyway, so
// this costs it next to nothing and saves walking the runs.
void AddOtherRowChange(Band& band, const RunRow& now, const RunRow& was, std::uint32_t differ, std::int32_t y,
                       std::int32_t width);
[[gnu::always_inline]] inline void AddRowChange(Band& band, const RunRow& now, const RunRow& was, std::int32_t y,
                                                std::int32_t width) {
    const std::uint32_t differ = DifferingLanes(now, was);
    if (Both(Both(now.count == 3, was.count == 3), (differ & colourLanes) == 0)) [[likely]] {
        if (differ != 0) {
            band.AddMovedEnds(y, now.runs[0].end, was.runs[0].end, now.runs[1].end, was.runs[1].end, width);
        }
        return;
    }
    AddOtherRowChange(band, now, was, differ, y, width);
}

// What differs between `picture` and the frame `held` holds, in a target
// `width` columns wide, into `bands`: found apart from writing any target,
// after one was written whole.
void AddChangesBetween(const RunPicture& picture, const HeldTarget& held, std::int32_t width, DamageBands& bands);

}  // namespace velmora
