#include "canvas/changed_runs.h"

#include <algorithm>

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
        } else {
            RunsThatDiffer(now, was, y, held.overlapWidth, runs);
        }
    }
}

void RunJoiner::Reserve(std::size_t runs) {
    open_.reserve(runs);
    next_.reserve(runs);
    rects_.reserve(runs);
}

void RunJoiner::Close(const Open& open, std::int32_t bottom) {
    rects_.push_back({{open.left, open.top, open.right - open.left, bottom - open.top}, open.colour});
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
            Open grown{run.left, run.right, run.runLeft, run.runRight, y, run.colour, false};
            if (joinRows) {
                for (Open& above : open_) {
                    if (above.taken || above.colour != run.colour || above.right <= run.left ||
                        run.right <= above.left) {
                        continue;
                    }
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
