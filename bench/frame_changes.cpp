/*
 * Draws the whole animation once and reduces each frame to runs of one colour, then answers what
 * differs between two frames and how to describe or paint the difference. The constructor fills
 * the run lists and row indexes, which nothing alters afterwards. Changes compares two frames; its
 * list goes to Damage for bounding boxes, to FillRects for one-colour rectangles, or to StoresFor
 * and then MakeStores for pixel writes. Damage and FillRects rely on the order Changes gives: by
 * row, then from left to right.
 */
#include "frame_changes.h"

#include <algorithm>
#include <cstring>

#include "app/animation.h"

namespace velmora::bench {

namespace {

// Pixels that store the colour value itself, so a drawn frame reads back as
// colour values with no conversion.
constexpr PixelFormat asColourValues{0, 8, 16, 0, 8, 8, 8, 4};

// Changes closer than this across a band's rows go in one box: a box costs
// the server more than the few pixels between two changes.
constexpr std::int32_t edgeGap = 16;

}  // namespace

const char* ShapeName(DamageShape shape) {
    switch (shape) {
        case DamageShape::bandBox:
            return "band boxes";
        case DamageShape::edgeBoxes:
            return "edge boxes";
        case DamageShape::rowRuns:
            return "row runs";
    }
    return "?";
}

// One buffer is drawn over for every frame, so the runs must be taken before the next DrawFrame.
// In each row they cover all columns from 0 to the width without a gap, which Changes and
// FillRects need for their walks.
FrameChanges::FrameChanges() : width_(canvasWidth), height_(canvasHeight) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    Picture picture(pixels.data(), width_, height_, width_, asColourValues);
    frames_.resize(frames);
    rowStart_.resize(frames);
    for (int frame = 0; frame < frames; ++frame) {
        DrawFrame(picture, frame);
        std::vector<RowRun>& runs = frames_[static_cast<std::size_t>(frame)];
        std::vector<std::uint32_t>& starts = rowStart_[static_cast<std::size_t>(frame)];
        for (std::int32_t y = 0; y < height_; ++y) {
            starts.push_back(static_cast<std::uint32_t>(runs.size()));
            const std::uint32_t* row = pixels.data() + static_cast<std::ptrdiff_t>(y) * width_;
            std::int32_t left = 0;
            for (std::int32_t x = 1; x <= width_; ++x) {
                // The end of the row is tested first, so row[width_] is never read, and it closes
                // the last run. A row A A B B B gives the runs 0 to 2 and 2 to 5.
                if (x == width_ || row[x] != row[left]) {
                    runs.push_back({y, left, x, row[left]});
                    left = x;
                }
            }
        }
        // One entry past the last row, so that row y always ends at starts[y + 1].
        starts.push_back(static_cast<std::uint32_t>(runs.size()));
    }
}

// The first run that ends beyond x holds the pixel, as runs are in column order. An x at or past
// the width gives 0; y must be a row of the canvas.
ColourValue FrameChanges::ColourAt(int frame, std::int32_t x, std::int32_t y) const {
    const auto& runs = frames_[static_cast<std::size_t>(frame)];
    const auto& starts = rowStart_[static_cast<std::size_t>(frame)];
    for (std::uint32_t i = starts[static_cast<std::size_t>(y)]; i < starts[static_cast<std::size_t>(y) + 1]; ++i) {
        if (x < runs[i].right) {
            return runs[i].colour;
        }
    }
    return 0;
}

