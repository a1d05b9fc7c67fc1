#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "canvas/run_canvas.h"

namespace velmora {

// A rectangle of one colour for a server that fills rectangles itself.
struct FillRect {
    PresentRect rect;
    ColourValue colour;
};

// Turns the changed runs of a frame (RunCanvas::ChangedRuns) into
// rectangles of one colour that cover exactly those pixels and none of
// another colour: a run joins the rectangle above it where the two share
// columns and one rectangle over both still lies within the picture's runs
// of that colour on every row. On the triangle's steep edges that makes one
// rectangle of many rows; each rectangle costs the wire 8 bytes.
class RunJoiner {
public:
    // Room for `runs` changed runs, so that Join never allocates.
    void Reserve(std::size_t runs);
    // The rectangles, in the order their first rows come. With `joinRows`
    // false, one rectangle per run. Valid until the next call.
    std::span<const FillRect> Join(std::span<const RunCanvas::ChangedRun> runs, bool joinRows = true);

private:
    // A rectangle still open at the row above: the columns it covers, the
    // columns it may grow to (those of its colour on every row it spans).
    struct Open {
        std::int32_t left;
        std::int32_t right;
        std::int32_t mayLeft;
        std::int32_t mayRight;
        std::int32_t top;
        ColourValue colour;
        bool taken;
    };
    void Close(const Open& open, std::int32_t bottom);

    std::vector<Open> open_;
    std::vector<Open> next_;
    std::vector<FillRect> rects_;
};

}  // namespace velmora
