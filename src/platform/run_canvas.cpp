#include "platform/run_canvas.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace velmora {

namespace {

template <class Pixel>
void StorePixels(Pixel* out, std::int32_t count, std::uint32_t value) {
    const auto pixel = static_cast<Pixel>(value);
    // Most runs a frame changes are a few pixels at a triangle's edge. All
    // of a run's pixels are alike, so it is stored 16 bytes at a time, the
    // last store reaching back over pixels already stored rather than
    // ending in a loop of single ones; shorter runs go one by one. Long runs
    // of equal bytes (black, white) go to memset, which stores them widest.
    constexpr std::size_t blockPixels = 16 / sizeof(Pixel);
    constexpr auto lanes = static_cast<std::int32_t>(blockPixels);
    if (count < lanes) {
        for (std::int32_t i = 0; i < count; ++i) {
            out[i] = pixel;
        }
        return;
    }
    if (count >= 64) {
        const auto low = static_cast<std::uint8_t>(value & 0xFFu);
        Pixel same = 0;
        std::memset(&same, low, sizeof same);
        if (pixel == same) {
            std::memset(out, low, static_cast<std::size_t>(count) * sizeof pixel);
            return;
        }
    }
    std::array<Pixel, blockPixels> block;
    block.fill(pixel);
    std::int32_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        std::memcpy(out + i, block.data(), sizeof block);
    }
    if (i < count) {
        std::memcpy(out + count - lanes, block.data(), sizeof block);
    }
}

void StorePixels(void* out, int bytesPerPixel, std::int32_t count, std::uint32_t pixel) {
    if (bytesPerPixel == 2) {
        StorePixels(static_cast<std::uint16_t*>(out), count, pixel);
    } else {
        StorePixels(static_cast<std::uint32_t*>(out), count, pixel);
    }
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
void Prefetch(const std::uint8_t* pixel, bool forWrite) {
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
void Prefetch(const std::uint8_t* pixel, bool) { __builtin_prefetch(pixel, 1); }
#endif

}  // namespace

void RunCanvas::Create(std::int32_t width, std::int32_t height, ColourValue fill, int targets) {
    width_ = width;
    height_ = height;
    Row whole;
    whole.count = 1;
    whole.runs[0] = {width, fill};
    rows_.assign(static_cast<std::size_t>(height), whole);
    targetCount_ = std::clamp(targets, 1, maxTargets);
    for (int i = 0; i < maxTargets; ++i) {
        Held& held = targets_[static_cast<std::size_t>(i)];
        held = Held{};
        if (i < targetCount_) {
            held.rows.assign(static_cast<std::size_t>(height), whole);
        }
    }
    lastTarget_ = -1;
    shownKnown_ = false;
    plain_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    // A band of at least one row each, and the whole picture.
    rects_.resize(static_cast<std::size_t>(height) + 1);
    // A row never has more runs to write than both sides' boundaries, and
    // a plain row writes its pixels straight away.
    writes_.resize(static_cast<std::size_t>(height) * 2 * (maxRuns + 1));
    prefetchForWrite_ = CanPrefetchForWrite();
    drawing_ = Picture(*this, width, height);
    SetBandCount(bandCount_);
}

void RunCanvas::SetBandCount(std::int32_t bands) {
    bandCount_ = std::max(bands, 1);
    bandRows_ = std::max((height_ + bandCount_ - 1) / bandCount_, 1);
}

void RunCanvas::AttachTarget(int index, const PixelTarget& target) {
    Held& held = targets_[static_cast<std::size_t>(std::clamp(index, 0, targetCount_ - 1))];
    held.target = target;
    held.overlapWidth = std::min(width_, target.width);
    held.overlapHeight = std::min(height_, target.height);
    held.known = false;
    shownKnown_ = false;
}

void RunCanvas::ForgetTarget() {
    for (Held& held : targets_) {
        held.known = false;
    }
    shownKnown_ = false;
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
        for (int i = 0; i < count; ++i) {
            row.runs[static_cast<std::size_t>(i)] = next[static_cast<std::size_t>(i)];
        }
        row.count = count;
        return;
    }
    MakePlain(y);
    std::fill(PlainRow(y) + left, PlainRow(y) + right, colour);
}

