#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "canvas/run_canvas.h"
#include "support/canvas_targets.h"

namespace velmora {
namespace {

using test::CanvasAndPlain;
using test::Drawing;
using test::TargetKind;
using test::targetKinds;

// Rows that need more runs than the canvas keeps, slanted lines and boxes
// over such rows: the picture stays exact, and a row covered whole is
// compact again, in every kind of target.
TEST(RunPicture, DrawsExactlyWhatPlainPixelsGetWhateverTheRowsNeed) {
    const Drawing manySpans = [](Picture& p) {
        for (std::int32_t x = 0; x < 30; x += 2) {
            p.DrawLine(x, 3, x, 3, Colour(0, 250, 0));
        }
    };
    const Drawing slanted = [](Picture& p) { p.DrawLine(-5, -2, 40, 11, Colour(1, 2, 3)); };
    const Drawing boxOverPlain = [](Picture& p) { p.FillBox(5, 2, 9, 3, Colour(0, 0, 0)); };
    const Drawing clear = [](Picture& p) { p.FillBox(0, 0, 32, 10, Colour(0, 0, 0)); };
    const Drawing triangle = [](Picture& p) { p.DrawLine(20, 6, 3, 6, Colour(0, 250, 0)); };
    const Drawing clearWhite = [](Picture& p) { p.FillBox(0, 0, 32, 10, Colour(255, 255, 255)); };
    const std::vector<std::pair<const char*, std::vector<Drawing>>> steps = {
        {"many spans on one row", {manySpans}},
        {"a slanted line", {slanted}},
        {"a box over plain rows", {boxOverPlain, manySpans}},
        {"a clear, then a span", {clear, triangle}},
        {"unchanged", {}},
        // A clear leaves rows untouched until something is painted on them:
        // rows alike before must still take a new clear's colour.
        {"a clear in another colour", {clearWhite}},
        {"the first clear's colour again", {clear, triangle, clear}},
    };
    for (const TargetKind& kind : targetKinds) {
        // Rows with padding after them.
        CanvasAndPlain both(32, 10, 35, kind);
        both.PresentAndCheck(std::string(kind.name) + ", the white canvas");
        for (const auto& [name, drawings] : steps) {
            for (const Drawing& drawing : drawings) {
                both.Draw(drawing);
            }
            for (std::int32_t y = 0; y < 10; ++y) {
                for (std::int32_t x = 0; x < 32; ++x) {
                    // In the target's format: a 16-bit plain picture keeps
                    // only the top bits of each channel.
                    ASSERT_EQ(kind.format.Encode(both.canvas.Drawing().ColourAt(x, y)),
                              both.plain.pixels[static_cast<std::size_t>(y * 32 + x)])
                        << kind.name << ", " << name << ": at " << x << "," << y;
                }
            }
            const std::vector<PresentRect> rects = both.PresentAndCheck(std::string(kind.name) + ", " + name);
            if (drawings.empty()) {
                EXPECT_TRUE(rects.empty()) << kind.name << ": nothing changed, yet something was presented";
            }
        }
    }
}

}  // namespace
}  // namespace velmora
