#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/colour.h"
#include "canvas/picture.h"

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
    // Whether another process (the display server) reads these pixels, so
    // that the lines a present stores into are usually in another core's
    // cache; the present then asks for them early.
    bool readElsewhere = false;
    // Whether only the rows the picture keeps as plain pixels are wanted
    // here, the rest being sent as runs (a server that keeps the picture in
    // a pixmap): the other rows' pixels are then left as they are.
    bool plainRowsOnly = false;
};

// A part of the target to hand to the window system after a present.
struct PresentRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PresentRect&, const PresentRect&) = default;
};

// A canvas that keeps its picture in a compact form and shows it by writing
// only what changed since the last present.
//
// Each row is a short list of runs of one colour. A box or a span edits the
// runs of the rows it covers; clearing the whole picture only marks every
// row as holding the clear's colour, and a row is written again when
// something is painted on it. A row that would need more
// runs than it keeps becomes plain pixels, still exact, until something
// covers it whole again. Present compares each row with what the target
// was last given, writes only the pixels whose colour changed, and says
// which rectangles of the target hold them.
//
// The canvas can show its pictures in several targets in turn (a ring of
// images the display server reads while the next one is written). It keeps,
// for each, the runs it last wrote there, so each target is brought up to
// the new picture from whatever frame it held; and, apart from that, the
// runs of the frame shown last, so the rectangles it returns are what
// changed on screen, whichever target the frame went to.
//
// The canvas never reads what it has not written: after AttachTarget or
// ForgetTarget a target's pixels count as unknown, and the next present
// into it writes all of them.
class RunCanvas final : public PictureRows {
public:
    // A span on a ground, every row the animation draws, is three runs; a
    // row that needs more becomes plain pixels. Three runs and their count
    // fill half a cache line, so the rows a present compares take half as
    // much cache as with a whole line each.
    static constexpr int maxRuns = 3;
    static constexpr int maxTargets = 4;

    RunCanvas() = default;
    RunCanvas(const RunCanvas&) = delete;
    RunCanvas& operator=(const RunCanvas&) = delete;

    // Makes the picture `width` x `height`, every pixel `fill`, to be shown
    // in `targets` targets (1 to maxTargets). Allocates everything the
    // canvas will ever need; nothing later allocates.
    void Create(std::int32_t width, std::int32_t height, ColourValue fill, int targets = 1);
    // Shows the picture in `targets` targets (1 to maxTargets) from now on,
    // as when another way to the screen takes over; the picture stays, and
    // every target is detached. Allocates, unlike a present.
    void UseTargets(int targets);
    // The picture to draw into; its operations edit the canvas.
    Picture& Drawing() { return drawing_; }
    const Picture& Drawing() const { return drawing_; }

    // Where presents into target `index` go from now on. Its pixels are unknown.
    void AttachTarget(int index, const PixelTarget& target);
    void AttachTarget(const PixelTarget& target) { AttachTarget(0, target); }
    // Every target's pixels may have been changed by someone else, and the
    // screen no longer shows the last frame.
    void ForgetTarget();
    // The screen no longer shows the last frame (the window was uncovered):
    // the next present returns the whole picture.
    void ForgetShown() { shownKnown_ = false; }
    const PixelTarget& Target(int index = 0) const { return targets_[static_cast<std::size_t>(index)].target; }
    int Targets() const { return targetCount_; }

    // Brings target `index` up to the picture and returns the rectangles of
    // the screen that differ from the frame shown last. The target holds the
    // whole picture afterwards (its plain rows, if that is all it wants);
    // with one target no pixel outside the rectangles changed (a store may
    // reach over a few pixels beside a change that already held its
    // colour). The span stays valid until the next present.
    std::span<const PresentRect> Present(int index = 0);

    // The most rectangles one present can return.
    std::size_t MaxRects() const { return rects_.size(); }
    // What the last present returned, until the next one.
    std::span<const PresentRect> Presented() const { return {rects_.data(), rectCount_}; }

