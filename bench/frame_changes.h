#pragma once

// The animation's frames and what changes between any two of them, worked
// out before any ceiling loop runs, by the program's own canvas: the changed
// runs and their rectangles of one colour as the pixmap present finds them,
// and the rectangles of the screen as a present returns them. The ceiling
// loops then only store and send what is listed here, so their figures are
// what an exact-frame client costs its server and nothing of drawing.

#include <cstdint>
#include <vector>

#include "canvas/changed_runs.h"
#include "canvas/picture.h"
#include "canvas/run_canvas.h"

namespace velmora::bench {

// How the parts of the window that changed are described to the server.
enum class DamageShape {
    bandBox,    // the canvas's band boxes: one box around all the changes of each band of rows
    edgeBoxes,  // the canvas's edge boxes: in each band, one box around the moved left ends and one around
                // the moved right ends, or one around both where they come near
    rowRuns,    // every changed run of every row a rectangle of its own
};
const char* ShapeName(DamageShape shape);

class FrameChanges {
public:
    FrameChanges();

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    static constexpr int frames = 360;

    // The pixels that differ between frame `from` and frame `to`, as runs of
    // their colour in `to`, row after row; every run of `to` when `from` is
    // -1 (nothing known).
    std::vector<ChangedRun> Changes(int from, int to) const;
    // The rectangles of the screen that differ between frame `from` and
    // frame `to`, cut as `shape` in `bands` bands of rows.
    std::vector<PresentRect> Damage(int from, int to, DamageShape shape, int bands) const;
    // Rectangles of one colour that together cover exactly the pixels of
    // `changes` and no pixel of another colour, joined down rows (or not) as
    // the pixmap present joins them; sorted by colour.
    std::vector<FillRect> FillRects(const std::vector<ChangedRun>& changes, bool joinRows = true) const;

private:
    // The canvas's one target holds frame `frame`, or is unknown for -1;
    // then the canvas is drawn with frame `to`.
    void Between(int frame, int to) const;

    std::int32_t width_;
    std::int32_t height_;
    // Scratch, worked on by the const look-ups above.
    mutable RunCanvas canvas_;
    mutable std::vector<std::uint32_t> pixels_;
    mutable RunJoiner joiner_;
};

// A ready-made list of stores for one frame into one kind of pixel: `count`
// pixels of `pixel` from offset `at` (in pixels) on.
struct Store {
    std::uint32_t at;
    std::uint32_t count;
    std::uint32_t pixel;
};
std::vector<Store> StoresFor(const std::vector<ChangedRun>& changes, const PixelFormat& format, std::int32_t pitch);
// Makes the stores into 16- or 32-bit pixels.
void MakeStores(const std::vector<Store>& stores, void* pixels, int bytesPerPixel);

}  // namespace velmora::bench