std::vector<RowRun> FrameChanges::Changes(int from, int to) const {
    const auto& next = frames_[static_cast<std::size_t>(to)];
    if (from < 0) {
        return next;
    }
    const auto& last = frames_[static_cast<std::size_t>(from)];
    const auto& lastStarts = rowStart_[static_cast<std::size_t>(from)];
    const auto& nextStarts = rowStart_[static_cast<std::size_t>(to)];
    std::vector<RowRun> changes;
    for (std::int32_t y = 0; y < height_; ++y) {
        std::uint32_t a = lastStarts[static_cast<std::size_t>(y)];
        std::uint32_t b = nextStarts[static_cast<std::size_t>(y)];
        std::int32_t x = 0;
        // Both rows' runs walked together: each step ends where the first of
        // the two current runs ends.
        while (x < width_) {
            const std::int32_t end = std::min(last[a].right, next[b].right);
            if (last[a].colour != next[b].colour) {
                // Where the old row had two colours and the new one has a single colour, the walk
                // stops at the old border; this joins the two pieces again. Old A to 4 and B to 8
                // under new C to 8 gives one run, 0 to 8.
                if (!changes.empty() && changes.back().y == y && changes.back().right == x &&
                    changes.back().colour == next[b].colour) {
                    changes.back().right = end;
                } else {
                    changes.push_back({y, x, end, next[b].colour});
                }
            }
            x = end;
            // Either or both runs may end here. After the last column the indexes point past the
            // row, but the loop has ended by then.
            a += last[a].right == end ? 1u : 0u;
            b += next[b].right == end ? 1u : 0u;
        }
    }
    return changes;
}

// `bands` must be at least 1 and is ignored for row runs. No changes give no rectangles.
std::vector<PresentRect> FrameChanges::Damage(const std::vector<RowRun>& changes, DamageShape shape, int bands) const {
    std::vector<PresentRect> rects;
    if (shape == DamageShape::rowRuns) {
        for (const RowRun& run : changes) {
            rects.push_back({run.left, run.y, run.right - run.left, 1});
        }
        return rects;
    }
    // Rounded up so the bands reach the last row: 100 rows in 16 bands make 7 rows each. More
    // bands than rows make bands of one row.
    const std::int32_t bandRows = std::max((height_ + bands - 1) / bands, 1);
    std::size_t first = 0;
    std::vector<RowRun> band;
    while (first < changes.size()) {
        const std::int32_t top = changes[first].y / bandRows * bandRows;
        std::size_t last = first;
        while (last < changes.size() && changes[last].y < top + bandRows) {
            ++last;
        }
        band.assign(changes.begin() + static_cast<std::ptrdiff_t>(first), changes.begin() + static_cast<std::ptrdiff_t>(last));
        first = last;
        // By column instead of by row, so that neighbours across the band come together and box.x
        // is already the leftmost column of its group.
        std::sort(band.begin(), band.end(), [](const RowRun& a, const RowRun& b) { return a.left < b.left; });
        // A gap of the full width can't be exceeded, so band boxes always end up as one box per
        // band.
        const std::int32_t gap = shape == DamageShape::bandBox ? width_ : edgeGap;
        PresentRect box{band[0].left, band[0].y, band[0].right - band[0].left, 1};
        std::int32_t bottom = band[0].y + 1;
        std::int32_t right = band[0].right;
        // Goes one step past the end to put out the last box. With the edge gap of 16, changes at
        // 100 to 110, 120 to 130 and 300 to 310 make two boxes, 100 to 130 and 300 to 310.
        for (std::size_t i = 1; i <= band.size(); ++i) {
            if (i < band.size() && band[i].left <= right + gap) {
                right = std::max(right, band[i].right);
                box.y = std::min(box.y, band[i].y);
                bottom = std::max(bottom, band[i].y + 1);
                continue;
            }
            box.width = right - box.x;
            box.height = bottom - box.y;
            rects.push_back(box);
            if (i < band.size()) {
                // The width of 0 is only a placeholder, set from `right` when the box is finished.
                box = {band[i].left, band[i].y, 0, 1};
                bottom = band[i].y + 1;
                right = band[i].right;
            }
        }
    }
    return rects;
}