    // Columns left..right-1 of row y, which take `colour`; the picture's run
    // of that colour they lie in spans runLeft..runRight-1.
    struct ChangedRun {
        std::int32_t y;
        std::int32_t left;
        std::int32_t right;
        std::int32_t runLeft;
        std::int32_t runRight;
        ColourValue colour;
    };
    // What Present(index) is about to change in target `index`, for a target
    // the server keeps (a pixmap) and that can be sent runs instead of
    // pixels: the runs of each row the picture keeps as runs where they
    // differ from what the target holds (every run of the row when the
    // target's pixels there are not known as runs), and each row the
    // picture keeps as plain pixels that may differ, which only pixels can
    // bring up. Changes nothing; the lists are cleared first, and hold at
    // most MaxChangedRuns() and Height() entries.
    void ChangedRuns(int index, std::vector<ChangedRun>& runs, std::vector<std::int32_t>& plainRows) const;
    std::size_t MaxChangedRuns() const { return static_cast<std::size_t>(height_) * 2 * maxRuns; }
    std::int32_t Height() const { return height_; }

    // How the rectangles a present returns are cut. The picture is cut into
    // `bands` bands of rows; a present returns, for each band,
    //  - bandBoxes: one rectangle around all its changes;
    //  - edgeBoxes: one around the changes at its rows' first boundaries (the
    //    left edge of a span on a ground) and one around those at their last
    //    (its right edge), or one around both where the two come within a
    //    few pixels of each other. A server that copies every pixel inside
    //    the rectangles then skips the span's unchanged middle.
    // The rectangles of one present never overlap.
    enum class Damage { bandBoxes, edgeBoxes };
    void SetDamage(Damage shape, std::int32_t bands);
    static constexpr std::int32_t defaultBands = 16;

    // The one look the tests and benchmarks take at the canvas's work beyond
    // what a present returns; the program never takes it. While a tally is
    // given, every present adds itself and the rectangles it returned.
    // Create and UseTargets leave it as it is.
    struct Tally {
        std::int64_t presents = 0;
        std::int64_t rects = 0;
        std::int64_t pixelsPresented = 0;
    };
    void TallyInto(Tally* tally) { tally_ = tally; }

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
    // target itself for what was shown). Runs past the count are all zero,
    // so two rows are alike exactly when all their bytes are; a present
    // compares them sixteen bytes at a time.
    struct alignas(32) Row {
        std::int32_t count = 0;
        std::array<Run, maxRuns> runs{};
        std::int32_t spare = 0;
    };
    static_assert(sizeof(Row) == 32, "a row is half a cache line, with no padding bytes");
    // Columns left..right-1 of one row that differ; empty when left >= right.
    struct Changed {
        std::int32_t left;
        std::int32_t right;
        void Add(std::int32_t from, std::int32_t to) {
            left = from < left ? from : left;
            right = to > right ? to : right;
        }
    };
    // The changes in one band of rows, all in rows top..bottom-1: those at
    // the rows' first boundaries (a span's left end) in columns `first`,
    // those at their last (its right end) in columns `last`. A change that
    // is not one end's goes in `first`, which may then reach over `last`;
    // AddBands joins the two wherever they come near.
    struct Band {
        Changed first;
        Changed last;
        std::int32_t top;
        std::int32_t bottom;
        void Add(std::int32_t y, const Changed& changed) {
            const bool any = changed.left < changed.right;
            first.left = any && changed.left < first.left ? changed.left : first.left;
            first.right = any && changed.right > first.right ? changed.right : first.right;
            top = any && y < top ? y : top;
            bottom = any && y >= bottom ? y + 1 : bottom;
        }
        // A span whose left end moved between columns now0 and was0 and
        // whose right end moved between now1 and was1, in a target `width`
        // columns wide.
        void AddMovedEnds(std::int32_t y, std::int32_t now0, std::int32_t was0, std::int32_t now1, std::int32_t was1,
                          std::int32_t width) {
            first.Add(now0 < was0 ? now0 : was0, std::min(now0 < was0 ? was0 : now0, width));
            last.Add(now1 < was1 ? now1 : was1, std::min(now1 < was1 ? was1 : now1, width));
            top = y < top ? y : top;
            bottom = y >= bottom ? y + 1 : bottom;
        }
    };
    // Rows top..bottom-1.
    struct RowSpan {
        std::int32_t top = 0;
        std::int32_t bottom = 0;
    };
    // One target and the runs it holds. A row copied from the cleared row
    // notes which cleared row it was (see clearedVersion_), so a present can
    // tell it is still alike without reading either. Every row outside
    // `uncleared` is a copy of cleared row `unclearedVersion`.
    struct Held {
        PixelTarget target{};
        std::vector<Row> rows;
        std::vector<std::uint64_t> clearedCopy;
        RowSpan uncleared;
        std::uint64_t unclearedVersion = 0;
        std::int32_t overlapWidth = 0;
        std::int32_t overlapHeight = 0;
        bool known = false;
    };

