/*
 * Brings a target's pixels up to the current picture and works out which rectangles of the screen
 * that changes. Create sizes the records and UseTargets resets them; a target must then be
 * attached before Present writes to it. Present chooses between a whole write and a compare by the
 * target's known flag, and chooses where its rectangles come from by shownKnown_ and lastTarget_.
 */
#include "canvas/run_canvas.h"

#include <algorithm>

namespace velmora {

void RunCanvas::Create(std::int32_t width, std::int32_t height, ColourValue fill, int targets) {
    picture_.Create(width, height, fill);
    drawing_ = Picture(picture_, width, height);
    pass_.Create(height);
    written_.Create(height);
    onScreen_.Create(height);
    rects_.Create(height);
    // Comes after the picture is made, since the held rows take their width and number from it.
    UseTargets(targets);
}

void RunCanvas::UseTargets(int targets) {
    targetCount_ = std::clamp(targets, 1, maxTargets);
    for (int i = 0; i < maxTargets; ++i) {
        HeldTarget& held = targets_[static_cast<std::size_t>(i)];
        held = HeldTarget{};
        if (i < targetCount_) {
            held.rows.assign(static_cast<std::size_t>(picture_.Height()), OneRun(picture_.Width(), 0));
            // A mark of 0 matches no cleared row, as the picture's versions start at 1.
            held.cleared.marks.assign(static_cast<std::size_t>(picture_.Height()), 0);
        }
    }
    lastTarget_ = -1;
    shownKnown_ = false;
}

void RunCanvas::SetDamage(Damage shape, std::int32_t bands) {
    // Both are cut alike because a present may take its rectangles from either.
    written_.Cut(shape, bands);
    onScreen_.Cut(shape, bands);
}

void RunCanvas::AttachTarget(int index, const PixelTarget& target) {
    // An index out of range lands on the nearest target: with two targets, 5 attaches to target 1.
    HeldTarget& held = targets_[static_cast<std::size_t>(std::clamp(index, 0, targetCount_ - 1))];
    held.target = target;
    held.overlapWidth = std::min(picture_.Width(), target.width);
    held.overlapHeight = std::min(picture_.Height(), target.height);
    held.known = false;
    shownKnown_ = false;
}

void RunCanvas::ForgetTarget() {
    for (HeldTarget& held : targets_) {
        held.known = false;
    }
    shownKnown_ = false;
}

void RunCanvas::ChangedRuns(int index, std::vector<ChangedRun>& runs, std::vector<std::int32_t>& plainRows) const {
    if (index < 0 || index >= targetCount_) {
        runs.clear();
        plainRows.clear();
        return;
    }
    ChangedRunsOf(picture_, targets_[static_cast<std::size_t>(index)], runs, plainRows);
}

std::span<const PresentRect> RunCanvas::Present(int index) {
    if (index < 0 || index >= targetCount_) {
        return {};
    }
    HeldTarget& held = targets_[static_cast<std::size_t>(index)];
    if (held.target.pixels == nullptr) {
        return {};
    }
    const bool writeAll = !held.known;
    const bool showAll = !shownKnown_;
    // With one target, or the same one again, what it is given is what
    // changed on screen; otherwise the screen's changes are found apart.
    const bool shownIsHeld = !showAll && lastTarget_ == index && !writeAll;
    // This is never the target being written: whatever makes a target unknown also clears
    // shownKnown_. Its runs therefore survive the write below and can still be compared
    // afterwards.
    const HeldTarget* shown = showAll || shownIsHeld ? nullptr : &targets_[static_cast<std::size_t>(lastTarget_)];
    // Found in the same pass as the target's changes where the two targets
    // are alike in size.
    const bool findShownApart =
        shown != nullptr &&
        (writeAll || shown->overlapWidth != held.overlapWidth || shown->overlapHeight != held.overlapHeight);
    written_.Clear(held.overlapWidth);
    if (shown != nullptr) {
        onScreen_.Clear(held.overlapWidth);
    }
    if (writeAll) {
        pass_.WriteWhole(picture_, held, written_);
    } else {
        // Given a shown frame, the pass boxes the rows it stores itself in onScreen_ alone,
        // leaving written_ incomplete; the rectangles must then come from onScreen_.
        pass_.WriteChanges(picture_, held, findShownApart ? nullptr : shown, written_, onScreen_);
    }
    if (findShownApart) {
        AddChangesBetween(picture_, *shown, held.overlapWidth, onScreen_);
    }
    rects_.Clear();
    if (showAll) {
        if (held.overlapWidth > 0 && held.overlapHeight > 0) {
            rects_.Add({0, 0, held.overlapWidth, held.overlapHeight});
        }
    } else {
        (shown != nullptr ? onScreen_ : written_).AddRectsTo(rects_);
    }
    // Set only now, because the choices above need the previous frame's target.
    lastTarget_ = index;
    shownKnown_ = true;
    AddToTally();
    return rects_.Rects();
}

void RunCanvas::AddToTally() {
    if (tally_ == nullptr) {
        return;
    }
    ++tally_->presents;
    tally_->rects += static_cast<std::int64_t>(rects_.Rects().size());
    for (const PresentRect& rect : rects_.Rects()) {
        // Widened before multiplying: 65536 x 65536 would overflow 32 bits.
        tally_->pixelsPresented += std::int64_t{rect.width} * rect.height;
    }
}

}  // namespace velmora
