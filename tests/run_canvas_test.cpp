#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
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

// The kinds of target a present stores into: the program's own memory, and
// images the display server reads, whose lines the present asks for some
// rows ahead of its stores; each of 32- and of 16-bit pixels.
struct TargetKind {
    const char* name;
    PixelFormat format;
    bool readElsewhere;
};
constexpr PixelFormat opaque32{16, 8, 0, 0xFF000000u};
constexpr PixelFormat rgb565{11, 5, 0, 0, 5, 6, 5, 2};
constexpr TargetKind targetKinds[] = {
    {"32-bit pixels in memory", opaque32, false},
    {"32-bit pixels the server reads", opaque32, true},
    {"16-bit pixels in memory", rgb565, false},
    {"16-bit pixels the server reads", rgb565, true},
};

// A target's pixels, of the kind's size, `pitch` to a row; every byte of the
// padding after each row holds a pattern the canvas must never write.
class TargetPixels {
public:
    static constexpr std::uint8_t padding = 0x5C;

    TargetPixels(std::int32_t width, std::int32_t height, std::int32_t pitch, const TargetKind& kind)
        : width_(width), height_(height), pitch_(pitch), kind_(kind),
          bytes_(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height) *
                     static_cast<std::size_t>(kind.format.bytesPerPixel),
                 padding) {}

    PixelTarget Target() { return {bytes_.data(), width_, height_, pitch_, kind_.format, kind_.readElsewhere}; }

    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        const std::size_t at = static_cast<std::size_t>(y * pitch_ + x) * static_cast<std::size_t>(Size());
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, bytes_.data() + at, static_cast<std::size_t>(Size()));  // little-endian
        return pixel;
    }

    // Whether every pixel is the plain picture's and the padding untouched;
    // the first pixel that is not, when not.
    testing::AssertionResult Holds(const test::OwnedPicture& plain) const {
        const std::uint32_t paddingPixel = Size() == 2 ? padding * 0x0101u : padding * 0x01010101u;
        for (std::int32_t y = 0; y < height_; ++y) {
            for (std::int32_t x = 0; x < pitch_; ++x) {
                const std::uint32_t expected =
                    x < width_ ? plain.pixels[static_cast<std::size_t>(y * width_ + x)] : paddingPixel;
                if (At(x, y) != expected) {
                    return testing::AssertionFailure() << (x < width_ ? "pixel " : "padding ") << x << "," << y
                                                       << " is " << std::hex << At(x, y) << ", not " << expected;
                }
            }
        }
        return testing::AssertionSuccess();
    }

private:
    int Size() const { return kind_.format.bytesPerPixel; }

    std::int32_t width_, height_, pitch_;
    TargetKind kind_;
    std::vector<std::uint8_t> bytes_;
};

// One drawing step, done the same on the canvas and on plain pixels.
using Drawing = std::function<void(Picture&)>;

struct CanvasAndPlain {
    CanvasAndPlain(std::int32_t w, std::int32_t h, std::int32_t rowPitch, const TargetKind& kind)
        : target(w, h, rowPitch, kind), plain(w, h, Colour(255, 255, 255), kind.format) {
        canvas.Create(w, h, Colour(255, 255, 255));
        canvas.AttachTarget(target.Target());
    }

    void Draw(const Drawing& drawing) {
        drawing(canvas.Drawing());
        drawing(plain.picture);
    }

    // Presents; the target must then hold the plain drawing, its padding
    // untouched.
    std::vector<PresentRect> PresentAndCheck(const std::string& what) {
        const auto presented = canvas.Present();
        std::vector<PresentRect> rects(presented.begin(), presented.end());
        EXPECT_TRUE(target.Holds(plain)) << what;
        return rects;
    }

    TargetPixels target;
    test::OwnedPicture plain;
    RunCanvas canvas;
};

// Rows that need more runs than the canvas keeps, slanted lines and boxes
// over such rows: the picture stays exact, and a row covered whole is
// compact again, in every kind of target.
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