    // The picture's row `y`: a row cleared whole, and not painted on since,
    // is clearedRow_.
    bool Cleared(std::int32_t y) const { return rowClears_[static_cast<std::size_t>(y)] != clears_; }
    const Row& PictureRow(std::int32_t y) const {
        return Cleared(y) ? clearedRow_ : rows_[static_cast<std::size_t>(y)];
    }
    // Row `y` to paint on; `fresh` when it was cleared, and is now to be
    // written whole.
    Row& PaintOn(std::int32_t y, bool& fresh);
    ColourValue* PlainRow(std::int32_t y) { return plain_.data() + static_cast<std::ptrdiff_t>(y) * width_; }
    const ColourValue* PlainRow(std::int32_t y) const {
        return plain_.data() + static_cast<std::ptrdiff_t>(y) * width_;
    }
    void MakePlain(std::int32_t y);
    void PaintRuns(Row& row, std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour);

    template <bool findShown>
    void WriteMovedEdges(Held& held, const Held* shown, std::int32_t*& others);
    bool WriteSpanChange(Held& held, const Row& now, const Row& was, std::uint8_t* pixels, std::int32_t y);
    void WriteChanges(Held& held, std::int32_t y);
    void WriteWholeRow(Held& held, std::int32_t y);
    RowSpan RowsToCompare(const Held& held) const;
    void AddShownChange(Band& band, const Row& now, const Row& was, std::int32_t y, std::int32_t width);
    void AddOtherShownChange(Band& band, const Row& now, const Row& was, std::uint32_t differ, std::int32_t y,
                             std::int32_t width);
    void FindShownChanges(std::int32_t width);
    Band& BandOf(std::int32_t y) { return bands_[static_cast<std::size_t>(y / bandRows_)]; }
    std::size_t BandsUsed() const { return static_cast<std::size_t>((height_ + bandRows_ - 1) / bandRows_); }
    void ClearBands(std::vector<Band>& bands, std::int32_t width) const;
    void AddBands(const std::vector<Band>& bands);
    void AddRect(const PresentRect& rect);

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<Row> rows_;   // the picture
    std::vector<ColourValue> plain_;
    // How many times the whole picture was cleared, the row the last clear
    // left, and for each row the count when it was last painted on. Counted
    // in 64 bits, so no count comes round again.
    std::uint64_t clears_ = 0;
    Row clearedRow_;
    std::vector<std::uint64_t> rowClears_;
    // The rows painted on since the last clear lie in here.
    RowSpan painted_;
    // Goes up whenever a clear leaves a row unlike the last clear's; never 0.
    std::uint64_t clearedVersion_ = 1;
    Picture drawing_;

    std::array<Held, maxTargets> targets_{};
    int targetCount_ = 1;
    int lastTarget_ = -1;  // the target the last frame went to, while its runs say what is shown
    bool shownKnown_ = false;

    // Measured with `make bench` against one bounding rectangle, a few
    // rectangles per band around the changes near one another, one per
    // changed row and one per changed run: the window system's cost per
    // rectangle outweighs its cost per pixel when there are hundreds, and
    // a band's rectangle keeps its rows whole. Where the server's cost per
    // pixel tells, a present asks for edge boxes.
    Damage damage_ = Damage::bandBoxes;
    std::int32_t bandCount_ = defaultBands;
    std::int32_t bandRows_ = 1;
    Tally* tally_ = nullptr;

    // Present's working space, sized by Create: the changes of each band in
    // the target and, where another target holds the frame on screen, on
    // screen; and the rows the quick pass left over.
    std::vector<Band> bands_;
    std::vector<Band> shownBands_;
    std::vector<std::int32_t> otherRows_;
    bool prefetchForWrite_ = false;
    std::vector<PresentRect> rects_;
    std::size_t rectCount_ = 0;
};

}  // namespace velmora
