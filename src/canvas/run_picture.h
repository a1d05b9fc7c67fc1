#pragma once

#include <cstdint>
#include <vector>

#include "canvas/picture.h"
#include "canvas/run_row.h"
#include "raster/colour.h"

namespace velmora {

// Which rows hold the row a clear left, said one way for a picture and for
// every target shown it: each row's mark is the version of the cleared row
// it holds, or 0 when it holds anything else, and every row outside
// `others` holds cleared row `version`. A version stands for one colour of
// clear; it goes up only when a clear leaves a row unlike the last clear's,
// so a row cleared in one frame is still known alike a row cleared frames
// before, without reading either. Counted in 64 bits, so no version comes
// round again; never 0.
struct ClearedRows {
    std::vector<std::uint64_t> marks;
    RowSpan others;
    std::uint64_t version = 0;
};

// A picture kept as runs. Each row is a short list of runs of one colour. A
// box or a span edits the runs of the rows it covers; clearing the whole
// picture marks every row as holding the clear's row, and a row is written
// again when something is painted on it. A row that would need more runs
// than it keeps becomes plain pixels, still exact, until something covers it
// whole again.
class RunPicture final : public PictureRows {
public:
    RunPicture() = default;
    RunPicture(const RunPicture&) = delete;
    RunPicture& operator=(const RunPicture&) = delete;

    // Makes the picture `width` x `height`, every pixel `fill`: cleared.
    // Allocates everything the picture will ever need.
    void Create(std::int32_t width, std::int32_t height, ColourValue fill);

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }

    // Row `y`'s runs: the cleared row's while it is marked cleared.
    const RunRow& Row(std::int32_t y) const {
        return cleared_.marks[static_cast<std::size_t>(y)] != 0 ? clearedRow_ : rows_[static_cast<std::size_t>(y)];
    }
    // Row `y`'s pixels while it is plain (its count 0).
    const ColourValue* PlainRow(std::int32_t y) const {
        return plain_.data() + static_cast<std::ptrdiff_t>(y) * width_;
    }
    // Every row's own runs, cleared or not, for a pass over them all that
    // reads the marks itself.
    const RunRow* OwnRows() const { return rows_.data(); }
    const RunRow& ClearedRow() const { return clearedRow_; }
    // Which rows are cleared; `others` holds every row painted on since the
    // last clear.
    const ClearedRows& Cleared() const { return cleared_; }

    ColourValue ColourAt(std::int32_t x, std::int32_t y) const override;
    void PaintBox(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                  ColourValue colour) override;
    void PaintRow(std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour) override;

private:
    void Clear(ColourValue colour);
    // Row `y` to paint on; `fresh` when it was cleared, and is now to be
    // written whole.
    RunRow& PaintOn(std::int32_t y, bool& fresh);
    void PaintOneColourRow(RunRow& row, ColourValue under, std::int32_t left, std::int32_t right, ColourValue colour);
    void PaintRuns(RunRow& row, std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour);
    ColourValue* PlainRow(std::int32_t y) { return plain_.data() + static_cast<std::ptrdiff_t>(y) * width_; }
    void MakePlain(std::int32_t y);

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<RunRow> rows_;
    std::vector<ColourValue> plain_;
    RunRow clearedRow_;
    ClearedRows cleared_;
};

}  // namespace velmora
