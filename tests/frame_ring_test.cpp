#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "app/animation.h"
#include "canvas/frame_ring.h"
#include "canvas/run_canvas.h"
#include "support/pictures.h"

namespace velmora {
namespace {

constexpr std::int32_t width = canvasWidth;
constexpr std::int32_t height = canvasHeight;

std::vector<std::uint32_t> ExpectedFrame(std::int32_t angle, const PixelFormat& format) {
    test::OwnedPicture frame(width, height, 0, format);
    DrawFrame(frame.picture, angle);
    return frame.pixels;
}

// A display server that reads images handed to it whenever the test says,
// in whatever order the test picks. It keeps a screen made of the
// rectangles it was given, and a copy of each image as it was handed over,
// so a write into an image it is still reading shows up when it lets go.
class FakeServer {
public:
    enum class Order { oldestFirst, newestFirst, shuffled, allAtOnce };

    FakeServer(int images, Order order, int keep)
        : order_(order), keep_(keep), pixels_(static_cast<std::size_t>(images)), handed_(static_cast<std::size_t>(images)),
          screen_(static_cast<std::size_t>(width) * height, 0x5A5A5A5Au) {
        for (auto& image : pixels_) {
            image.assign(static_cast<std::size_t>(width) * height, 0xA5A5A5A5u);
        }
    }

    std::vector<PixelTarget> Targets() {
        std::vector<PixelTarget> targets;
        for (auto& image : pixels_) {
            targets.push_back({image.data(), width, height, width, PixelFormat{}});
        }
        return targets;
    }

    void HandOver(int image, std::span<const PresentRect> rects) {
        const auto i = static_cast<std::size_t>(image);
        EXPECT_EQ(std::count(reading_.begin(), reading_.end(), image), 0) << "image " << image << " handed over twice";
        handed_[i] = pixels_[i];
        reading_.push_back(image);
        for (const PresentRect& rect : rects) {
            for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
                const auto from = static_cast<std::ptrdiff_t>(y) * width + rect.x;
                std::copy_n(pixels_[i].begin() + from, rect.width, screen_.begin() + from);
            }
        }
        lastHanded_ = image;
    }

    // Lets go of images, telling the ring. The server keeps `keep_` images
    // for itself unless the present waits, when it lets go of one at least.
    void LetGo(FrameRing& ring, bool wait) {
        while (!reading_.empty() && (static_cast<int>(reading_.size()) > keep_ || wait)) {
            if (order_ == Order::allAtOnce && wait) {
                while (!reading_.empty()) {
                    Let(ring, 0);
                }
                return;
            }
            std::size_t pick = 0;
            if (order_ == Order::newestFirst) {
                pick = reading_.size() - 1;
            } else if (order_ == Order::shuffled) {
                pick = std::uniform_int_distribution<std::size_t>(0, reading_.size() - 1)(random_);
            }
            Let(ring, pick);
            wait = false;
        }
    }

    const std::vector<std::uint32_t>& Image(int image) const { return pixels_[static_cast<std::size_t>(image)]; }
    const std::vector<std::uint32_t>& Screen() const { return screen_; }
    int LastHanded() const { return lastHanded_; }

private:
    void Let(FrameRing& ring, std::size_t pick) {
        const int image = reading_[pick];
        const auto i = static_cast<std::size_t>(image);
        EXPECT_TRUE(pixels_[i] == handed_[i]) << "image " << image << " was written while the server read it";
        reading_.erase(reading_.begin() + static_cast<std::ptrdiff_t>(pick));
        EXPECT_TRUE(ring.Release(image)) << "image " << image << " was read but the ring did not count it held";
    }

