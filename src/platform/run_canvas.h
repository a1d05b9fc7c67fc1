#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/colour.h"
#include "platform/picture.h"

namespace velmora {

// Pixels a canvas shows its pictures in: the window's own framebuffer, or
// any other 32-bit memory laid out the same way.
struct PixelTarget {
    std::uint32_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pitch = 0;  // in pixels
    PixelFormat format{};
};

// A part of the target to hand to the window system after a present.
struct PresentRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PresentRect&, const PresentRect&) = default;
};

// What Present writes and hands over. Only `changes` is for the program;
// the others exist so the benchmarks can measure against them.
enum class Refresh {
    changes,         // write the pixels that changed, present the rectangles holding them
    changesShowAll,  // write the pixels that changed, present the whole target
    everything,      // write every pixel, present the whole target
};

// How the changed pixels are grouped into rectangles.
enum class RectShape {
    bounding,  // one rectangle around every change
    bands,     // one rectangle around the changes in each of a few bands of rows
    clusters,  // in each of a few bands of rows, a few rectangles around changes near one another
    rows,      // one rectangle per changed row (equal neighbouring rows joined)
    runs,      // one rectangle per changed run of a row
};

// Pixels written and presented so far, for the benchmarks.
struct PresentCounts {
    std::int64_t presents = 0;
    std::int64_t pixelsWritten = 0;
    std::int64_t pixelsPresented = 0;
    std::int64_t rects = 0;
};

// A canvas that keeps its picture in a compact form and shows it by writing
// only what changed since the last present.
//
// Each row is a short list of runs of one colour. A box or a span edits the
// runs of the rows it covers, so clearing the whole picture costs a few
// stores per row instead of a store per pixel. A row that would need more
// runs than it keeps becomes plain pixels, still exact, until something
// covers it whole again. Present compares each row with what the target
// was last given, writes only the pixels whose colour changed, and says
// which rectangles of the target hold them.
//
// The canvas never reads what it has not written: after AttachTarget or
// ForgetTarget the target's pixels count as unknown, and the next present
// writes and presents all of them.
class RunCanvas final : public PictureRows {
public:
    static constexpr int maxRuns = 8;

    RunCanvas() = default;
    RunCanvas(const RunCanvas&) = delete;
    RunCanvas& operator=(const RunCanvas&) = delete;

    // Makes the picture `width` x `height`, every pixel `fill`. Allocates
    // everything the canvas will ever need; nothing later allocates.
    void Create(std::int32_t width, std::int32_t height, ColourValue fill);
    // The picture to draw into; its operations edit the canvas.
    Picture& Drawing() { return drawing_; }
    const Picture& Drawing() const { return drawing_; }

    // Where presents go from now on. Its pixels are unknown.
    void AttachTarget(const PixelTarget& target);
    // The target's pixels may have been changed by someone else.
    void ForgetTarget() { targetKnown_ = false; }
    bool HasTarget() const { return target_.pixels != nullptr; }
    const PixelTarget& Target() const { return target_; }

    // Brings the target up to the picture and returns the rectangles of it
    // to show. Nothing outside them was written. The span stays valid until
    // the next present.
    std::span<const PresentRect> Present();

    // The most rectangles one present can return.
    std::size_t MaxRects() const { return rects_.size(); }

    void SetRefresh(Refresh refresh) { refresh_ = refresh; }
    Refresh RefreshMode() const { return refresh_; }
    void SetRectShape(RectShape shape) { shape_ = shape; }
    RectShape Shape() const { return shape_; }
    // How many bands of rows RectShape::bands and ::clusters cut the picture into.
    void SetBandCount(std::int32_t bands);
    std::int32_t BandCount() const { return bandCount_; }
    const PresentCounts& Counts() const { return counts_; }

    ColourValue ColourAt(std::int32_t x, std::int32_t y) const override;

