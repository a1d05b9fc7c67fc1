#include "platform/run_canvas.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// Bands of rows for RectShape::bands.
constexpr std::int32_t bandCount = 8;

void StorePixels(std::uint32_t* out, std::int32_t count, std::uint32_t pixel) {
    if (count <= 0) {
        return;
    }
    // Black and white are four equal bytes: memset stores those widest.
    const std::uint32_t low = pixel & 0xFFu;
    if (pixel == low * 0x01010101u) {
        std::memset(out, static_cast<int>(low), static_cast<std::size_t>(count) * sizeof pixel);
        return;
    }
    std::fill_n(out, count, pixel);
}

}  // namespace

void RunCanvas::Create(std::int32_t width, std::int32_t height, ColourValue fill) {
    width_ = width;
    height_ = height;
    Row whole;
    whole.count = 1;
    whole.runs[0] = {width, fill};
    rows_.assign(static_cast<std::size_t>(height), whole);
    shown_.assign(static_cast<std::size_t>(height), whole);
    plain_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    rects_.resize(static_cast<std::size_t>(height) * maxIntervals + 1);
    strips_.resize(2 * maxIntervals);
    drawing_ = Picture(*this, width, height);
    targetKnown_ = false;
}

void RunCanvas::AttachTarget(const PixelTarget& target) {
    target_ = target;
    overlapWidth_ = std::min(width_, target.width);
    overlapHeight_ = std::min(height_, target.height);
    targetKnown_ = false;
}

ColourValue RunCanvas::ColourAt(std::int32_t x, std::int32_t y) const {
    const Row& row = rows_[static_cast<std::size_t>(y)];
    if (row.count == 0) {
        return PlainRow(y)[x];
    }
    int i = 0;
    while (row.runs[static_cast<std::size_t>(i)].end <= x) {
        ++i;
    }
    return row.runs[static_cast<std::size_t>(i)].colour;
}

void RunCanvas::PaintBox(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                         ColourValue colour) {
    for (std::int32_t y = top; y < bottom; ++y) {
        PaintRow(y, left, right, colour);
    }
}

void RunCanvas::MakePlain(std::int32_t y) {
    Row& row = rows_[static_cast<std::size_t>(y)];
    ColourValue* out = PlainRow(y);
    std::int32_t start = 0;
    for (int i = 0; i < row.count; ++i) {
        const Run& run = row.runs[static_cast<std::size_t>(i)];
        std::fill(out + start, out + run.end, run.colour);
        start = run.end;
    }
    row.count = 0;
}

void RunCanvas::PaintRow(std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour) {
    Row& row = rows_[static_cast<std::size_t>(y)];
    if (left == 0 && right == width_) {
        row.count = 1;
        row.runs[0] = {width_, colour};
        return;
    }
    if (row.count == 0) {
        std::fill(PlainRow(y) + left, PlainRow(y) + right, colour);
        return;
    }
    // The runs before the span (cut at its left end), the span, the runs
    // after it (cut at its right end); neighbours of one colour join. A span
    // splits at most one run in two, so two more than the row keeps is room
    // enough.
    std::array<Run, maxRuns + 2> next;
    int count = 0;
    const auto push = [&](std::int32_t end, ColourValue c) {
        if (count > 0 && next[static_cast<std::size_t>(count - 1)].colour == c) {
            next[static_cast<std::size_t>(count - 1)].end = end;
        } else {
            next[static_cast<std::size_t>(count++)] = {end, c};
        }
    };
    bool placed = false;
    std::int32_t start = 0;
    for (int i = 0; i < row.count; ++i) {
        const Run run = row.runs[static_cast<std::size_t>(i)];
        if (run.end <= left) {
            push(run.end, run.colour);
        } else {
            if (start < left) {
                push(left, run.colour);
            }
            if (!placed) {
                push(right, colour);
                placed = true;
            }
            if (run.end > right) {
                push(run.end, run.colour);
            }
        }
        start = run.end;
    }
    if (count <= maxRuns) {
        std::copy_n(next.begin(), count, row.runs.begin());
        row.count = count;
        return;
    }
    MakePlain(y);
    std::fill(PlainRow(y) + left, PlainRow(y) + right, colour);
}

void RunCanvas::RowChanges::Add(std::int32_t left, std::int32_t right) {
    if (count > 0) {
        Interval& last = intervals[static_cast<std::size_t>(count - 1)];
        // Touching the last one, or no room left: the last one grows. Changes
        // only ever come left to right.
        if (last.right >= left || count == maxIntervals) {
            last.right = right;
            return;
        }
    }
    intervals[static_cast<std::size_t>(count++)] = {left, right};
}