[[gnu::always_inline]] inline void RunCanvas::WriteRun(Held& held, std::int32_t y, std::int32_t left,
                                                       std::int32_t right, ColourValue colour, Changed& changed) {
    right = std::min(right, held.overlapWidth);
    if (left >= right) {
        return;
    }
    const PixelTarget& target = held.target;
    const int size = target.format.bytesPerPixel;
    std::uint8_t* out = static_cast<std::uint8_t*>(target.pixels) +
                        (static_cast<std::ptrdiff_t>(y) * target.pitch + left) * size;
    QueueWrite(target.format, out, left, right, colour, changed);
}

// Asks for the pixels' lines and notes the store for the end of the present.
[[gnu::always_inline]] inline void RunCanvas::QueueWrite(const PixelFormat& format, std::uint8_t* out,
                                                         std::int32_t left, std::int32_t right, ColourValue colour,
                                                         Changed& changed) {
    if (colour != encodedColour_[0]) {
        if (colour != encodedColour_[1]) {
            encodedColour_[1] = colour;
            encodedPixel_[1] = format.Encode(colour);
        }
        std::swap(encodedColour_[0], encodedColour_[1]);
        std::swap(encodedPixel_[0], encodedPixel_[1]);
    }
    // The line, and the run's last line when it reaches into another.
    std::uint8_t* last = out + (right - left - 1) * format.bytesPerPixel;
    Prefetch(out, prefetchForWrite_);
    if (((reinterpret_cast<std::uintptr_t>(out) ^ reinterpret_cast<std::uintptr_t>(last)) >> 6) != 0) {
        Prefetch(last, prefetchForWrite_);
    }
    writes_[writeCount_++] = {out, right - left, encodedPixel_[0]};
    counts_.pixelsWritten += right - left;
    changed.Add(left, right);
}

void RunCanvas::WriteWholeRow(Held& held, std::int32_t y, Changed& changed) {
    const Row& row = rows_[static_cast<std::size_t>(y)];
    if (row.count == 0) {
        const ColourValue* in = PlainRow(y);
        const PixelTarget& target = held.target;
        const int size = target.format.bytesPerPixel;
        std::uint8_t* out =
            static_cast<std::uint8_t*>(target.pixels) + static_cast<std::ptrdiff_t>(y) * target.pitch * size;
        for (std::int32_t x = 0; x < held.overlapWidth; ++x) {
            StorePixels(out + x * size, size, 1, target.format.Encode(in[x]));
        }
        counts_.pixelsWritten += held.overlapWidth;
        changed.Add(0, held.overlapWidth);
        return;
    }
    std::int32_t start = 0;
    for (int i = 0; i < row.count; ++i) {
        const Run& run = row.runs[static_cast<std::size_t>(i)];
        WriteRun(held, y, start, run.end, run.colour, changed);
        start = run.end;
    }
}

