#include "canvas/run_picture.h"

#include <algorithm>

namespace velmora {

void RunPicture::Create(std::int32_t width, std::int32_t height, ColourValue fill) {
    width_ = width;
    height_ = height;
    clearedRow_ = OneRun(width, fill);
    rows_.assign(static_cast<std::size_t>(height), clearedRow_);
    plain_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    cleared_.version = 1;
    cleared_.marks.assign(static_cast<std::size_t>(height), cleared_.version);
    cleared_.others = {height, 0};
}

// The clear of every frame: only the rows painted on since the last clear
// are marked, unless the clear's colour is new; no row's runs are touched.
void RunPicture::Clear(ColourValue colour) {
    RowSpan marked = cleared_.others;
    if (colour != clearedRow_.runs[0].colour) {
        ++cleared_.version;
        marked = {0, height_};
    }
    if (marked.top < marked.bottom) {
        std::fill(cleared_.marks.begin() + marked.top, cleared_.marks.begin() + marked.bottom, cleared_.version);
    }
    cleared_.others = {height_, 0};
    clearedRow_ = OneRun(width_, colour);
}

ColourValue RunPicture::ColourAt(std::int32_t x, std::int32_t y) const {
    const RunRow& row = Row(y);
    if (row.count == 0) {
        return PlainRow(y)[x];
    }
    int i = 0;
    while (row.runs[static_cast<std::size_t>(i)].end <= x) {
        ++i;
    }
    return row.runs[static_cast<std::size_t>(i)].colour;
}

RunRow& RunPicture::PaintOn(std::int32_t y, bool& fresh) {
    std::uint64_t& mark = cleared_.marks[static_cast<std::size_t>(y)];
    fresh = mark != 0;
    mark = 0;
    cleared_.others.top = std::min(cleared_.others.top, y);
    cleared_.others.bottom = std::max(cleared_.others.bottom, y + 1);
    return rows_[static_cast<std::size_t>(y)];
}

void RunPicture::PaintBox(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                          ColourValue colour) {
    if (left == 0 && right == width_ && top == 0 && bottom == height_) {
        Clear(colour);
        return;
    }
    for (std::int32_t y = top; y < bottom; ++y) {
        PaintRow(y, left, right, colour);
    }
}

void RunPicture::PaintRow(std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour) {
    bool fresh = false;
    RunRow& row = PaintOn(y, fresh);
    if (fresh || row.count == 1) {
        PaintOneColourRow(row, fresh ? clearedRow_.runs[0].colour : row.runs[0].colour, left, right, colour);
        return;
    }
    if (left == 0 && right == width_) {
        row = OneRun(width_, colour);
        return;
    }
    if (row.count == 0) {
        std::fill(PlainRow(y) + left, PlainRow(y) + right, colour);
        return;
    }
    PaintRuns(row, y, left, right, colour);
}

// A row of one colour, `under` (every row right after a clear): at most
// three runs, written whole, and nothing read from the row. Built in place:
// a row assembled elsewhere and copied in would be read back sixteen bytes
// at a time from smaller stores, which the processor cannot forward.
void RunPicture::PaintOneColourRow(RunRow& row, ColourValue under, std::int32_t left, std::int32_t right,
                                   ColourValue colour) {
    if (Both(under != colour, Both(left > 0, right < width_))) [[likely]] {
        // A span on the ground: every lane of the row written once.
        row.count = 3;
        row.runs = {Run{left, under}, Run{right, colour}, Run{width_, under}};
        row.spare = 0;
        return;
    }
    row = RunRow{};
    int count = 0;
    if (under == colour) {
        row.runs[static_cast<std::size_t>(count++)] = {width_, colour};
    } else {
        if (left > 0) {
            row.runs[static_cast<std::size_t>(count++)] = {left, under};
        }
        row.runs[static_cast<std::size_t>(count++)] = {right, colour};
        if (right < width_) {
            row.runs[static_cast<std::size_t>(count++)] = {width_, under};
        }
    }
    row.count = count;
}

// A span across a row of several runs: the runs before it (cut at its left
// end), the span, the runs after it (cut at its right end); neighbours of
// one colour join. A span splits at most one run in two, so two more than
// the row keeps is room enough.
void RunPicture::PaintRuns(RunRow& row, std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour) {
    std::array<Run, maxRuns + 2> runs;
    int count = 0;
    const auto push = [&](std::int32_t end, ColourValue c) {
        if (count > 0 && runs[static_cast<std::size_t>(count - 1)].colour == c) {
            runs[static_cast<std::size_t>(count - 1)].end = end;
        } else {
            runs[static_cast<std::size_t>(count++)] = {end, c};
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
        row = RunRow{};
        std::copy_n(runs.begin(), count, row.runs.begin());
        row.count = count;
        return;
    }
    MakePlain(y);
    std::fill(PlainRow(y) + left, PlainRow(y) + right, colour);
}

// The row's runs as pixels; its runs are zeroed, as a plain row's are.
void RunPicture::MakePlain(std::int32_t y) {
    RunRow& row = rows_[static_cast<std::size_t>(y)];
    ColourValue* out = PlainRow(y);
    std::int32_t start = 0;
    for (int i = 0; i < row.count; ++i) {
        const Run& run = row.runs[static_cast<std::size_t>(i)];
        std::fill(out + start, out + run.end, run.colour);
        start = run.end;
    }
    row = RunRow{};
}

}  // namespace velmora
