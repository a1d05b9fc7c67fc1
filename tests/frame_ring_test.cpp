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
class FakeServer final : public RingEnd {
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

    bool HandOver(int image, std::span<const PresentRect> rects) override {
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
        return true;
    }

    bool CollectReleases(FrameRing& ring, bool wait) override {
        // The server keeps `keep_` images for itself unless the ring waits.
        while (!reading_.empty() && (static_cast<int>(reading_.size()) > keep_ || wait)) {
            if (order_ == Order::allAtOnce && wait) {
                while (!reading_.empty()) {
                    Let(ring, 0);
                }
                return true;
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
        return true;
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
        ring.Release(image);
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
        ring.Start(canvas, server, targets);
        for (std::int32_t angle = 0; angle < 40; ++angle) {
            DrawFrame(canvas.Drawing(), angle * 7);
            ASSERT_TRUE(ring.Show()) << c.name;
            const std::vector<std::uint32_t> expected = ExpectedFrame(angle * 7, format);
            ASSERT_TRUE(server.Image(server.LastHanded()) == expected) << c.name << ", angle " << angle * 7;
            ASSERT_TRUE(server.Screen() == expected) << c.name << ", screen at angle " << angle * 7;
            ASSERT_LE(ring.ImagesInFlight(), c.images) << c.name;
        }
        if (c.keep >= c.images) {
            EXPECT_GT(ring.Waits(), 0) << c.name << ": a full ring must wait for an image";
        }
    }
}

// An uncovered window is given the whole picture, from whichever image is
// free, and the frames after it only what changed.
TEST(FrameRing, AWholeShowHandsOverEverythingThenOnlyChangesAgain) {
    RunCanvas canvas;
    canvas.Create(width, height, Colour(255, 255, 255), 3);
    FakeServer server(3, FakeServer::Order::oldestFirst, 1);
    RunCanvas::Tally tally;
    canvas.TallyInto(&tally);
    FrameRing ring;
    const std::vector<PixelTarget> targets = server.Targets();
    ring.Start(canvas, server, targets);
    std::int64_t before = 0;
    for (std::int32_t angle = 0; angle < 6; ++angle) {
        DrawFrame(canvas.Drawing(), angle);
        ASSERT_TRUE(ring.Show(angle == 4));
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

}  // namespace
}  // namespace velmora
