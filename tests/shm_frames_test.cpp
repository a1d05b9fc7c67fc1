// The frames of the shared-memory presents (X11's images, Wayland's
// buffers) against a compositor made of memory: buffers committed, held and
// released the way wl_buffer.release reports them, in any order, with
// releases the compositor sends for buffers it does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "app/animation.h"
#include "canvas/frame_ring.h"
#include "canvas/run_canvas.h"
#include "platform/shm_frames.h"
#include "support/pictures.h"

namespace velmora {
namespace {

constexpr std::int32_t width = canvasWidth;
constexpr std::int32_t height = canvasHeight;
// XRGB8888, as the program's buffers are.
constexpr PixelFormat xrgb{16, 8, 0, 0};

std::vector<std::uint32_t> ExpectedFrame(std::int32_t angle) {
    test::OwnedPicture frame(width, height, 0, xrgb);
    DrawFrame(frame.picture, angle);
    return frame.pixels;
}

// A compositor that holds every committed buffer until a dispatch lets it
// go, picked at random among those it holds, and sometimes first sends a
// release for a buffer it does not hold (a second release of one it has
// let go of, or of one never committed). It keeps each buffer's pixels as
// committed, so a write into a held buffer shows up at its release.
class FakeCompositor final : public ShmFrames::Server {
public:
    FakeCompositor(int buffers, unsigned seed)
        : pixels_(static_cast<std::size_t>(buffers)), committed_(static_cast<std::size_t>(buffers)), random_(seed) {
        for (auto& buffer : pixels_) {
            buffer.assign(static_cast<std::size_t>(width) * height, 0xA5A5A5A5u);
        }
    }

    void Connect(ShmFrames& frames) { frames_ = &frames; }

    std::vector<PixelTarget> Targets() {
        std::vector<PixelTarget> targets;
        for (auto& buffer : pixels_) {
            targets.push_back({buffer.data(), width, height, width, xrgb});
        }
        return targets;
    }

    bool HandOver(int image, std::span<const PresentRect> rects) override {
        const auto i = static_cast<std::size_t>(image);
        EXPECT_EQ(std::count(held_.begin(), held_.end(), image), 0) << "buffer " << image << " committed while held";
        EXPECT_FALSE(rects.empty());
        committed_[i] = pixels_[i];
        held_.push_back(image);
        last_ = image;
        ++commits_;
        return connected_;
    }

    bool TakeAnswers(Read read) override {
        if (!connected_) {
            return false;
        }
        // Nothing is read from the socket but when a buffer is wanted.
        if (read == Read::queued) {
            return true;
        }
        EXPECT_EQ(held_.size(), pixels_.size()) << "the socket was read while a buffer was free";
        const bool block = read == Read::waiting;
        if (block) {
            ++blockingDispatches_;
        }
        // A compositor that has stopped sends nothing: only the user's
        // signal ends a wait for it.
        if (stalled_) {
            quitAsked_ = quitAsked_ || (block && signalInTheWait_);
            return true;
        }
        // Now and then a release that names a buffer not held: first in a
        // blocking wait, so that the wait must go on for a real one.
        if (std::uniform_int_distribution<int>(0, 3)(random_) == 0) {
            const int stray = NotHeld();
            if (stray >= 0) {
                frames_->Released(stray);
                ++straysSent_;
                if (block) {
                    return true;
                }
            }
        }
        const std::size_t letGo = block ? 1 : std::uniform_int_distribution<std::size_t>(0, 1)(random_);
        for (std::size_t n = 0; n < letGo && !held_.empty(); ++n) {
            const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, held_.size() - 1)(random_);
            const int image = held_[pick];
            const auto i = static_cast<std::size_t>(image);
            EXPECT_TRUE(pixels_[i] == committed_[i]) << "buffer " << image << " was written while the compositor held it";
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(pick));
            frames_->Released(image);
        }
        return true;
    }

    bool QuitAsked() const override { return quitAsked_; }

    void Disconnect() { connected_ = false; }
    // From now on nothing is released; with `signal`, the user's signal
    // comes during the first wait.
    void Stall(bool signal) {
        stalled_ = true;
        signalInTheWait_ = signal;
    }
    // Answers again, and lets go of the buffer it took first.
    void Resume() {
        stalled_ = false;
        const int image = held_.front();
        held_.erase(held_.begin());
        frames_->Released(image);
    }
    void AskToQuit() { quitAsked_ = true; }
    int Commits() const { return commits_; }
    const std::vector<std::uint32_t>& LastCommitted() const { return committed_[static_cast<std::size_t>(last_)]; }
    int StraysSent() const { return straysSent_; }
    bool Holds(int image) const { return std::count(held_.begin(), held_.end(), image) != 0; }
    int BlockingDispatches() const { return blockingDispatches_; }

private:
    // A buffer let go of already, or, while every one is held, a number no
    // buffer of ours has.
    int NotHeld() const {
        for (int image = 0; image < static_cast<int>(pixels_.size()); ++image) {
            if (std::count(held_.begin(), held_.end(), image) == 0) {
                return image;
            }
        }
        return static_cast<int>(pixels_.size());
    }

    std::vector<std::vector<std::uint32_t>> pixels_;
    std::vector<std::vector<std::uint32_t>> committed_;
    std::vector<int> held_;
    std::mt19937 random_;
    ShmFrames* frames_ = nullptr;
    int last_ = 0;
    int straysSent_ = 0;
    int blockingDispatches_ = 0;
    int commits_ = 0;
    bool connected_ = true;
    bool stalled_ = false;
    bool signalInTheWait_ = false;
    bool quitAsked_ = false;
};

