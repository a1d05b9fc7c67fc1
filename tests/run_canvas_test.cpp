#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "memory/memory_platform.h"
#include "canvas/run_canvas.h"
#include "support/pictures.h"

namespace velmora {
namespace {

constexpr ColourValue junk = Colour(200, 0, 200);

// Colour values, so pictures stored in different pixel formats compare.
std::vector<ColourValue> ColoursOf(const Picture& picture) {
    std::vector<ColourValue> colours;
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            colours.push_back(picture.ColourAt(x, y));
        }
    }
    return colours;
}

std::vector<ColourValue> ExpectedFrame(std::int32_t angle) {
    test::OwnedPicture frame(canvasWidth, canvasHeight, 0);
    DrawFrame(frame.picture, angle);
    return ColoursOf(frame.picture);
}

std::int64_t Area(std::span<const PresentRect> rects) {
    std::int64_t area = 0;
    for (const PresentRect& rect : rects) {
        area += std::int64_t{rect.width} * rect.height;
    }
    return area;
}

// The program on the in-memory backend, with the window system getting in
// the way between frames: every picture that reaches the screen must be the
// whole frame for its angle, and the frames that follow must still present
// only what changed.
TEST(RunCanvasFrames, EveryShownPictureIsTheFrameForItsAngle) {
    struct Case {
        const char* name;
        int exposeAt = -1;      // poll that returns an expose
        int replaceAfter = -1;  // shown frame after which the surface is replaced
        int skipAfter = -1;     // shown frame after which one frame is skipped
        int fallBackAfter = -1; // shown frame after which presenting takes another path
    };
    // The path fallen back to keeps blue in the low byte and wants the top
    // byte set: every pixel the canvas kept is stored differently there.
    constexpr PixelFormat otherPath{0, 8, 16, 0xFF000000u};
    const Case cases[] = {
        {"undisturbed"},
        {"expose", 3},
        {"replaced surface", -1, 2},
        {"skipped frame", -1, -1, 2},
        {"fallback to another present path", -1, -1, -1, 4},
        {"all of them", 5, 2, 3, 6},
    };
    constexpr int polls = 10;
    const std::int64_t whole = std::int64_t{canvasWidth} * canvasHeight;
    for (const Case& c : cases) {
        MemoryPlatform platform;
        std::vector<std::int32_t> events(polls, event::none);
        events.back() = event::closeRequest;
        if (c.exposeAt >= 0) {
            events[static_cast<std::size_t>(c.exposeAt)] = event::expose;
        }
        platform.QueueEvents(events);
        int shown = 0;
        bool mustPresentAll = true;  // the first frame, over the white canvas
        platform.OnShow([&](const Picture& screen) {
            const auto angle = static_cast<std::int32_t>(platform.Polls() - 1);
            EXPECT_EQ(ColoursOf(screen), ExpectedFrame(angle)) << c.name << ", frame at angle " << angle;
            const std::int64_t presented = Area(platform.LastPresented());
            if (mustPresentAll) {
                EXPECT_EQ(presented, whole) << c.name << ", angle " << angle;
            } else {
                EXPECT_LT(presented, whole / 2) << c.name << ", angle " << angle << ": not just what changed";
            }
            mustPresentAll = false;
            if (shown == c.replaceAfter) {
                platform.ReplaceSurface(junk);
                mustPresentAll = true;
            }
            if (shown == c.fallBackAfter) {
                platform.ReplaceSurface(junk, otherPath);
                mustPresentAll = true;
            }
            if (shown == c.skipAfter) {
                platform.SkipFrames(1);
            }
            ++shown;
        });
        std::ostringstream errors;
        ASSERT_EQ(RunAnimation(platform, errors), 0) << c.name << ": " << errors.str();
        EXPECT_EQ(shown, c.skipAfter >= 0 ? polls - 1 : polls) << c.name;
    }
}

// One drawing step, done the same on the canvas and on plain pixels.
using Drawing = std::function<void(Picture&)>;

