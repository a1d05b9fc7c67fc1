#include "platform/run_canvas.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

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

// Asks for the cache line holding `pixel` ahead of a store to it. On x86 the
// instruction that asks for it to be written is not in every processor's
// baseline set, so it is used only where the processor says it has it.
#if defined(__x86_64__) || defined(__i386__)
bool CanPrefetchForWrite() {
    unsigned int a = 0;
    unsigned int b = 0;
    unsigned int c = 0;
    unsigned int d = 0;
    constexpr unsigned int prefetchWriteBit = 1u << 8;  // CPUID 0x80000001, ECX: PREFETCHW
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & prefetchWriteBit) != 0;
}
void Prefetch(const std::uint32_t* pixel, bool forWrite) {
    if (forWrite) {
        // Written out: the compiler emits it only when the whole program is
        // built for a processor that has it.
        asm volatile("prefetchw %0" : : "m"(*pixel));
    } else {
        __builtin_prefetch(pixel, 0);
    }
}
#else
bool CanPrefetchForWrite() { return true; }
void Prefetch(const std::uint32_t* pixel, bool) { __builtin_prefetch(pixel, 1); }
#endif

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
    // A row never gives more writes than it can hold intervals.
    writes_.resize(static_cast<std::size_t>(height) * maxIntervals);
    prefetchForWrite_ = CanPrefetchForWrite();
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
    if (left == 0 && right == width_) {
        // The clear of every frame: one run per row, nothing to walk.
        for (std::int32_t y = top; y < bottom; ++y) {
            Row& row = rows_[static_cast<std::size_t>(y)];
            row.count = 1;
            row.runs[0] = {width_, colour};
        }
        return;
    }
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
    std::uint32_t* out = TargetRow(y) + left;
    const std::uint32_t pixel = target_.format.Encode(colour);
    if (deferWrites_ && writeCount_ < writes_.size()) {
        Prefetch(out, prefetchForWrite_);
        Prefetch(out + (right - left - 1), prefetchForWrite_);
        writes_[writeCount_++] = {out, right - left, pixel};
    } else {
        StorePixels(out, right - left, pixel);
    }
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
    // The target's pixels were last read by the window system, usually on
    // another core, so a store to one waits for its cache line to come back.
    // Comparing first and storing after, with every line asked for as soon
    // as it is known, lets those waits overlap instead of following one
    // another: in a window that is most of what a present costs.
    deferWrites_ = !writeAll;
    writeCount_ = 0;
    StartRects();
    for (std::int32_t y = 0; y < overlapHeight_; ++y) {
        RowChanges changes;
        const Row& now = rows_[static_cast<std::size_t>(y)];
        Row& was = shown_[static_cast<std::size_t>(y)];
        if (writeAll) {
            WriteWholeRow(y, changes);
        } else if (now.count != 0 && SameRuns(now, was)) {
            // Nothing to write or to remember; the row may still start a band.
            AddRowToRects(y, changes);
            continue;
        } else if (now.count != 0 && was.count != 0) {
            WriteChangedRuns(y, changes);
        } else {
            WriteChangedPixels(y, changes);
        }
        was.count = now.count;
        std::copy_n(now.runs.begin(), now.count, was.runs.begin());
        AddRowToRects(y, changes);
    }
    for (std::size_t i = 0; i < writeCount_; ++i) {
        StorePixels(writes_[i].out, writes_[i].count, writes_[i].pixel);
    }
    deferWrites_ = false;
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
    clusterCount_ = 0;
    nextBand_ = 0;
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
    for (int i = 0; i < clusterCount_; ++i) {
        const Box& box = clusters_[static_cast<std::size_t>(i)];
        AddRect({box.left, box.top, box.right - box.left, box.bottom - box.top});
    }
    clusterCount_ = 0;
}

// Each change joins the band's box that lies nearest along the row, when it
// is near enough; otherwise it starts a box of its own while there is room,
// and joins the nearest when there is not. Changes along one edge of a shape
// are neighbours from row to row, so each edge crossing the band gets a box
// about as wide as the edge's slant, not the whole width between edges.
void RunCanvas::AddToClusters(std::int32_t y, const RowChanges& changes) {
    for (int c = 0; c < changes.count; ++c) {
        const Interval& run = changes.intervals[static_cast<std::size_t>(c)];
        int nearest = -1;
        std::int32_t nearestGap = 0;
        for (int i = 0; i < clusterCount_; ++i) {
            const Box& box = clusters_[static_cast<std::size_t>(i)];
            const std::int32_t gap = std::max({box.left - run.right, run.left - box.right, 0});
            if (nearest < 0 || gap < nearestGap) {
                nearest = i;
                nearestGap = gap;
            }
        }
        if (nearest < 0 || (nearestGap > clusterReach && clusterCount_ < maxClusters)) {
            clusters_[static_cast<std::size_t>(clusterCount_++)] = {run.left, run.right, y, y + 1};
            continue;
        }
        Box& box = clusters_[static_cast<std::size_t>(nearest)];
        box.left = std::min(box.left, run.left);
        box.right = std::max(box.right, run.right);
        box.bottom = y + 1;
    }
}

void RunCanvas::AddRowToRects(std::int32_t y, const RowChanges& changes) {
    // A running mark, not y % bandRows_: a division per row is a good part
    // of a present that changes little.
    if ((shape_ == RectShape::bands || shape_ == RectShape::clusters) && y == nextBand_) {
        CloseBand();
        nextBand_ += bandRows_;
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
        case RectShape::clusters:
            AddToClusters(y, changes);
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