void RunCanvas::WriteRun(std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour,
                         RowChanges& changes) {
    right = std::min(right, overlapWidth_);
    if (left >= right) {
        return;
    }
    StorePixels(TargetRow(y) + left, right - left, target_.format.Encode(colour));
    counts_.pixelsWritten += right - left;
    changes.Add(left, right);
}

void RunCanvas::WriteWholeRow(std::int32_t y, RowChanges& changes) {
    const Row& row = rows_[static_cast<std::size_t>(y)];
    if (row.count == 0) {
        const ColourValue* in = PlainRow(y);
        std::uint32_t* out = TargetRow(y);
        for (std::int32_t x = 0; x < overlapWidth_; ++x) {
            out[x] = target_.format.Encode(in[x]);
        }
        counts_.pixelsWritten += overlapWidth_;
        changes.Add(0, overlapWidth_);
        return;
    }
    std::int32_t start = 0;
    for (int i = 0; i < row.count; ++i) {
        const Run& run = row.runs[static_cast<std::size_t>(i)];
        WriteRun(y, start, run.end, run.colour, changes);
        start = run.end;
    }
}

// Both the picture's row and the shown row are runs: walk their boundaries
// together and write where the colours differ. No pixel is read.
void RunCanvas::WriteChangedRuns(std::int32_t y, RowChanges& changes) {
    const Row& now = rows_[static_cast<std::size_t>(y)];
    const Row& was = shown_[static_cast<std::size_t>(y)];
    int i = 0;
    int j = 0;
    std::int32_t x = 0;
    while (x < width_) {
        const Run& a = now.runs[static_cast<std::size_t>(i)];
        const Run& b = was.runs[static_cast<std::size_t>(j)];
        const std::int32_t end = std::min(a.end, b.end);
        if (a.colour != b.colour) {
            WriteRun(y, x, end, a.colour, changes);
        }
        x = end;
        i += a.end == end ? 1 : 0;
        j += b.end == end ? 1 : 0;
    }
}

// One side is plain pixels: compare with what the target holds, which is
// exactly what it was last given.
void RunCanvas::WriteChangedPixels(std::int32_t y, RowChanges& changes) {
    const Row& now = rows_[static_cast<std::size_t>(y)];
    std::uint32_t* out = TargetRow(y);
    const PixelFormat& format = target_.format;
    std::int32_t changedFrom = -1;
    const auto compare = [&](std::int32_t x, ColourValue colour) {
        const std::uint32_t pixel = format.Encode(colour);
        if (out[x] != pixel) {
            out[x] = pixel;
            ++counts_.pixelsWritten;
            if (changedFrom < 0) {
                changedFrom = x;
            }
        } else if (changedFrom >= 0) {
            changes.Add(changedFrom, x);
            changedFrom = -1;
        }
    };
    if (now.count == 0) {
        const ColourValue* in = PlainRow(y);
        for (std::int32_t x = 0; x < overlapWidth_; ++x) {
            compare(x, in[x]);
        }
    } else {
        std::int32_t start = 0;
        for (int i = 0; i < now.count; ++i) {
            const Run& run = now.runs[static_cast<std::size_t>(i)];
            const std::int32_t end = std::min(run.end, overlapWidth_);
            for (std::int32_t x = start; x < end; ++x) {
                compare(x, run.colour);
            }
            start = run.end;
        }
    }
    if (changedFrom >= 0) {
        changes.Add(changedFrom, overlapWidth_);
    }
}

std::span<const PresentRect> RunCanvas::Present() {
    if (target_.pixels == nullptr) {
        return {};
    }
    const bool writeAll = !targetKnown_ || refresh_ == Refresh::everything;
    StartRects();
    for (std::int32_t y = 0; y < overlapHeight_; ++y) {
        RowChanges changes;
        const Row& now = rows_[static_cast<std::size_t>(y)];
        Row& was = shown_[static_cast<std::size_t>(y)];
        if (writeAll) {
            WriteWholeRow(y, changes);
        } else if (now.count != 0 && was.count != 0) {
            WriteChangedRuns(y, changes);
        } else {
            WriteChangedPixels(y, changes);
        }
        was = now;
        AddRowToRects(y, changes);
    }
    FinishRects();
    targetKnown_ = true;
    if (writeAll || refresh_ != Refresh::changes) {
        rectCount_ = 0;
        if (overlapWidth_ > 0 && overlapHeight_ > 0) {
            AddRect({0, 0, overlapWidth_, overlapHeight_});
        }
    }
    ++counts_.presents;
    for (std::size_t i = 0; i < rectCount_; ++i) {
        counts_.pixelsPresented += std::int64_t{rects_[i].width} * rects_[i].height;
    }
    counts_.rects += static_cast<std::int64_t>(rectCount_);
    return {rects_.data(), rectCount_};
}

