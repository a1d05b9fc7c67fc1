#include "platform/run_canvas.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

void StorePixels(std::uint32_t* out, std::int32_t count, std::uint32_t pixel) {
    // Most runs a frame changes are a few pixels at a triangle's edge: a
    // plain loop beats a call. Long ones of four equal bytes (black, white)
    // go to memset, which stores them widest.
    if (count < 32) {
        for (std::int32_t i = 0; i < count; ++i) {
            out[i] = pixel;
        }
        return;
    }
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
    drawing_ = Picture(*this, width, height);
    targetKnown_ = false;
    SetBandCount(bandCount_);
}

void RunCanvas::SetBandCount(std::int32_t bands) {
    bandCount_ = std::max(bands, 1);
    bandRows_ = std::max((height_ + bandCount_ - 1) / bandCount_, 1);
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
    if (row.count == 1) {
        // A row of one colour (every row right after a clear): at most three
        // runs, no walk.
        const ColourValue under = row.runs[0].colour;
        if (under == colour) {
            return;
        }
        int count = 0;
        if (left > 0) {
            row.runs[static_cast<std::size_t>(count++)] = {left, under};
        }
        row.runs[static_cast<std::size_t>(count++)] = {right, colour};
        if (right < width_) {
            row.runs[static_cast<std::size_t>(count++)] = {width_, under};
        }
        row.count = count;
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

// The same colours in the same order, each boundary moved less than the
// distance to the next one (a triangle turned a little): what changed lies
// between each boundary's old and new place.
bool RunCanvas::WriteMovedBoundaries(std::int32_t y, const Row& now, const Row& was, RowChanges& changes) {
    const int count = now.count;
    if (was.count != count) {
        return false;
    }
    std::int32_t reach = 0;
    for (int k = 0; k < count; ++k) {
        const Run& a = now.runs[static_cast<std::size_t>(k)];
        const Run& b = was.runs[static_cast<std::size_t>(k)];
        if (a.colour != b.colour || std::min(a.end, b.end) < reach) {
            return false;
        }
        reach = std::max(a.end, b.end);
    }
    for (int k = 0; k + 1 < count; ++k) {
        const std::int32_t moved = now.runs[static_cast<std::size_t>(k)].end;
        const std::int32_t old = was.runs[static_cast<std::size_t>(k)].end;
        if (moved > old) {
            WriteRun(y, old, moved, now.runs[static_cast<std::size_t>(k)].colour, changes);
        } else if (moved < old) {
            WriteRun(y, moved, old, now.runs[static_cast<std::size_t>(k + 1)].colour, changes);
        }
    }
    return true;
}

// Both the picture's row and the shown row are runs: walk their boundaries
// together and write where the colours differ. No pixel is read.
void RunCanvas::WriteChangedRuns(std::int32_t y, RowChanges& changes) {
    const Row& now = rows_[static_cast<std::size_t>(y)];
    const Row& was = shown_[static_cast<std::size_t>(y)];
    if (WriteMovedBoundaries(y, now, was, changes)) {
        return;
    }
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

bool RunCanvas::SameRuns(const Row& a, const Row& b) {
    if (a.count != b.count) {
        return false;
    }
    for (int i = 0; i < a.count; ++i) {
        const Run& p = a.runs[static_cast<std::size_t>(i)];
        const Run& q = b.runs[static_cast<std::size_t>(i)];
        if (p.end != q.end || p.colour != q.colour) {
            return false;
        }
    }
    return true;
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
        } else if (now.count != 0 && SameRuns(now, was)) {
            // Nothing to write; the row still ends a band when it is the last.
        } else if (now.count != 0 && was.count != 0) {
            WriteChangedRuns(y, changes);
        } else {
            WriteChangedPixels(y, changes);
        }
        was.count = now.count;
        std::copy_n(now.runs.begin(), now.count, was.runs.begin());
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

}  // namespace

void RunCanvas::CloseBand() {
    if (bandOpen_) {
        AddRect(band_);
        bandOpen_ = false;
    }
}

void RunCanvas::AddRowToRects(std::int32_t y, const RowChanges& changes) {
    if (shape_ == RectShape::bands && y % bandRows_ == 0) {
        CloseBand();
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
    }
}

void RunCanvas::FinishRects() { CloseBand(); }

}  // namespace velmora
