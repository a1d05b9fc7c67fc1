#pragma once

// The animation's 360 frames worked out once, before any ceiling loop runs:
// each frame's rows as runs of one colour, and from them what changes
// between any two frames. The ceiling loops then only store and send what
// is listed here, so their figures are what an exact-frame client costs its
// server and nothing of drawing.

#include <cstdint>
#include <vector>

#include "canvas/picture.h"
#include "canvas/run_canvas.h"
#include "raster/colour.h"

namespace velmora::bench {

// Columns left..right-1 of row y, all of one colour.
struct RowRun {
    std::int32_t y;
    std::int32_t left;
    std::int32_t right;
    ColourValue colour;
};

// A rectangle to fill with one colour.
struct FillRect {
    PresentRect rect;
    ColourValue colour;
};

// How the parts of the window that changed are described to the server.
enum class DamageShape {
    bandBox,    // one box around all the changes of each band of rows
    edgeBoxes,  // in each band, one box around each group of changes that lie near one another across
                // the band's rows: for the triangle, its moved left and right edges
    rowRuns,    // every changed run of every row a rectangle of its own
};
const char* ShapeName(DamageShape shape);

class FrameChanges {
public:
    // Draws every frame of the animation with its own DrawFrame.
    FrameChanges();

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    static constexpr int frames = 360;

    // The runs of frame `frame`, row after row.
    const std::vector<RowRun>& Runs(int frame) const { return frames_[static_cast<std::size_t>(frame)]; }
    // The pixels that differ between frame `from` and frame `to`, as runs of
    // their colour in `to`; every run of `to` when `from` is -1 (nothing known).
    std::vector<RowRun> Changes(int from, int to) const;
    // The rectangles around `changes` in `shape`, `bands` bands of rows.
    std::vector<PresentRect> Damage(const std::vector<RowRun>& changes, DamageShape shape, int bands) const;
    // Rectangles of one colour that together cover exactly the pixels of
    // `changes` and no pixel whose colour in frame `to` differs from theirs:
    // a run joins the rectangle above it where that rectangle can grow over
    // both without covering another colour. Sorted by colour.
    std::vector<FillRect> FillRects(const std::vector<RowRun>& changes, int to, bool joinRows = true) const;
    // The colour of pixel (x, y) in `frame`.
    ColourValue ColourAt(int frame, std::int32_t x, std::int32_t y) const;

private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<std::vector<RowRun>> frames_;
    // Where each row's runs start in frames_[f]: rowStart_[f][y].
    std::vector<std::vector<std::uint32_t>> rowStart_;
};

// A ready-made list of stores for one frame into one kind of pixel: `count`
// pixels of `pixel` from offset `at` (in pixels) on.
struct Store {
    std::uint32_t at;
    std::uint32_t count;
    std::uint32_t pixel;
};
std::vector<Store> StoresFor(const std::vector<RowRun>& changes, const PixelFormat& format, std::int32_t pitch);
// Makes the stores into 16- or 32-bit pixels.
void MakeStores(const std::vector<Store>& stores, void* pixels, int bytesPerPixel);

}  // namespace velmora::bench