// The row of nearly every frame: the same colours in the same order as the
// target holds, each boundary moved less than the distance to the next. The
// pixels between each boundary's old and new place take the colour that
// gained them. Done here in one pass, without the general walk; false, with
// nothing done, for any other row.
[[gnu::always_inline]] inline bool RunCanvas::WriteMovedEdges(Held& held, std::int32_t y, const Row& now, Row& was,
                                                              Changed& changed) {
    const int count = now.count;
    if (count < 2 || was.count != count) {
        return false;
    }
    std::int32_t reach = 0;
    bool same = true;
    for (int k = 0; k < count; ++k) {
        const Run& a = now.runs[static_cast<std::size_t>(k)];
        const Run& b = was.runs[static_cast<std::size_t>(k)];
        if (a.colour != b.colour || (a.end < b.end ? a.end : b.end) < reach) {
            return false;
        }
        same = same && a.end == b.end;
        reach = a.end > b.end ? a.end : b.end;
    }
    if (same) {
        return true;
    }
    const PixelTarget& target = held.target;
    const int size = target.format.bytesPerPixel;
    std::uint8_t* const row = static_cast<std::uint8_t*>(target.pixels) + static_cast<std::ptrdiff_t>(y) * target.pitch * size;
    for (int k = 0; k + 1 < count; ++k) {
        const std::int32_t at = now.runs[static_cast<std::size_t>(k)].end;
        const std::int32_t old = was.runs[static_cast<std::size_t>(k)].end;
        if (at == old) {
            continue;
        }
        const bool grew = at > old;
        const std::int32_t left = grew ? old : at;
        const std::int32_t right = std::min(grew ? at : old, held.overlapWidth);
        if (left >= right) {
            continue;
        }
        const ColourValue colour = now.runs[static_cast<std::size_t>(grew ? k : k + 1)].colour;
        QueueWrite(target.format, row + left * size, left, right, colour, changed);
    }
    CopyRuns(now, was);
    return true;
}

// Any other row: both rows' boundaries are walked together, and where the
// colours disagree the picture's is written. A row of plain pixels, on
// either side, is written whole: the canvas keeps no record of what plain
// pixels a target holds, and reads none back.
[[gnu::always_inline]] inline void RunCanvas::WriteChanges(Held& held, std::int32_t y, Changed& changed) {
    const Row& now = rows_[static_cast<std::size_t>(y)];
    const Row& was = held.rows[static_cast<std::size_t>(y)];
    if (now.count == 0 || was.count == 0) {
        WriteWholeRow(held, y, changed);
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
            WriteRun(held, y, x, end, a.colour, changed);
        }
        x = end;
        i += a.end == end ? 1 : 0;
        j += b.end == end ? 1 : 0;
    }
}

// Where row `y` may differ between the picture and the frame shown last:
// from the first boundary of either to the last, when both rows start and
// end in the same colours; nowhere when they are the same. A band's
// rectangle spans its rows from the leftmost change to the rightmost
// anyway, so this costs it next to nothing and saves walking the runs.
[[gnu::always_inline]] inline void RunCanvas::FindChanges(std::int32_t y, Changed& changed) const {
    const Row& now = rows_[static_cast<std::size_t>(y)];
    const Row& was = targets_[static_cast<std::size_t>(lastTarget_)].rows[static_cast<std::size_t>(y)];
    if (now.count == 0 || was.count == 0) {
        changed.Add(0, width_);
        return;
    }
    const Run& nowFirst = now.runs[0];
    const Run& wasFirst = was.runs[0];
    const Run& nowLast = now.runs[static_cast<std::size_t>(now.count - 1)];
    const Run& wasLast = was.runs[static_cast<std::size_t>(was.count - 1)];
    if (nowFirst.colour != wasFirst.colour || nowLast.colour != wasLast.colour) {
        changed.Add(0, width_);
        return;
    }
    if (now.count == 1 && was.count == 1) {
        return;  // one colour, the same, all along
    }
    const std::int32_t nowEnd = now.count > 1 ? now.runs[static_cast<std::size_t>(now.count - 2)].end : 0;
    const std::int32_t wasEnd = was.count > 1 ? was.runs[static_cast<std::size_t>(was.count - 2)].end : 0;
    const std::int32_t left = std::min(now.count > 1 ? nowFirst.end : width_, was.count > 1 ? wasFirst.end : width_);
    const std::int32_t right = std::max(nowEnd, wasEnd);
    if (left < right && !SameRuns(now, was)) {
        changed.Add(left, right);
    }
}

