#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "canvas/run_canvas.h"
#include "memory/memory_platform.h"
#include "support/canvas_targets.h"
#include "support/pictures.h"

namespace velmora {
namespace {

using test::Area;
using test::ColoursOf;
using test::junk;
using test::Overlap;
using test::TargetKind;
using test::targetKinds;
using test::TargetPixels;

std::vector<ColourValue> ExpectedFrame(std::int32_t angle) {
    test::OwnedPicture frame(canvasWidth, canvasHeight, 0);
    DrawFrame(frame.picture, angle);
    return ColoursOf(frame.picture);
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

}  // namespace
}  // namespace velmora
