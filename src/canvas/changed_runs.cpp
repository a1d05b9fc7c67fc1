/*
 * Finds where the picture differs from what a target holds, and joins the differences into
 * rectangles of one colour. ChangedRuns reads the canvas without altering it and lists its runs
 * row by row downwards, the order RunJoiner::Join needs to grow rectangles from one row to the
 * next. Each run carries the changed span and also the limits of the picture's whole run around
 * it, which tell Join how far a rectangle may widen.
 */
#include "canvas/changed_runs.h"

#include <algorithm>

namespace velmora {

void RunCanvas::ChangedRuns(int index, std::vector<ChangedRun>& runs, std::vector<std::int32_t>& plainRows) const {
    // Both lists are emptied first, so a bad index or a target without pixels yields no changes.
    runs.clear();
    plainRows.clear();
    if (index < 0 || index >= targetCount_) {
        return;
    }
    const Held& held = targets_[static_cast<std::size_t>(index)];
    if (held.target.pixels == nullptr) {
        return;
    }
    const std::int32_t width = held.overlapWidth;
    // The rows Present compares; a target whose pixels are unknown is
    // written whole.
    const RowSpan compared = held.known ? RowsToCompare(held) : RowSpan{0, held.overlapHeight};
    for (std::int32_t y = compared.top; y < compared.bottom; ++y) {
        const auto at = static_cast<std::size_t>(y);
        const bool cleared = Cleared(y);
        // The target already holds this version of the cleared row, so there is nothing to
        // compare.
        if (held.known && cleared && held.clearedCopy[at] == clearedVersion_) {
            continue;
        }
        const Row& now = cleared ? clearedRow_ : rows_[at];
        // A row without runs cannot be described by them, so only its number is passed on.
        if (now.count == 0) {
            plainRows.push_back(y);
            continue;
        }
        const Row& was = held.rows[at];
        // With no old runs to compare against, the whole row counts as changed, cut off at the
        // target's width.
        if (!held.known || was.count == 0) {
            std::int32_t start = 0;
            for (int i = 0; i < now.count && start < width; ++i) {
                const Run& run = now.runs[static_cast<std::size_t>(i)];
                const std::int32_t end = std::min(run.end, width);
                runs.push_back({y, start, end, start, end, run.colour});
                start = run.end;
            }
            continue;
        }
        // Both rows' boundaries walked together, as Present does; where the
        // colours disagree the picture's run gains the pixels.
        int i = 0;
        int j = 0;
        std::int32_t x = 0;
        std::int32_t runLeft = 0;
        // Each step ends at the nearer boundary of the two rows. If the picture has A to 10 and B
        // to 40, and the target A to 20 and B to 40, the one change is 10 to 20, inside a run from
        // 10 to 40. Both rows must reach the width, or an index would pass the last run.
        while (x < width) {
            const Run& a = now.runs[static_cast<std::size_t>(i)];
            const Run& b = was.runs[static_cast<std::size_t>(j)];
            const std::int32_t end = std::min(a.end, b.end);
            const std::int32_t right = std::min(end, width);
            if (a.colour != b.colour) {
                ChangedRun* last = runs.empty() ? nullptr : &runs.back();
                // A boundary in the old row alone must not split a change, so the last entry is
                // lengthened instead.
                if (last != nullptr && last->y == y && last->right == x && last->colour == a.colour) {
                    last->right = right;
                } else {
                    runs.push_back({y, x, right, runLeft, std::min(a.end, width), a.colour});
                }
            }
            x = end;
            if (a.end == end) {
                runLeft = a.end;
                ++i;
            }
            j += b.end == end ? 1 : 0;
        }
    }
}

void RunJoiner::Reserve(std::size_t runs) {
    // Each run opens at most one rectangle, so the number of runs is enough for all three lists.
    open_.reserve(runs);
    next_.reserve(runs);
    rects_.reserve(runs);
}

void RunJoiner::Close(const Open& open, std::int32_t bottom) {
    rects_.push_back({{open.left, open.top, open.right - open.left, bottom - open.top}, open.colour});
}

std::span<const FillRect> RunJoiner::Join(std::span<const RunCanvas::ChangedRun> runs, bool joinRows) {
    rects_.clear();
    open_.clear();
    // Starting at the first run's own row makes the gap test below true at once, which is harmless
    // while nothing is open.
    std::int32_t row = runs.empty() ? 0 : runs.front().y;
    std::size_t i = 0;
    while (i < runs.size()) {
        const std::int32_t y = runs[i].y;
        // Rectangles open above a row with no changes, or further up, end.
        if (y != row + 1) {
            for (const Open& open : open_) {
                Close(open, row + 1);
            }
            open_.clear();
        }
        next_.clear();
        for (; i < runs.size() && runs[i].y == y; ++i) {
            const RunCanvas::ChangedRun& run = runs[i];
            Open grown{run.left, run.right, run.runLeft, run.runRight, y, run.colour, false};
            if (joinRows) {
                for (Open& above : open_) {
                    // A rectangle above can be continued by one run only, and must share at least
                    // one column with it; touching at an edge is not enough.
                    if (above.taken || above.colour != run.colour || above.right <= run.left ||
                        run.right <= above.left) {
                        continue;
                    }
                    // The joined span covers both changes, and the limits shrink to what both
                    // allow. Changes 10 to 20 within 5 to 30 and 15 to 25 within 8 to 40 give 10
                    // to 25 within 8 to 30, which fits. The extra pixels already have this colour
                    // in the picture, so filling them does no harm. Had the lower run begun at 12,
                    // the join would be refused.
                    const Open both{std::min(above.left, run.left), std::max(above.right, run.right),
                                    std::max(above.mayLeft, run.runLeft), std::min(above.mayRight, run.runRight),
                                    above.top, run.colour, false};
                    if (both.mayLeft <= both.left && both.right <= both.mayRight) {
                        above.taken = true;
                        grown = both;
                        break;
                    }
                }
            }
            next_.push_back(grown);
        }
        // Rectangles that were not continued end just above this row; the others live on in next_
        // with their old top.
        for (const Open& open : open_) {
            if (!open.taken) {
                Close(open, y);
            }
        }
        open_.swap(next_);
        row = y;
    }
    for (const Open& open : open_) {
        Close(open, row + 1);
    }
    // The span points into rects_, so the next Join overwrites it.
    return rects_;
}

}  // namespace velmora
