/*
 * Draws pairs of animation frames on a private canvas and lists what changed between them: runs of
 * one colour, rectangles of the screen, or ready-made stores. Between sets up a pair, after which
 * either ChangedRuns or Present reads off the difference. The look-ups are const but share the
 * canvas, the target's pixels and the joiner, so one object must not be used by two threads at
 * once. StoresFor and MakeStores need none of that state: the one turns runs into offsets and
 * encoded pixels, the other writes them out.
 */
#include "frame_changes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/animation.h"

namespace velmora::bench {

const char* ShapeName(DamageShape shape) {
    switch (shape) {
        case DamageShape::bandBox:
            return "band boxes";
        case DamageShape::edgeBoxes:
            return "edge boxes";
        case DamageShape::rowRuns:
            return "row runs";
    }
    return "?";
}

// One target of plain pixels that wants only the rows kept as plain pixels:
// a present then writes nothing of a frame of the animation, whose rows are
// all runs, and keeps the books alone.
FrameChanges::FrameChanges()
    : width_(canvasWidth), height_(canvasHeight),
      pixels_(static_cast<std::size_t>(canvasWidth) * static_cast<std::size_t>(canvasHeight)) {
    canvas_.Create(width_, height_, 0);
    joiner_.Reserve(canvas_.MaxChangedRuns());
}

void FrameChanges::Between(int frame, int to) const {
    PixelTarget target{pixels_.data(), width_, height_, width_, PixelFormat{}};
    target.plainRowsOnly = true;
    // Attached anew for each pair, so that nothing carries over from the pair before. For frame -1
    // no present follows, and the target stays unknown.
    canvas_.AttachTarget(0, target);
    if (frame >= 0) {
        DrawFrame(canvas_.Drawing(), frame);
        canvas_.Present(0);
    }
    DrawFrame(canvas_.Drawing(), to);
}

std::vector<ChangedRun> FrameChanges::Changes(int from, int to) const {
    Between(from, to);
    std::vector<ChangedRun> runs;
    std::vector<std::int32_t> plainRows;
    canvas_.ChangedRuns(0, runs, plainRows);
    if (!plainRows.empty()) {
        // Not the animation the ceiling loops were made for.
        std::fprintf(stderr, "velmora_bench: frame %d has a row of plain pixels\n", to);
        std::abort();
    }
    return runs;
}

std::vector<PresentRect> FrameChanges::Damage(int from, int to, DamageShape shape, int bands) const {
    if (shape == DamageShape::rowRuns) {
        std::vector<PresentRect> rects;
        for (const ChangedRun& run : Changes(from, to)) {
            rects.push_back({run.left, run.y, run.right - run.left, 1});
        }
        return rects;
    }
    // Set before the present below, whose rectangles are cut by it.
    canvas_.SetDamage(shape == DamageShape::edgeBoxes ? RunCanvas::Damage::edgeBoxes : RunCanvas::Damage::bandBoxes,
                      bands);
    Between(from, to);
    const std::span<const PresentRect> rects = canvas_.Present(0);
    return {rects.begin(), rects.end()};
}

std::vector<FillRect> FrameChanges::FillRects(const std::vector<ChangedRun>& changes, bool joinRows) const {
    const std::span<const FillRect> joined = joiner_.Join(changes, joinRows);
    std::vector<FillRect> rects(joined.begin(), joined.end());
    // Stable, so rectangles of one colour keep the order the joiner gave them.
    std::stable_sort(rects.begin(), rects.end(), [](const FillRect& a, const FillRect& b) { return a.colour < b.colour; });
    return rects;
}

std::vector<Store> StoresFor(const std::vector<ChangedRun>& changes, const PixelFormat& format, std::int32_t pitch) {
    std::vector<Store> stores;
    stores.reserve(changes.size());
    for (const ChangedRun& run : changes) {
        // `right` lies one past the run: at a pitch of 100, a run in row 2 from 10 to 14 becomes 4
        // pixels at offset 210.
        stores.push_back({static_cast<std::uint32_t>(run.y * pitch + run.left), static_cast<std::uint32_t>(run.right - run.left),
                          format.Encode(run.colour)});
    }
    return stores;
}

void MakeStores(const std::vector<Store>& stores, void* pixels, int bytesPerPixel) {
    // Any size other than 2 is stored as 32-bit pixels. The offsets count pixels, so the cast
    // decides how many bytes they span.
    if (bytesPerPixel == 2) {
        auto* out = static_cast<std::uint16_t*>(pixels);
        for (const Store& store : stores) {
            std::fill_n(out + store.at, store.count, static_cast<std::uint16_t>(store.pixel));
        }
        return;
    }
    auto* out = static_cast<std::uint32_t*>(pixels);
    for (const Store& store : stores) {
        std::fill_n(out + store.at, store.count, store.pixel);
    }
}

}  // namespace velmora::bench