[[gnu::always_inline]] inline bool RunCanvas::SameRuns(const Row& a, const Row& b) {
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

// The whole row, runs past the count too: a copy of fixed size is a few
// wide moves, where one of the count's size is a call.
void RunCanvas::CopyRuns(const Row& from, Row& to) { to = from; }

std::span<const PresentRect> RunCanvas::Present(int index) {
    if (index < 0 || index >= targetCount_) {
        return {};
    }
    Held& held = targets_[static_cast<std::size_t>(index)];
    if (held.target.pixels == nullptr) {
        return {};
    }
    const bool writeAll = !held.known || refresh_ == Refresh::everything;
    const bool showAll = !shownKnown_ || refresh_ != Refresh::changes;
    // With one target, or the same one again, what it is given is what
    // changed on screen; otherwise the screen's changes are found apart.
    const bool shownIsHeld = !showAll && lastTarget_ == index && !writeAll;
    // The target's pixels were last read by the window system, usually on
    // another core, so a store to one waits for its cache line to come back.
    // Comparing first and storing after, with every line asked for as soon
    // as it is known, lets those waits overlap instead of following one
    // another: in a window that is most of what a present costs.
    writeCount_ = 0;
    encodedColour_ = {0, 0};
    encodedPixel_.fill(held.target.format.Encode(0));
    rectCount_ = 0;
    // The band's rectangle, columns left..right-1 and rows top..bottom-1.
    Changed band{held.overlapWidth, 0};
    std::int32_t bandTop = 0;
    std::int32_t bandBottom = 0;
    const auto closeBand = [&] {
        if (band.left < band.right) {
            AddRect({band.left, bandTop, band.right - band.left, bandBottom - bandTop});
        }
        band = {held.overlapWidth, 0};
    };
    std::int32_t nextBand = bandRows_;  // a running mark: no division per row
    for (std::int32_t y = 0; y < held.overlapHeight; ++y) {
        if (y == nextBand) {
            closeBand();
            nextBand += bandRows_;
        }
        const Row& now = rows_[static_cast<std::size_t>(y)];
        Row& was = held.rows[static_cast<std::size_t>(y)];
        Changed written{held.overlapWidth, 0};
        if (writeAll) {
            WriteWholeRow(held, y, written);
            CopyRuns(now, was);
        } else if (!WriteMovedEdges(held, y, now, was, written) && (now.count == 0 || !SameRuns(now, was))) {
            WriteChanges(held, y, written);
            CopyRuns(now, was);
        }
        if (showAll) {
            continue;
        }
        Changed shown = written;
        if (!shownIsHeld) {
            shown = {held.overlapWidth, 0};
            FindChanges(y, shown);
            shown.right = std::min(shown.right, held.overlapWidth);
        }
        if (shown.left < shown.right) {
            if (band.left >= band.right) {
                bandTop = y;
            }
            band.Add(shown.left, shown.right);
            bandBottom = y + 1;
        }
    }
    closeBand();
    const int size = held.target.format.bytesPerPixel;
    for (std::size_t i = 0; i < writeCount_; ++i) {
        StorePixels(writes_[i].out, size, writes_[i].count, writes_[i].pixel);
    }
    held.known = true;
    if (showAll) {
        rectCount_ = 0;
        if (held.overlapWidth > 0 && held.overlapHeight > 0) {
            AddRect({0, 0, held.overlapWidth, held.overlapHeight});
        }
    }
    lastTarget_ = index;
    shownKnown_ = true;
    ++counts_.presents;
    for (std::size_t i = 0; i < rectCount_; ++i) {
        counts_.pixelsPresented += std::int64_t{rects_[i].width} * rects_[i].height;
    }
    counts_.rects += static_cast<std::int64_t>(rectCount_);
    return {rects_.data(), rectCount_};
}

void RunCanvas::AddRect(const PresentRect& rect) {
    if (rectCount_ < rects_.size()) {
        rects_[rectCount_++] = rect;
    }
}

}  // namespace velmora
