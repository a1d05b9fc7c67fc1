#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "canvas/run_canvas.h"
#include "support/canvas_targets.h"

namespace velmora {
namespace {

using test::CanvasAndPlain;
using test::opaque32;
using test::rgb565;
using test::TargetKind;
using test::targetKinds;
using test::TargetPixels;

// Frames of one span on a cleared row, as the triangle's rows are, whose
// ends move by less than one wide store beside the row's ends and each
// other, appear, go and jump past their old place: each frame is exact in
// every kind of target, pixels beside a change included.
TEST(StorePass, StoresMovedSpanEndsExactlyWhereARunIsNarrowerThanOneStore) {
    struct Span {
        std::int32_t left;
        std::int32_t right;  // one past the last column; left == right for none
    };
    const std::vector<std::pair<const char*, Span>> frames = {
        {"a span near the right end", {26, 31}},
        {"its right end two to the left", {26, 29}},
        {"its right end back, one short of the row's end", {26, 31}},
        {"a span near the left end", {1, 6}},
        {"its left end two to the right", {3, 6}},
        {"its left end back", {1, 6}},
        {"a thin span", {10, 12}},
        {"the thin span jumps past its old place", {14, 15}},
        {"and back", {10, 12}},
        {"no span", {0, 0}},
        {"a span on the ground alone", {10, 20}},
        {"one pixel wider at each end", {9, 21}},
        {"both ends a pixel from the row's ends", {1, 31}},
        {"no span again", {0, 0}},
        {"a thin span by the right end", {29, 31}},
        {"a span just left of where it was", {20, 28}},
        {"a thin span by the left end", {1, 3}},
        {"a span just right of where it was", {4, 12}},
    };
    for (const TargetKind& kind : targetKinds) {
        CanvasAndPlain both(32, 3, 35, kind);
        both.PresentAndCheck(std::string(kind.name) + ", the white canvas");
        for (const auto& [name, drawn] : frames) {
            both.Draw([span = drawn](Picture& p) {
                p.FillBox(0, 0, 32, 3, Colour(255, 255, 255));
                if (span.left < span.right) {
                    p.DrawLine(span.left, 1, span.right - 1, 1, Colour(0, 250, 0));
                }
            });
            both.PresentAndCheck(std::string(kind.name) + ", " + name);
        }
    }
}

// A target that wants only the rows kept as plain pixels (a server that
// keeps the picture in a pixmap, sent the other rows as runs) gets exactly
// those, frame after frame, and no pixel of a row of runs is written; the
// rectangles still cover every change.
TEST(StorePass, WritesOnlyThePlainRowsIntoATargetThatWantsNoOthers) {
    constexpr std::int32_t w = 32;
    constexpr std::int32_t h = 10;
    const TargetKind kind{"32-bit pixels", opaque32, false};
    TargetPixels target(w, h, w, kind);
    test::OwnedPicture plain(w, h, Colour(255, 255, 255), kind.format);
    RunCanvas canvas;
    canvas.Create(w, h, Colour(255, 255, 255));
    PixelTarget pixels = target.Target();
    pixels.plainRowsOnly = true;
    canvas.AttachTarget(pixels);
    const auto draw = [&](std::int32_t shift) {
        for (Picture* p : {&canvas.Drawing(), &plain.picture}) {
            p->FillBox(0, 0, w, h, Colour(0, 0, 0));
            for (std::int32_t x = 0; x < 30; x += 2) {
                p->DrawLine(x, 3, x, 3, Colour(0, 250, 0));  // more runs than a row keeps: plain
            }
            p->DrawLine(2 + shift, 6, 20 + shift, 6, Colour(0, 250, 0));  // a span on the ground: runs
        }
    };
    for (std::int32_t shift = 0; shift < 4; ++shift) {
        draw(shift);
        // The span's new right end, or all of it the first time.
        bool spanShown = false;
        for (const PresentRect& rect : canvas.Present()) {
            spanShown = spanShown || (rect.y <= 6 && rect.y + rect.height > 6 && rect.x <= 20 + shift &&
                                      rect.x + rect.width > 20 + shift);
        }
        EXPECT_TRUE(spanShown) << "the span's change was not presented, frame " << shift;
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                const std::uint32_t expected = y == 3 ? plain.pixels[static_cast<std::size_t>(y * w + x)]
                                                      : TargetPixels::padding * 0x01010101u;
                ASSERT_EQ(target.At(x, y), expected) << "at " << x << "," << y << ", frame " << shift;
            }
        }
    }
}

// A 16-bit target (5, 6 and 5 bits a channel) gets pixels of two bytes in
// its own layout, written only where the picture changed, whether the stores
// are made at once or after the compare; the bytes after each row are left
// alone.
TEST(StorePass, WritesSixteenBitPixelsInTheirOwnLayout) {
    constexpr std::int32_t w = 16;
    constexpr std::int32_t h = 3;
    constexpr std::int32_t pitch = 18;  // pixels of two bytes
    for (const bool askLinesEarly : {false, true}) {
        std::vector<std::uint16_t> target(static_cast<std::size_t>(pitch * h), 0xABCD);
        RunCanvas canvas;
        canvas.Create(w, h, Colour(0, 0, 0));
        canvas.AttachTarget({target.data(), w, h, pitch, rgb565, askLinesEarly});
        canvas.Present();
        // Three pixels, eleven (more than one 16-byte store holds), and one.
        canvas.Drawing().DrawLine(2, 1, 4, 1, Colour(0, 250, 0));
        canvas.Drawing().DrawLine(5, 0, 15, 0, Colour(0, 250, 0));
        canvas.Drawing().DrawLine(7, 2, 7, 2, Colour(255, 255, 255));
        canvas.Present();
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < pitch; ++x) {
                std::uint16_t expected = 0;
                if (x >= w) {
                    expected = 0xABCD;
                } else if ((y == 1 && x >= 2 && x <= 4) || (y == 0 && x >= 5)) {
                    expected = (250 >> 2) << 5;
                } else if (y == 2 && x == 7) {
                    expected = 0xFFFF;
                }
                EXPECT_EQ(target[static_cast<std::size_t>(y * pitch + x)], expected)
                    << (askLinesEarly ? "lines asked for early" : "lines not asked for") << ", at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace velmora