    // The picture's operations, already clipped: rows top..bottom-1 and
    // columns left..right-1, all inside the picture.
    void PaintBox(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                  ColourValue colour) override;
    void PaintRow(std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour) override;

private:
    // One colour from the previous run's end (or 0) up to `end`.
    struct Run {
        std::int32_t end;
        ColourValue colour;
    };
    // count == 0: the row is plain pixels (in plain_ for the picture; in the
    // target itself for what was shown).
    struct Row {
        std::int32_t count = 0;
        std::array<Run, maxRuns> runs{};
    };
    // Columns left..right-1 of one row that the present wrote.
    struct Interval {
        std::int32_t left;
        std::int32_t right;
    };
    static constexpr int maxIntervals = 2 * maxRuns;
    struct RowChanges {
        int count = 0;
        std::array<Interval, maxIntervals> intervals;  // the first `count` hold changes
        void Add(std::int32_t left, std::int32_t right);
    };

    ColourValue* PlainRow(std::int32_t y) { return plain_.data() + static_cast<std::ptrdiff_t>(y) * width_; }
    const ColourValue* PlainRow(std::int32_t y) const {
        return plain_.data() + static_cast<std::ptrdiff_t>(y) * width_;
    }
    std::uint32_t* TargetRow(std::int32_t y) const {
        return target_.pixels + static_cast<std::ptrdiff_t>(y) * target_.pitch;
    }
    void MakePlain(std::int32_t y);
    static bool SameRuns(const Row& a, const Row& b);

    void WriteRun(std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour, RowChanges& changes);
    void WriteWholeRow(std::int32_t y, RowChanges& changes);
    bool WriteMovedBoundaries(std::int32_t y, const Row& now, const Row& was, RowChanges& changes);
    void WriteChangedRuns(std::int32_t y, RowChanges& changes);
    void WriteChangedPixels(std::int32_t y, RowChanges& changes);

    void StartRects();
    void AddRowToRects(std::int32_t y, const RowChanges& changes);
    void FinishRects();
    void AddRect(const PresentRect& rect);
    void CloseBand();
    void AddToClusters(std::int32_t y, const RowChanges& changes);

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<Row> rows_;       // the picture
    std::vector<Row> shown_;      // what the target was last given
    std::vector<ColourValue> plain_;
    Picture drawing_;

    PixelTarget target_{};
    std::int32_t overlapWidth_ = 0;
    std::int32_t overlapHeight_ = 0;
    bool targetKnown_ = false;

    Refresh refresh_ = Refresh::changes;
    // Measured with `make bench` against the other shapes: the X server's
    // cost per rectangle outweighs its cost per pixel, so a rectangle per
    // changed row or run loses. A band's rectangle holds its rows whole:
    // the window system copies the rectangles one request at a time, and
    // another program reading the window between two of them (a screen
    // recorder, say) then finds each row from one frame, never a row half
    // old and half new, as a few rectangles around each edge of a band
    // would leave it. Those measured no faster beyond the noise.
    RectShape shape_ = RectShape::bands;
    // Of 4, 8 and 16 bands, 16 (30 rows of the program's picture) was the
    // steadiest near the top.
    std::int32_t bandCount_ = 16;
    std::int32_t bandRows_ = 1;
    PresentCounts counts_{};

    // Present's working space, sized by Create.
    struct PendingWrite {
        std::uint32_t* out;
        std::int32_t count;
        std::uint32_t pixel;
    };
    std::vector<PendingWrite> writes_;
    std::size_t writeCount_ = 0;
    bool deferWrites_ = false;
    bool prefetchForWrite_ = false;
    std::vector<PresentRect> rects_;
    std::size_t rectCount_ = 0;
    PresentRect band_{};
    bool bandOpen_ = false;
    std::int32_t nextBand_ = 0;  // the row that starts the next band
    // RectShape::clusters: the open boxes of the band, columns left..right-1
    // and rows top..bottom-1.
    struct Box {
        std::int32_t left;
        std::int32_t right;
        std::int32_t top;
        std::int32_t bottom;
    };
    static constexpr int maxClusters = 4;
    // Changes at most this many columns apart share a box.
    static constexpr std::int32_t clusterReach = 8;
    std::array<Box, maxClusters> clusters_{};
    int clusterCount_ = 0;
};

}  // namespace velmora