void RunCanvas::StartRects() {
    rectCount_ = 0;
    bandOpen_ = false;
    stripCount_ = 0;
}

void RunCanvas::AddRect(const PresentRect& rect) {
    if (rectCount_ < rects_.size()) {
        rects_[rectCount_++] = rect;
        return;
    }
    // Never reached with the capacity Create gives; still, a missing
    // rectangle would leave a change unshown, so the last one grows instead.
    PresentRect& last = rects_[rectCount_ - 1];
    const std::int32_t right = std::max(last.x + last.width, rect.x + rect.width);
    const std::int32_t bottom = std::max(last.y + last.height, rect.y + rect.height);
    last.x = std::min(last.x, rect.x);
    last.y = std::min(last.y, rect.y);
    last.width = right - last.x;
    last.height = bottom - last.y;
}

namespace {

PresentRect Join(const PresentRect& a, const PresentRect& b) {
    const std::int32_t left = std::min(a.x, b.x);
    const std::int32_t top = std::min(a.y, b.y);
    const std::int32_t right = std::max(a.x + a.width, b.x + b.width);
    const std::int32_t bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

std::int64_t Area(const PresentRect& rect) { return std::int64_t{rect.width} * rect.height; }

}  // namespace

void RunCanvas::CloseBand() {
    if (bandOpen_) {
        AddRect(band_);
        bandOpen_ = false;
    }
}

// Strips that did not go on into row y-1 are finished.
void RunCanvas::CloseStripsAbove(std::int32_t y) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stripCount_; ++i) {
        if (strips_[i].rect.y + strips_[i].rect.height >= y) {
            strips_[kept++] = strips_[i];
        } else {
            AddRect(strips_[i].rect);
        }
    }
    stripCount_ = kept;
}

void RunCanvas::AddRowToRects(std::int32_t y, const RowChanges& changes) {
    if (shape_ == RectShape::bands && y % ((height_ + bandCount - 1) / bandCount) == 0) {
        CloseBand();
    }
    if (shape_ == RectShape::strips) {
        CloseStripsAbove(y);
    }
    if (changes.count == 0) {
        return;
    }
    const Interval& first = changes.intervals[0];
    const Interval& last = changes.intervals[static_cast<std::size_t>(changes.count - 1)];
    const PresentRect row{first.left, y, last.right - first.left, 1};
    switch (shape_) {
        case RectShape::bounding:
        case RectShape::bands:
            band_ = bandOpen_ ? Join(band_, row) : row;
            bandOpen_ = true;
            return;
        case RectShape::rows:
            if (rectCount_ > 0) {
                PresentRect& above = rects_[rectCount_ - 1];
                if (above.x == row.x && above.width == row.width && above.y + above.height == y) {
                    ++above.height;
                    return;
                }
            }
            AddRect(row);
            return;
        case RectShape::runs:
            for (int i = 0; i < changes.count; ++i) {
                const Interval& run = changes.intervals[static_cast<std::size_t>(i)];
                AddRect({run.left, y, run.right - run.left, 1});
            }
            return;
        case RectShape::strips:
            break;
    }
    // A run goes on a strip from the row above that it overlaps or touches,
    // as long as the strip stays at least half changed pixels; otherwise it
    // starts a strip of its own.
    const std::size_t carried = stripCount_;
    for (int i = 0; i < changes.count; ++i) {
        const Interval& run = changes.intervals[static_cast<std::size_t>(i)];
        const PresentRect piece{run.left, y, run.right - run.left, 1};
        bool joined = false;
        for (std::size_t s = 0; s < carried && !joined; ++s) {
            Strip& strip = strips_[s];
            const PresentRect& r = strip.rect;
            if (r.y + r.height != y || run.right < r.x || run.left > r.x + r.width) {
                continue;
            }
            const PresentRect grown = Join(r, piece);
            const std::int64_t covered = strip.covered + piece.width;
            if (Area(grown) <= 2 * covered) {
                strip.rect = grown;
                strip.covered = covered;
                joined = true;
            }
        }
        if (joined) {
            continue;
        }
        if (stripCount_ == strips_.size()) {
            AddRect(strips_[--stripCount_].rect);
        }
        strips_[stripCount_++] = {piece, piece.width};
    }
}

void RunCanvas::FinishRects() {
    CloseBand();
    for (std::size_t i = 0; i < stripCount_; ++i) {
        AddRect(strips_[i].rect);
    }
    stripCount_ = 0;
}

}  // namespace velmora