    Order order_;
    int keep_;
    std::vector<std::vector<std::uint32_t>> pixels_;
    std::vector<std::vector<std::uint32_t>> handed_;
    std::vector<std::uint32_t> screen_;
    std::deque<int> reading_;
    std::mt19937 random_{7};
    int lastHanded_ = -1;
};

// One frame as a present shows it through its ring: releases that have
// arrived first, a wait only while every image is held, then the free image
// brought up to the picture and handed over. Counts the frames that waited.
void ShowFrame(FrameRing& ring, FakeServer& server, int& waits) {
    server.LetGo(ring, false);
    int image = ring.FreeImage();
    if (image < 0) {
        ++waits;
    }
    while (image < 0) {
        server.LetGo(ring, true);
        image = ring.FreeImage();
    }
    const std::span<const PresentRect> rects = ring.Fill(image);
    if (!rects.empty()) {
        server.HandOver(image, rects);
    }
}

// Every image handed over and the screen built from the handed rectangles
// hold exactly the frame just drawn, whatever order the server lets go of
// images in and however many it keeps, and nothing is written into an image
// the server still reads.
TEST(FrameRing, EveryImageHandedOverIsTheWholeFrameInAnyReleaseOrder) {
    struct Case {
        const char* name;
        int images;
        FakeServer::Order order;
        int keep;
    };
    const Case cases[] = {
        {"one image, released at once", 1, FakeServer::Order::oldestFirst, 0},
        {"three, oldest released first, two kept", 3, FakeServer::Order::oldestFirst, 2},
        {"three, newest released first", 3, FakeServer::Order::newestFirst, 2},
        {"four, released in a shuffled order", 4, FakeServer::Order::shuffled, 3},
        {"three, all kept until the ring waits", 3, FakeServer::Order::allAtOnce, 3},
        {"two, one kept", 2, FakeServer::Order::shuffled, 1},
    };
    const PixelFormat format{};
    for (const Case& c : cases) {
        RunCanvas canvas;
        canvas.Create(width, height, Colour(255, 255, 255), c.images);
        FakeServer server(c.images, c.order, c.keep);
        FrameRing ring;
        const std::vector<PixelTarget> targets = server.Targets();
        ring.Start(canvas, targets);
        int waits = 0;
        for (std::int32_t angle = 0; angle < 40; ++angle) {
            DrawFrame(canvas.Drawing(), angle * 7);
            ShowFrame(ring, server, waits);
            const std::vector<std::uint32_t> expected = ExpectedFrame(angle * 7, format);
            ASSERT_TRUE(server.Image(server.LastHanded()) == expected) << c.name << ", angle " << angle * 7;
            ASSERT_TRUE(server.Screen() == expected) << c.name << ", screen at angle " << angle * 7;
            ASSERT_LE(ring.ImagesHeld(), c.images) << c.name;
            ASSERT_TRUE(ring.Held(server.LastHanded())) << c.name << ": the image just handed over is not held";
        }
        if (c.keep >= c.images) {
            EXPECT_GT(waits, 0) << c.name << ": a full ring must wait for an image";
        } else {
            EXPECT_EQ(waits, 0) << c.name << ": a frame waited while an image was free";
        }
    }
}

// An uncovered window (the canvas no longer takes the screen to show the
// last frame) is given the whole picture, from whichever image is free, and
// the frames after it only what changed.
TEST(FrameRing, AWholeShowHandsOverEverythingThenOnlyChangesAgain) {
    RunCanvas canvas;
    canvas.Create(width, height, Colour(255, 255, 255), 3);
    FakeServer server(3, FakeServer::Order::oldestFirst, 1);
    RunCanvas::Tally tally;
    canvas.TallyInto(&tally);
    FrameRing ring;
    const std::vector<PixelTarget> targets = server.Targets();
    ring.Start(canvas, targets);
    std::int64_t before = 0;
    int waits = 0;
    for (std::int32_t angle = 0; angle < 6; ++angle) {
        DrawFrame(canvas.Drawing(), angle);
        if (angle == 4) {
            canvas.ForgetShown();
        }
        ShowFrame(ring, server, waits);
        const std::int64_t presented = tally.pixelsPresented - before;
        before = tally.pixelsPresented;
        if (angle == 0 || angle == 4) {
            EXPECT_EQ(presented, std::int64_t{width} * height) << "angle " << angle;
        } else {
            EXPECT_LT(presented, std::int64_t{width} * height / 2) << "angle " << angle;
        }
        EXPECT_TRUE(server.Screen() == ExpectedFrame(angle, PixelFormat{})) << "angle " << angle;
    }
}

// The books themselves: the free image chosen is the one let go of longest
// ago, a held image is never filled again, a release the ring did not count
// (sent twice, or for an image never handed over) changes nothing, and a
// frame with nothing to show leaves its image free.
TEST(FrameRing, KeepsTheBooksOfHeldImages) {
    RunCanvas canvas;
    canvas.Create(width, height, Colour(255, 255, 255), 3);
    FakeServer server(3, FakeServer::Order::oldestFirst, 3);
    FrameRing ring;
    const std::vector<PixelTarget> targets = server.Targets();
    ring.Start(canvas, targets);
    EXPECT_EQ(ring.OldestHeld(), -1);
    for (int image = 0; image < 3; ++image) {
        DrawFrame(canvas.Drawing(), image);
        ASSERT_EQ(ring.FreeImage(), image) << "a fresh ring fills its images in turn";
        ASSERT_FALSE(ring.Fill(image).empty());
    }
    EXPECT_EQ(ring.ImagesHeld(), 3);
    EXPECT_EQ(ring.FreeImage(), -1);
    EXPECT_EQ(ring.OldestHeld(), 0);
    DrawFrame(canvas.Drawing(), 9);
    EXPECT_TRUE(ring.Fill(1).empty()) << "a held image was filled";
    EXPECT_EQ(ring.ImagesHeld(), 3);

    // Let go of newest first: the oldest of the free ones comes first again.
    EXPECT_TRUE(ring.Release(2));
    EXPECT_TRUE(ring.Release(1));
    EXPECT_FALSE(ring.Release(1)) << "a second release of one image counted";
    EXPECT_FALSE(ring.Release(5)) << "a release of an image the ring does not have counted";
    EXPECT_FALSE(ring.Release(-1));
    EXPECT_EQ(ring.ImagesHeld(), 1);
    EXPECT_EQ(ring.OldestHeld(), 0);
    EXPECT_EQ(ring.FreeImage(), 1);

    // A server that answers in order, told to say so for image 1 only:
    // image 0, handed over before it, is free too, and image 2, after it,
    // still held.
    DrawFrame(canvas.Drawing(), 10);
    ASSERT_FALSE(ring.Fill(1).empty());
    DrawFrame(canvas.Drawing(), 11);
    ASSERT_FALSE(ring.Fill(2).empty());
    EXPECT_EQ(ring.OldestHeld(), 0);
    EXPECT_TRUE(ring.ReleaseThrough(1));
    EXPECT_FALSE(ring.Held(0));
    EXPECT_FALSE(ring.Held(1));
    EXPECT_TRUE(ring.Held(2));
    EXPECT_FALSE(ring.ReleaseThrough(1)) << "a release of an image not held counted";
    EXPECT_TRUE(ring.Held(2));
    EXPECT_TRUE(ring.Release(2));
    EXPECT_EQ(ring.FreeImage(), 0);

    // The picture as last shown: nothing to hand over, and the image stays free.
    DrawFrame(canvas.Drawing(), 12);
    ASSERT_FALSE(ring.Fill(0).empty());
    EXPECT_TRUE(ring.Fill(1).empty());
    EXPECT_FALSE(ring.Held(1));
    EXPECT_EQ(ring.FreeImage(), 1);
    ring.ReleaseAll();
    EXPECT_EQ(ring.ImagesHeld(), 0);
    EXPECT_EQ(ring.OldestHeld(), -1);
}

}  // namespace
}  // namespace velmora
