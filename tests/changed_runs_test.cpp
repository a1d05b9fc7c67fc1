#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/animation.h"
#include "canvas/changed_runs.h"
#include "canvas/run_canvas.h"

namespace velmora {
namespace {

constexpr PixelFormat asColourValues{0, 8, 16, 0, 8, 8, 8, 4};

// A server that keeps the window's picture itself, as an X11 pixmap: it is
// sent the changed runs as filled rectangles and the plain rows as pixels,
// and must then hold the canvas's picture exactly.
class KeptPicture {
public:
    KeptPicture(std::int32_t width, std::int32_t height, bool joinRows)
        : width_(width), height_(height), joinRows_(joinRows),
          kept_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), junk),
          target_(kept_.size(), junk) {
        canvas_.Create(width, height, Colour(0, 0, 0), 1);
        canvas_.AttachTarget({target_.data(), width, height, width, asColourValues});
        joiner_.Reserve(canvas_.MaxChangedRuns());
    }

    RunCanvas& Canvas() { return canvas_; }

    // One frame sent as the pixmap present sends it; false (with a failure
    // recorded) when a rectangle covers a pixel of another colour.
    void Send(const std::string& frame) {
        canvas_.ChangedRuns(0, runs_, plainRows_);
        ASSERT_LE(runs_.size(), canvas_.MaxChangedRuns()) << frame;
        for (const FillRect& fill : joiner_.Join(runs_, joinRows_)) {
            ++rects_;
            for (std::int32_t y = fill.rect.y; y < fill.rect.y + fill.rect.height; ++y) {
                for (std::int32_t x = fill.rect.x; x < fill.rect.x + fill.rect.width; ++x) {
                    ASSERT_EQ(canvas_.ColourAt(x, y), fill.colour)
                        << frame << ": a rectangle covers (" << x << ", " << y << "), which is another colour";
                    Kept(x, y) = fill.colour;
                }
            }
        }
        canvas_.Present(0);
        plainRowsSent_ += static_cast<std::int64_t>(plainRows_.size());
        for (const std::int32_t y : plainRows_) {
            for (std::int32_t x = 0; x < width_; ++x) {
                Kept(x, y) = target_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                     static_cast<std::size_t>(x)];
            }
        }
        for (std::int32_t y = 0; y < height_; ++y) {
            for (std::int32_t x = 0; x < width_; ++x) {
                ASSERT_EQ(Kept(x, y), canvas_.ColourAt(x, y)) << frame << ": pixel (" << x << ", " << y << ")";
            }
        }
    }

    std::int64_t Rects() const { return rects_; }
    std::int64_t PlainRowsSent() const { return plainRowsSent_; }
    const std::vector<std::int32_t>& PlainRows() const { return plainRows_; }

private:
    static constexpr ColourValue junk = Colour(200, 0, 200);
    ColourValue& Kept(std::int32_t x, std::int32_t y) {
        return kept_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
    }

    std::int32_t width_;
    std::int32_t height_;
    bool joinRows_;
    std::vector<ColourValue> kept_;
    std::vector<std::uint32_t> target_;
    RunCanvas canvas_;
    RunJoiner joiner_;
    std::vector<RunCanvas::ChangedRun> runs_;
    std::vector<std::int32_t> plainRows_;
    std::int64_t rects_ = 0;
    std::int64_t plainRowsSent_ = 0;
};

// Every frame of the animation, twice round, joined down rows or not; the
// kept picture starts unknown, and is forgotten once on the way.
TEST(ChangedRuns, TheAnimationKeptExactlyFromRunsAlone) {
    for (const bool join : {true, false}) {
        SCOPED_TRACE(join ? "joined" : "row by row");
        KeptPicture kept(canvasWidth, canvasHeight, join);
        for (int frame = 0; frame < 2 * anglePeriod; ++frame) {
            Picture& picture = kept.Canvas().Drawing();
            DrawFrame(picture, frame % anglePeriod);
            if (frame == 400) {
                kept.Canvas().ForgetTarget();
            }
            kept.Send("frame " + std::to_string(frame));
            if (testing::Test::HasFatalFailure()) {
                return;
            }
            EXPECT_TRUE(kept.PlainRows().empty()) << "the triangle's rows are all runs";
        }
    }
}

// Joining down rows saves rectangles on the triangle's steep edges.
TEST(ChangedRuns, JoiningDownRowsMakesFewerRectangles) {
    std::int64_t rects[2] = {};
    for (const bool join : {false, true}) {
        KeptPicture kept(canvasWidth, canvasHeight, join);
        for (int frame = 0; frame < anglePeriod && !testing::Test::HasFatalFailure(); ++frame) {
            DrawFrame(kept.Canvas().Drawing(), frame);
            kept.Send("frame " + std::to_string(frame));
        }
        rects[join ? 1 : 0] = kept.Rects();
    }
    EXPECT_LT(rects[1], rects[0]);
}

// Pictures of many colours: boxes and lines that leave rows of more runs
// than the canvas keeps (plain pixels), rows that go back to runs, whole
// clears, rows left as they were.
TEST(ChangedRuns, ManyColouredPicturesKeptExactly) {
    constexpr std::int32_t width = 97;
    constexpr std::int32_t height = 61;
    std::mt19937 random(7);
    auto below = [&](std::int32_t n) { return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n)); };
    const ColourValue colours[] = {Colour(0, 0, 0), Colour(0, 250, 0), Colour(255, 255, 255), Colour(9, 8, 7),
                                   Colour(0, 0, 255)};
    for (const bool join : {true, false}) {
        KeptPicture kept(width, height, join);
        for (int frame = 0; frame < 300 && !testing::Test::HasFatalFailure(); ++frame) {
            Picture& picture = kept.Canvas().Drawing();
            if (frame % 7 == 0) {
                picture.FillBox(0, 0, width, height, colours[below(5)]);
            }
            for (int k = below(12); k > 0; --k) {
                const ColourValue colour = colours[below(5)];
                switch (below(3)) {
                    case 0:
                        picture.FillBox(below(width + 10) - 5, below(height + 10) - 5, below(40), below(30), colour);
                        break;
                    case 1: {
                        const std::int32_t y = below(height);
                        picture.DrawLine(below(width), y, below(width), y, colour);
                        break;
                    }
                    default:
                        picture.DrawLine(below(width), below(height), below(width), below(height), colour);
                        break;
                }
            }
            if (frame == 150) {
                kept.Canvas().ForgetTarget();
            }
            kept.Send((join ? "joined, frame " : "row by row, frame ") + std::to_string(frame));
        }
        EXPECT_GT(kept.PlainRowsSent(), 0) << "no row of more runs than the canvas keeps was drawn";
        EXPECT_GT(kept.Rects(), 0);
    }
}

}  // namespace
}  // namespace velmora
