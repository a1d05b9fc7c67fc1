#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "canvas/run_canvas.h"
#include "support/canvas_targets.h"

namespace velmora {
namespace {

using test::Area;
using test::CanvasAndPlain;

// After the white canvas is shown, a box and a span change: each band of
// rows gets one rectangle around its changes, whole rows from the leftmost
// change to the rightmost, and nothing else is presented. A tally given to
// the canvas adds up exactly what the presents returned.
TEST(DamageBands, PresentsOneRectangleAroundTheChangesOfEachBand) {
    struct Case {
        std::int32_t bands;
        std::vector<PresentRect> rects;
    };
    // 16 x 12.
    const Case cases[] = {
        {1, {{2, 2, 14, 8}}},
        {6, {{2, 2, 14, 2}, {10, 9, 6, 1}}},
        {12, {{2, 2, 3, 1}, {14, 3, 2, 1}, {10, 9, 6, 1}}},
    };
    for (const Case& c : cases) {
        CanvasAndPlain both(16, 12, 16, {"32-bit pixels", PixelFormat{}, false});
        both.canvas.SetDamage(RunCanvas::Damage::bandBoxes, c.bands);
        RunCanvas::Tally tally;
        both.canvas.TallyInto(&tally);
        EXPECT_EQ(both.PresentAndCheck("white"), (std::vector<PresentRect>{{0, 0, 16, 12}}));
        // Runs that touch are one change: the two spans on row 9. No row
        // needs more runs than the canvas keeps, so none turns plain.
        both.Draw([](Picture& p) {
            p.FillBox(2, 2, 3, 1, Colour(0, 0, 0));
            p.DrawLine(15, 3, 14, 3, Colour(0, 250, 0));
            p.DrawLine(10, 9, 11, 9, Colour(0, 250, 0));
            p.DrawLine(12, 9, 15, 9, Colour(0, 0, 250));
        });
        EXPECT_EQ(both.PresentAndCheck("boxes and spans"), c.rects) << c.bands << " bands";
        both.Draw([](Picture& p) { p.FillBox(2, 2, 3, 1, Colour(0, 0, 0)); });
        EXPECT_TRUE(both.PresentAndCheck("the same box again").empty()) << c.bands << " bands";
        EXPECT_EQ(tally.presents, 3) << c.bands << " bands";
        EXPECT_EQ(tally.rects, 1 + static_cast<std::int64_t>(c.rects.size())) << c.bands << " bands";
        EXPECT_EQ(tally.pixelsPresented, 16 * 12 + Area(c.rects)) << c.bands << " bands";
    }
}

// Edge boxes: a span on a ground in every row of a band, moved from one
// place to another, gives a box around its moved left ends and one around
// its moved right ends, or one box where the two come within a few pixels;
// a change that is not a span end's (the ground alone in a row) joins them.
TEST(DamageBands, PresentsABoxAroundEachMovedEndOfABand) {
    struct Span {
        std::int32_t left;
        std::int32_t right;
    };
    struct Case {
        const char* name;
        Span from;
        Span to;
        bool groundInLastRow;
        std::vector<PresentRect> rects;
    };
    // 64 x 8, one band.
    const Case cases[] = {
        {"both ends two to the right", {10, 40}, {12, 42}, false, {{10, 0, 2, 8}, {40, 0, 2, 8}}},
        {"the left end alone, one to the left", {10, 40}, {9, 40}, false, {{9, 0, 1, 8}}},
        {"ends close together", {10, 20}, {12, 22}, false, {{10, 0, 12, 8}}},
        {"the span jumps past its old place", {10, 14}, {40, 44}, false, {{10, 0, 34, 8}}},
        {"the last row's span gone", {10, 40}, {12, 42}, true, {{10, 0, 32, 8}}},
    };
    for (const Case& c : cases) {
        for (const int images : {1, 2}) {
            RunCanvas canvas;
            canvas.Create(64, 8, Colour(0, 0, 0), images);
            canvas.SetDamage(RunCanvas::Damage::edgeBoxes, 1);
            std::vector<std::vector<std::uint32_t>> pixels(static_cast<std::size_t>(images),
                                                           std::vector<std::uint32_t>(64 * 8));
            for (int i = 0; i < images; ++i) {
                canvas.AttachTarget(i, {pixels[static_cast<std::size_t>(i)].data(), 64, 8, 64, PixelFormat{}});
            }
            const auto draw = [&](Span span, bool ground) {
                canvas.Drawing().FillBox(0, 0, 64, 8, Colour(0, 0, 0));
                for (std::int32_t y = 0; y < (ground ? 7 : 8); ++y) {
                    canvas.Drawing().DrawLine(span.left, y, span.right - 1, y, Colour(0, 250, 0));
                }
            };
            // Every image holds the first span, and the screen does.
            for (int i = 0; i < images; ++i) {
                draw(c.from, false);
                canvas.Present(i);
            }
            draw(c.to, c.groundInLastRow);
            const std::span<const PresentRect> rects = canvas.Present(0);
            EXPECT_EQ(std::vector<PresentRect>(rects.begin(), rects.end()), c.rects)
                << c.name << ", " << images << " images";
        }
    }
}

}  // namespace
}  // namespace velmora
