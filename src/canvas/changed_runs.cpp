#include "canvas/changed_runs.h"

#include <algorithm>

#include "canvas/run_row.h"

namespace velmora {

namespace {

// Every run of row `y` of the picture, in a target `width` columns wide.
void AllRunsOf(const RunRow& now, std::int32_t y, std::int32_t width, std::vector<ChangedRun>& runs) {
    std::int32_t start = 0;
    for (int i = 0; i < now.count && start < width; ++i) {
        const Run& run = now.runs[static_cast<std::size_t>(i)];
        const std::int32_t end = std::min(run.end, width);
        runs.push_back({y, start, end, start, end, run.colour});
        start = run.end;
    }
}

// Both rows' boundaries walked together, as a present does; where the
// colours disagree the picture's run gains the pixels.
void RunsThatDiffer(const RunRow& now, const RunRow& was, std::int32_t y, std::int32_t width,
                    std::vector<ChangedRun>& runs) {
    int i = 0;
    int j = 0;
    std::int32_t x = 0;
    std::int32_t runLeft = 0;
    while (x < width) {
        const Run& a = now.runs[static_cast<std::size_t>(i)];
        const Run& b = was.runs[static_cast<std::size_t>(j)];
        const std::int32_t end = std::min(a.end, b.end);
        const std::int32_t right = std::min(end, width);
        if (a.colour != b.colour) {
            ChangedRun* last = runs.empty() ? nullptr : &runs.back();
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

// A row whose two ends alone moved (EndsAloneMoved: nearly every row of the
// triangle, every frame): the columns between each end's old and new place
// changed, and nothing else. The runs come out as the walk above gives
// them, without walking, as StoreMovedEnds stores them; written out apart
// from it, as one description of the ends for both cost the ring frame 1.05
// times its time.
void MovedEndsOf(const RunRow& now, const RunRow& was, std::int32_t y, std::int32_t width,
                 std::vector<ChangedRun>& runs) {
    const std::int32_t now0 = now.runs[0].end;
    const std::int32_t now1 = now.runs[1].end;
    const std::int32_t was0 = was.runs[0].end;
    const std::int32_t was1 = was.runs[1].end;
    const std::int32_t spanRight = std::min(now1, width);
    const ColourValue ground = now.runs[0].colour;
    const ColourValue span = now.runs[1].colour;
    const auto add = [&](std::int32_t left, std::int32_t right, std::int32_t runLeft, std::int32_t runRight,
                         ColourValue colour) {
        if (left < right) {
            runs.push_back({y, left, right, runLeft, runRight, colour});
        }
    };
    const bool leftGainsSpan = now0 < was0;
    add(std::min(now0, was0), std::min(std::max(now0, was0), width), leftGainsSpan ? now0 : 0,
        leftGainsSpan ? spanRight : std::min(now0, width), leftGainsSpan ? span : ground);
    const bool rightGainsSpan = now1 > was1;
    add(std::min(now1, was1), std::min(std::max(now1, was1), width), rightGainsSpan ? now0 : now1,
        rightGainsSpan ? spanRight : width, rightGainsSpan ? span : ground);
}

}  // namespace

void ChangedRunsOf(const RunPicture& picture, const HeldTarget& held, std::vector<ChangedRun>& runs,
                   std::vector<std::int32_t>& plainRows) {
    runs.clear();
    plainRows.clear();
    if (held.target.pixels == nullptr) {
        return;
    }
    // The rows a present compares; a target whose pixels are unknown is
    // written whole.
    const RowSpan compared =
        held.known ? RowsToCompare(picture.Cleared(), held) : RowSpan{0, held.overlapHeight};
    for (std::int32_t y = compared.top; y < compared.bottom; ++y) {
        if (held.known && AlikeAsCleared(picture.Cleared(), held, y)) {
            continue;
        }
        const RunRow& now = picture.Row(y);
        const RunRow& was = held.rows[static_cast<std::size_t>(y)];
        if (now.count == 0) {
            plainRows.push_back(y);
        } else if (!held.known || was.count == 0) {
            AllRunsOf(now, y, held.overlapWidth, runs);
        } else if (EndsAloneMoved(now, was, DifferingLanes(now, was))) {
            MovedEndsOf(now, was, y, held.overlapWidth, runs);
        } else {
            RunsThatDiffer(now, was, y, held.overlapWidth, runs);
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

// `grown`, a run, takes in the first rectangle open above it that shares
// columns with it, where one rectangle over both stays within both rows'
// runs of its colour.
void RunJoiner::JoinAbove(Open& grown) {
    for (Open& above : open_) {
        if (above.taken || above.colour != grown.colour || above.right <= grown.left || grown.right <= above.left) {
            continue;
        }
        const std::int32_t left = std::min(above.left, grown.left);
        const std::int32_t right = std::max(above.right, grown.right);
        const std::int32_t mayLeft = std::max(above.mayLeft, grown.mayLeft);
        const std::int32_t mayRight = std::min(above.mayRight, grown.mayRight);
        if (mayLeft <= left && right <= mayRight) {
            above.taken = true;
            grown.left = left;
            grown.right = right;
            grown.mayLeft = mayLeft;
            grown.mayRight = mayRight;
            grown.top = above.top;
            return;
        }
    }
}

std::span<const FillRect> RunJoiner::Join(std::span<const ChangedRun> runs, bool joinRows) {
    rects_.clear();
    open_.clear();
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
            const ChangedRun& run = runs[i];
            // Written in place, field by field: a rectangle built aside
            // and copied in whole is read back before its parts have been
            // stored, which stalls the copy on every run.
            Open& grown = next_.emplace_back();
            grown.left = run.left;
            grown.right = run.right;
            grown.mayLeft = run.runLeft;
            grown.mayRight = run.runRight;
            grown.top = y;
            grown.colour = run.colour;
            grown.taken = false;
            if (joinRows) {
                JoinAbove(grown);
            }
        }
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
    return rects_;
}

}  // namespace velmora
