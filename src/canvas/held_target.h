#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "canvas/picture.h"
#include "canvas/run_picture.h"
#include "canvas/run_row.h"

namespace velmora {

// Pixels a canvas shows its pictures in: the window's own framebuffer, an
// image shared with the display server, or any other memory of 16- or
// 32-bit pixels (format.bytesPerPixel) laid out row after row.
struct PixelTarget {
    void* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pitch = 0;  // in pixels
    PixelFormat format{};
    // Whether the store pass asks for the lines it stores into some rows
    // before it gets there. Where another process (the display server)
    // reads these pixels, the lines are often in another core's cache, and
    // each store would wait for its own in turn; a present asks for them
    // where that measured faster (docs/canvas-tuning.md).
    bool askLinesEarly = false;
    // Whether only the rows the picture keeps as plain pixels are wanted
    // here, the rest being sent as runs (a server that keeps the picture in
    // a pixmap): the other rows' pixels are then left as they are.
    bool plainRowsOnly = false;
};

// One target and the runs it holds: for each row, the picture's runs as
// they were when the row was last written there, and which rows hold a
// cleared row, said as the picture says it. A row whose pixels are plain
// there (count 0) holds what the picture's plain row held, which the canvas
// never reads back. Until `known`, the target's pixels are unknown.
struct HeldTarget {
    PixelTarget target{};
    std::vector<RunRow> rows;
    ClearedRows cleared;
    std::int32_t overlapWidth = 0;
    std::int32_t overlapHeight = 0;
    bool known = false;

    std::uint8_t* PixelRow(std::int32_t y) const {
        return static_cast<std::uint8_t*>(target.pixels) +
               static_cast<std::ptrdiff_t>(y) * target.pitch * target.format.bytesPerPixel;
    }
};

// The rows where the picture or the target may hold something other than
// the same cleared row.
inline RowSpan RowsToCompare(const ClearedRows& picture, const HeldTarget& held) {
    if (held.cleared.version != picture.version) {
        return {0, held.overlapHeight};
    }
    const std::int32_t top = std::min(picture.others.top, held.cleared.others.top);
    const std::int32_t bottom =
        std::min(std::max(picture.others.bottom, held.cleared.others.bottom), held.overlapHeight);
    return top < bottom ? RowSpan{top, bottom} : RowSpan{};
}

// Whether row `y` of the picture and of the target hold the same cleared
// row, known without reading either.
inline bool AlikeAsCleared(const ClearedRows& picture, const HeldTarget& held, std::int32_t y) {
    const std::uint64_t mark = picture.marks[static_cast<std::size_t>(y)];
    return Both(mark != 0, held.cleared.marks[static_cast<std::size_t>(y)] == mark);
}

}  // namespace velmora