// Frames of one span on a cleared row, as the triangle's rows are, whose
// ends move by less than one wide store beside the row's ends and each
// other, appear, go and jump past their old place: each frame is exact in
// every kind of target, pixels beside a change included.
TEST(RunCanvas, StoresMovedSpanEndsExactlyWhereARunIsNarrowerThanOneStore) {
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

bool Overlap(const PresentRect& a, const PresentRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The animation's frames one after another, each end of the triangle's
// rows moving by a pixel or two, then by many: every kind of target, alone
// or in a ring of three, holds each frame exactly once it is presented, and
// a screen given only the rectangles shows it too, whichever way they are
// cut; no two rectangles of a present overlap (the window system's clip
// lists must not).
TEST(RunCanvas, EveryKindOfTargetHoldsEachFrameOfTheAnimation) {
    std::vector<std::int32_t> angles;
    for (std::int32_t angle = 0; angle < 40; ++angle) {
        angles.push_back(angle);
    }
    for (std::int32_t angle = 47; angle < 360; angle += 31) {
        angles.push_back(angle);
    }
    using Damage = RunCanvas::Damage;
    for (const TargetKind& kind : targetKinds) {
        for (const auto& [images, damage] : {std::pair{1, Damage::bandBoxes}, std::pair{3, Damage::bandBoxes},
                                             std::pair{1, Damage::edgeBoxes}, std::pair{3, Damage::edgeBoxes}}) {
            const std::string how =
                std::to_string(images) + (damage == Damage::edgeBoxes ? " images, edge boxes" : " images, band boxes");
            RunCanvas canvas;
            canvas.Create(canvasWidth, canvasHeight, Colour(255, 255, 255), images);
            canvas.SetDamage(damage, RunCanvas::defaultBands);
            std::vector<TargetPixels> ring;
            for (int i = 0; i < images; ++i) {
                ring.emplace_back(canvasWidth, canvasHeight, canvasWidth + 5, kind);
            }
            for (int i = 0; i < images; ++i) {
                canvas.AttachTarget(i, ring[static_cast<std::size_t>(i)].Target());
            }
            test::OwnedPicture screen(canvasWidth, canvasHeight, junk, kind.format);
            int next = 0;
            for (const std::int32_t angle : angles) {
                DrawFrame(canvas.Drawing(), angle);
                test::OwnedPicture expected(canvasWidth, canvasHeight, 0, kind.format);
                DrawFrame(expected.picture, angle);
                const TargetPixels& image = ring[static_cast<std::size_t>(next)];
                const std::span<const PresentRect> rects = canvas.Present(next);
                for (std::size_t i = 0; i < rects.size(); ++i) {
                    for (std::size_t j = i + 1; j < rects.size(); ++j) {
                        ASSERT_FALSE(Overlap(rects[i], rects[j])) << kind.name << ", " << how << ", angle " << angle;
                    }
                }
                for (const PresentRect& rect : rects) {
                    for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
                        for (std::int32_t x = rect.x; x < rect.x + rect.width; ++x) {
                            screen.pixels[static_cast<std::size_t>(y * canvasWidth + x)] = image.At(x, y);
                        }
                    }
                }
                ASSERT_TRUE(image.Holds(expected)) << kind.name << ", " << how << ", angle " << angle;
                ASSERT_TRUE(screen.pixels == expected.pixels)
                    << kind.name << ", " << how << ", the screen at angle " << angle;
                next = (next + 1) % images;
            }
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
TEST(RunCanvas, PresentsABoxAroundEachMovedEndOfABand) {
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

// A target that wants only the rows kept as plain pixels (a server that
// keeps the picture in a pixmap, sent the other rows as runs) gets exactly
// those, frame after frame, and no pixel of a row of runs is written; the
// rectangles still cover every change.
TEST(RunCanvas, WritesOnlyThePlainRowsIntoATargetThatWantsNoOthers) {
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
TEST(RunCanvas, WritesSixteenBitPixelsInTheirOwnLayout) {
    constexpr std::int32_t w = 16;
    constexpr std::int32_t h = 3;
    constexpr std::int32_t pitch = 18;  // pixels of two bytes
    for (const bool readElsewhere : {false, true}) {
        std::vector<std::uint16_t> target(static_cast<std::size_t>(pitch * h), 0xABCD);
        RunCanvas canvas;
        canvas.Create(w, h, Colour(0, 0, 0));
        canvas.AttachTarget({target.data(), w, h, pitch, rgb565, readElsewhere});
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
                    << (readElsewhere ? "read elsewhere" : "in memory") << ", at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace velmora