std::vector<FillRect> FrameChanges::FillRects(const std::vector<RowRun>& changes, int to, bool joinRows) const {
    // A rectangle still open at the row above: the columns it must cover, the
    // columns it may cover (those of its colour in every row it spans), and
    // its colour.
    struct Open {
        std::int32_t left, right, mayLeft, mayRight, top, bottom;
        ColourValue colour;
    };
    const auto& runs = frames_[static_cast<std::size_t>(to)];
    const auto& starts = rowStart_[static_cast<std::size_t>(to)];
    std::vector<FillRect> rects;
    std::vector<Open> open;
    std::vector<Open> next;
    auto close = [&](const Open& o) {
        rects.push_back({{o.left, o.top, o.right - o.left, o.bottom - o.top}, o.colour});
    };
    std::size_t i = 0;
    for (std::int32_t y = 0; y < height_; ++y) {
        next.clear();
        std::vector<bool> taken(open.size(), false);
        for (; i < changes.size() && changes[i].y == y; ++i) {
            const RowRun& change = changes[i];
            // The run of frame `to` the change lies in.
            std::uint32_t r = starts[static_cast<std::size_t>(y)];
            // Ends within the row, because a change has one colour in frame `to` and so lies
            // inside a single run of it.
            while (runs[r].right <= change.left) {
                ++r;
            }
            Open grown{change.left, change.right, runs[r].left, runs[r].right, y, y + 1, change.colour};
            if (joinRows) {
                for (std::size_t k = 0; k < open.size(); ++k) {
                    const Open& above = open[k];
                    // Each open rectangle takes at most one change per row, and only one of its
                    // colour that shares a column with it.
                    if (taken[k] || above.colour != change.colour || above.right <= change.left ||
                        change.right <= above.left) {
                        continue;
                    }
                    const Open both{std::min(above.left, change.left), std::max(above.right, change.right),
                                    std::max(above.mayLeft, runs[r].left), std::min(above.mayRight, runs[r].right),
                                    above.top, y + 1, change.colour};
                    // Say the rectangle above covers 10 to 20 and may cover 5 to 30. A change at
                    // 12 to 24 in a run from 8 to 40 joins: 10 to 24 fits in 8 to 30. In a run
                    // from 12 to 40 it can't, as columns 10 and 11 have another colour there.
                    if (both.mayLeft <= both.left && both.right <= both.mayRight) {
                        taken[k] = true;
                        grown = both;
                        break;
                    }
                }
            }
            next.push_back(grown);
        }
        // What did not grow into this row is finished, so `open` holds only rectangles that reach
        // the row just done.
        for (std::size_t k = 0; k < open.size(); ++k) {
            if (!taken[k]) {
                close(open[k]);
            }
        }
        open.swap(next);
    }
    for (const Open& o : open) {
        close(o);
    }
    // Reordering can't alter the picture, since every rectangle covers only pixels that have its
    // colour in frame `to`.
    std::stable_sort(rects.begin(), rects.end(), [](const FillRect& a, const FillRect& b) { return a.colour < b.colour; });
    return rects;
}

// `pitch` is in pixels, not bytes: row 2, column 5 at a pitch of 640 is offset 1285. Colours are
// encoded here, which leaves MakeStores nothing but writing.
std::vector<Store> StoresFor(const std::vector<RowRun>& changes, const PixelFormat& format, std::int32_t pitch) {
    std::vector<Store> stores;
    stores.reserve(changes.size());
    for (const RowRun& run : changes) {
        stores.push_back({static_cast<std::uint32_t>(run.y * pitch + run.left), static_cast<std::uint32_t>(run.right - run.left),
                          format.Encode(run.colour)});
    }
    return stores;
}

// Any size other than 2 is written as 32-bit pixels. The buffer must have the pitch and format the
// stores were made for.
void MakeStores(const std::vector<Store>& stores, void* pixels, int bytesPerPixel) {
    if (bytesPerPixel == 2) {
        auto* out = static_cast<std::uint16_t*>(pixels);
        for (const Store& store : stores) {
            std::fill_n(out + store.at, store.count, static_cast<std::uint16_t>(store.pixel));
        }
        return;
    }
    auto* out = static_cast<std::uint32_t*>(pixels);
    for (const Store& store : stores) {
        std::fill_n(out + store.at, store.count, store.pixel);
    }
}

}  // namespace velmora::bench
