#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "canvas/damage_bands.h"
#include "canvas/held_target.h"
#include "canvas/run_picture.h"
#include "raster/colour.h"

namespace velmora {

// Columns left..right-1 of row y, which take `colour`; the picture's run of
// that colour they lie in spans runLeft..runRight-1.
struct ChangedRun {
    std::int32_t y;
    std::int32_t left;
    std::int32_t right;
    std::int32_t runLeft;
    std::int32_t runRight;
    ColourValue colour;
};

// What a present is about to change in `held`, for a target the server
// keeps (a pixmap) and that can be sent runs instead of pixels: the runs of
// each row the picture keeps as runs where they differ from what the target
// holds (every run of the row when the target's pixels there are not known
// as runs), and each row the picture keeps as plain pixels that may differ,
// which only pixels can bring up. Changes nothing; the lists are cleared
// first, and hold at most MaxChangedRunsOf(picture) and its height entries.
void ChangedRunsOf(const RunPicture& picture, const HeldTarget& held, std::vector<ChangedRun>& runs,
                   std::vector<std::int32_t>& plainRows);
inline std::size_t MaxChangedRunsOf(const RunPicture& picture) {
    return static_cast<std::size_t>(picture.Height()) * 2 * maxRuns;
}

// A rectangle of one colour for a server that fills rectangles itself.
struct FillRect {
    PresentRect rect;
    ColourValue colour;
};

// Turns the changed runs of a frame (ChangedRunsOf) into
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
    std::span<const FillRect> Join(std::span<const ChangedRun> runs, bool joinRows = true);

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
    void JoinAbove(Open& grown);
    void Close(const Open& open, std::int32_t bottom);

    std::vector<Open> open_;
    std::vector<Open> next_;
    std::vector<FillRect> rects_;
};

}  // namespace velmora