// Each buffer committed holds exactly the frame just drawn, nothing is
// written into a buffer between its commit and its release, a held buffer is
// never committed again, and a release of a buffer not held frees nothing
// (were it taken, the next frame would go into a buffer the compositor still
// reads, and the check above fails).
TEST(ShmFrames, CommitsExactFramesAndWritesOnlyIntoReleasedBuffers) {
    for (const int buffers : {2, 3, 4}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            RunCanvas canvas;
            canvas.Create(width, height, Colour(255, 255, 255), buffers);
            FakeCompositor compositor(buffers, seed);
            ShmFrames frames(compositor);
            compositor.Connect(frames);
            const std::vector<PixelTarget> targets = compositor.Targets();
            frames.Start(canvas, targets);
            for (std::int32_t frame = 0; frame < 60; ++frame) {
                const std::int32_t angle = frame * 7 % 360;
                DrawFrame(canvas.Drawing(), angle);
                ASSERT_TRUE(frames.Show()) << buffers << " buffers, seed " << seed;
                ASSERT_TRUE(compositor.LastCommitted() == ExpectedFrame(angle))
                    << buffers << " buffers, seed " << seed << ", angle " << angle;
                // The books agree with the compositor about every buffer.
                for (int image = 0; image < buffers; ++image) {
                    ASSERT_EQ(frames.Held(image), compositor.Holds(image)) << "buffer " << image;
                }
            }
            EXPECT_GT(compositor.StraysSent(), 0);
            EXPECT_EQ(frames.StrayReleases(), compositor.StraysSent()) << "a release of a buffer not held was taken";
            EXPECT_GT(frames.Waits(), 0) << "the compositor held every buffer at times; the frames must have waited";
            // A wait that a stray release woke went on until a real one.
            EXPECT_EQ(frames.BlockingReads(), compositor.BlockingDispatches());
        }
    }
}

// A connection gone is a failed frame, not a frame shown or a wait forever.
TEST(ShmFrames, ABrokenConnectionFailsTheFrame) {
    RunCanvas canvas;
    canvas.Create(width, height, Colour(255, 255, 255), 3);
    FakeCompositor compositor(3, 5);
    ShmFrames frames(compositor);
    compositor.Connect(frames);
    const std::vector<PixelTarget> targets = compositor.Targets();
    frames.Start(canvas, targets);
    DrawFrame(canvas.Drawing(), 0);
    ASSERT_TRUE(frames.Show());
    compositor.Disconnect();
    DrawFrame(canvas.Drawing(), 1);
    EXPECT_FALSE(frames.Show());
}

// A compositor that stops answering holds every buffer, and the frame waits
// for a release that does not come: the user's signal ends the wait, and
// that frame and every one after it is left out without waiting at all,
// the frames still going out whenever a buffer is free; nothing is
// committed into a buffer the compositor holds, and the picture kept meanwhile
// is the one the next commit shows. Asked before the wait or during it.
TEST(ShmFrames, AQuitEndsTheWaitForAStoppedCompositorAndLaterFramesWaitNoMore) {
    for (const bool duringTheWait : {true, false}) {
        const char* when = duringTheWait ? "asked during the wait" : "asked before it";
        RunCanvas canvas;
        canvas.Create(width, height, Colour(255, 255, 255), 3);
        FakeCompositor compositor(3, 7);
        ShmFrames frames(compositor);
        compositor.Connect(frames);
        const std::vector<PixelTarget> targets = compositor.Targets();
        frames.Start(canvas, targets);
        std::int32_t angle = 0;
        for (; angle < 5; ++angle) {
            DrawFrame(canvas.Drawing(), angle);
            ASSERT_TRUE(frames.Show()) << when;
        }
        compositor.Stall(duringTheWait);
        if (!duringTheWait) {
            compositor.AskToQuit();
        }
        const int waitsBefore = compositor.BlockingDispatches();
        // Until every buffer is held, frames go out; then one waits.
        for (int frame = 0; frame < 4 && frames.FramesLeftOut() == 0; ++frame, ++angle) {
            DrawFrame(canvas.Drawing(), angle);
            ASSERT_TRUE(frames.Show()) << when << ": a quit is no failure";
        }
        ASSERT_EQ(frames.FramesLeftOut(), 1) << when << ": the frame that found every buffer held was not left out";
        EXPECT_EQ(compositor.BlockingDispatches() - waitsBefore, duringTheWait ? 1 : 0) << when;
        const int commits = compositor.Commits();
        for (int frame = 0; frame < 3; ++frame, ++angle) {
            DrawFrame(canvas.Drawing(), angle);
            EXPECT_TRUE(frames.Show()) << when;
        }
        EXPECT_EQ(frames.FramesLeftOut(), 4) << when;
        EXPECT_EQ(compositor.Commits(), commits) << when << ": committed with every buffer held";
        EXPECT_EQ(compositor.BlockingDispatches() - waitsBefore, duringTheWait ? 1 : 0)
            << when << ": waited again after the quit";

        compositor.Resume();
        DrawFrame(canvas.Drawing(), angle);
        ASSERT_TRUE(frames.Show()) << when;
        EXPECT_TRUE(compositor.LastCommitted() == ExpectedFrame(angle)) << when << ": the frame after the stall is not exact";
    }
}

}  // namespace
}  // namespace velmora
