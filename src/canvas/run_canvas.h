#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "canvas/changed_runs.h"
#include "canvas/damage_bands.h"
#include "canvas/held_target.h"
#include "canvas/picture.h"
#include "canvas/run_picture.h"
#include "canvas/store_pass.h"
#include "raster/colour.h"

namespace velmora {

// A canvas that keeps its picture in a compact form and shows it by writing
// only what changed since the last present. It is three rooms and the
// books that tie them together:
//  - the picture, each row a short list of runs of one colour (RunPicture);
//  - the pass that compares each row with what a target was last given and
//    writes only the pixels whose colour changed (StorePass);
//  - the bands of rows that gather those changes into the rectangles of
//    the target a present returns (DamageBands).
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
class RunCanvas final {
public:
    static constexpr int maxRuns = velmora::maxRuns;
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
    ColourValue ColourAt(std::int32_t x, std::int32_t y) const { return picture_.ColourAt(x, y); }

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
    std::size_t MaxRects() const { return rects_.Room(); }
    // What the last present returned, until the next one.
    std::span<const PresentRect> Presented() const { return rects_.Rects(); }

    using ChangedRun = velmora::ChangedRun;
    // What Present(index) is about to change in target `index`, for a target
    // the server keeps (a pixmap) and that can be sent runs instead of
    // pixels (see ChangedRunsOf). Changes nothing; the lists are cleared
    // first, and hold at most MaxChangedRuns() and Height() entries.
    void ChangedRuns(int index, std::vector<ChangedRun>& runs, std::vector<std::int32_t>& plainRows) const;
    std::size_t MaxChangedRuns() const { return MaxChangedRunsOf(picture_); }
    std::int32_t Height() const { return picture_.Height(); }

    // How the rectangles a present returns are cut (DamageBands): the
    // picture in `bands` bands of rows, each with one box around its changes
    // or one around each moved edge.
    using Damage = DamageBands::Shape;
    void SetDamage(Damage shape, std::int32_t bands);
    static constexpr std::int32_t defaultBands = DamageBands::defaultBands;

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

private:
    void AddToTally();

    RunPicture picture_;
    Picture drawing_;
    StorePass pass_;

    std::array<HeldTarget, maxTargets> targets_{};
    int targetCount_ = 1;
    int lastTarget_ = -1;  // the target the last frame went to, while its runs say what is shown
    bool shownKnown_ = false;

    // The changes of each band in the target and, where another target
    // holds the frame on screen, on screen; the rectangles made of them.
    DamageBands written_;
    DamageBands onScreen_;
    PresentRects rects_;
    Tally* tally_ = nullptr;
};

}  // namespace velmora