struct CanvasAndPlain {
    CanvasAndPlain(std::int32_t w, std::int32_t h, std::int32_t rowPitch, PixelFormat format)
        : width(w), height(h), pitch(rowPitch),
          target(static_cast<std::size_t>(rowPitch) * static_cast<std::size_t>(h), padding),
          plain(w, h, Colour(255, 255, 255), format) {
        canvas.Create(w, h, Colour(255, 255, 255));
        canvas.AttachTarget({target.data(), w, h, rowPitch, format});
    }

    void Draw(const Drawing& drawing) {
        drawing(canvas.Drawing());
        drawing(plain.picture);
    }

    // Presents; the target must then hold the plain drawing, its padding
    // untouched.
    std::vector<PresentRect> PresentAndCheck(const char* what) {
        const auto presented = canvas.Present();
        std::vector<PresentRect> rects(presented.begin(), presented.end());
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < pitch; ++x) {
                const std::uint32_t pixel = target[static_cast<std::size_t>(y * pitch + x)];
                if (x >= width) {
                    EXPECT_EQ(pixel, padding) << what << ": padding written at " << x << "," << y;
                } else {
                    EXPECT_EQ(pixel, plain.pixels[static_cast<std::size_t>(y * width + x)])
                        << what << ": at " << x << "," << y;
                }
            }
        }
        return rects;
    }

    static constexpr std::uint32_t padding = 0x12345678u;
    std::int32_t width, height, pitch;
    std::vector<std::uint32_t> target;
    test::OwnedPicture plain;
    RunCanvas canvas;
};

// Rows that need more runs than the canvas keeps, slanted lines and boxes
// over such rows: the picture stays exact, and a row covered whole is
// compact again.
TEST(RunCanvas, DrawsExactlyWhatPlainPixelsGetWhateverTheRowsNeed) {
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
    // Opaque bits, and rows with padding after them.
    CanvasAndPlain both(32, 10, 35, PixelFormat{16, 8, 0, 0xFF000000u});
    both.PresentAndCheck("the white canvas");
    for (const auto& [name, drawings] : steps) {
        for (const Drawing& drawing : drawings) {
            both.Draw(drawing);
        }
        for (std::int32_t y = 0; y < 10; ++y) {
            for (std::int32_t x = 0; x < 32; ++x) {
                ASSERT_EQ(both.canvas.Drawing().ColourAt(x, y), both.plain.picture.ColourAt(x, y))
                    << name << ": at " << x << "," << y;
            }
        }
        const std::vector<PresentRect> rects = both.PresentAndCheck(name);
        if (drawings.empty()) {
            EXPECT_TRUE(rects.empty()) << "nothing changed, yet something was presented";
        }
    }
}

// After the white canvas is shown, a box and a span change: each band of
// rows gets one rectangle around its changes, whole rows from the leftmost
// change to the rightmost, and nothing else is presented. A tally given to
// the canvas adds up exactly what the presents returned.
TEST(RunCanvas, PresentsOneRectangleAroundTheChangesOfEachBand) {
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
        CanvasAndPlain both(16, 12, 16, PixelFormat{});
        both.canvas.SetBandCount(c.bands);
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

// A 16-bit target (5, 6 and 5 bits a channel) gets pixels of two bytes in
// its own layout, written only where the picture changed; the bytes after
// each row are left alone.
TEST(RunCanvas, WritesSixteenBitPixelsInTheirOwnLayout) {
    constexpr PixelFormat rgb565{11, 5, 0, 0, 5, 6, 5, 2};
    constexpr std::int32_t w = 16;
    constexpr std::int32_t h = 3;
    constexpr std::int32_t pitch = 18;  // pixels of two bytes
    std::vector<std::uint16_t> target(static_cast<std::size_t>(pitch * h), 0xABCD);
    RunCanvas canvas;
    canvas.Create(w, h, Colour(0, 0, 0));
    canvas.AttachTarget({target.data(), w, h, pitch, rgb565});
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
            EXPECT_EQ(target[static_cast<std::size_t>(y * pitch + x)], expected) << "at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace velmora
