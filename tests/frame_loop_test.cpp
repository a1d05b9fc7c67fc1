/*
 * Runs RunAnimation on an in-memory platform fed a scripted list of events, then checks the exit
 * code, the error text and the pixels of the frames shown. ProgramRun does the whole run in its
 * constructor, so a test only inspects what is left behind. Each script ends its run with a close
 * request, a lost window or a start-up failure. Expected frames come from calling DrawFrame
 * directly on a fresh picture, so a match also shows that nothing of an earlier frame remains.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "memory/memory_platform.h"
#include "support/pictures.h"

namespace velmora {
namespace {

std::vector<std::uint32_t> ExpectedFrame(std::int32_t angle) {
    test::OwnedPicture frame(canvasWidth, canvasHeight, 0);
    DrawFrame(frame.picture, angle);
    return frame.pixels;
}

// Goes row by row from the top left and encodes in the picture's own format. The copy is needed
// because frames are compared only after the run has ended.
std::vector<std::uint32_t> PixelsOf(const Picture& picture) {
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(picture.Width() * picture.Height()));
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            pixels.push_back(picture.Format().Encode(picture.ColourAt(x, y)));
        }
    }
    return pixels;
}

// Runs the program on the in-memory backend and keeps every frame shown.
struct ProgramRun {
    explicit ProgramRun(const std::vector<std::int32_t>& events, MemoryPlatform::Failures failures = {}) {
        platform.QueueEvents(events);
        platform.FailOn(failures);
        // Script, failures and this callback must be in place before RunAnimation, which does not
        // return until the run is over. The callback holds this, so the object has to stay where
        // it was built.
        platform.OnShow([this](const Picture& picture) { frames.push_back(PixelsOf(picture)); });
        exitCode = RunAnimation(platform, errors);
    }
    MemoryPlatform platform;
    std::ostringstream errors;
    std::vector<std::vector<std::uint32_t>> frames;
    int exitCode = -1;
};

TEST(FrameLoop, TheFrameThatPollsTheCloseRequestIsStillDrawnAndTheLast) {
    ProgramRun run({event::none, event::none, event::closeRequest, event::none});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors.str(), "");
    // The close request is the third event: polls 1 to 3 give angles 0 to 2, and the fourth event
    // is never read.
    EXPECT_EQ(run.platform.Polls(), 3);
    ASSERT_EQ(run.frames.size(), 3u);
    for (std::int32_t angle = 0; angle < 3; ++angle) {
        EXPECT_EQ(run.frames[static_cast<std::size_t>(angle)], ExpectedFrame(angle)) << "frame " << angle;
    }
    EXPECT_EQ(run.platform.WindowTitle(), "Velmora");
    EXPECT_FALSE(run.platform.Initialised()) << "the window system was not released";
}

TEST(FrameLoop, OtherEventsOnlyUseUpTheirFramesPoll) {
    // Seven events must give seven frames; a loop that drained several events in one poll would
    // show fewer.
    ProgramRun run({event::key, event::mouse, event::expose, event::window, event::other, 4242, event::closeRequest});
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.frames.size(), 7u);
    for (std::int32_t angle = 0; angle < 7; ++angle) {
        EXPECT_EQ(run.frames[static_cast<std::size_t>(angle)], ExpectedFrame(angle)) << "frame " << angle;
    }
}

TEST(FrameLoop, AngleWrapsFrom359To0) {
    // Frames 0 to 359 use up the full circle, so the 361st, at index 360, is the first after the
    // wrap.
    std::vector<std::int32_t> events(361, event::none);
    events.back() = event::closeRequest;
    ProgramRun run(events);
    ASSERT_EQ(run.frames.size(), 361u);
    EXPECT_EQ(run.frames[359], ExpectedFrame(359));
    EXPECT_EQ(run.frames[360], ExpectedFrame(0));
    // Without this, a picture that looked the same at both angles would hide a missing wrap.
    EXPECT_NE(run.frames[359], run.frames[360]);
}

// A window taken away from under the program is no close request: nothing
// more is drawn, the reason is given in one line, and the exit code says so.
TEST(FrameLoop, ALostWindowEndsTheRunWithOneLineAndExitOne) {
    ProgramRun run({event::none, event::windowLost, event::none, event::closeRequest});
    EXPECT_EQ(run.exitCode, 1);
    // The first poll leads to frame 0; the second finds the window lost and ends the run before
    // drawing.
    EXPECT_EQ(run.platform.Polls(), 2);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.errors.str(), "velmora: lost the window: the script took the window away\n");
    EXPECT_FALSE(run.platform.Initialised()) << "the window system was not released";
}

TEST(FrameLoop, StartUpFailuresAreReportedAndExitWithOne) {
    struct Case {
        MemoryPlatform::Failures failures;
        const char* message;
    };
    const Case cases[] = {
        {{true, false, false}, "velmora: cannot start the window system: "},
        {{false, true, false}, "velmora: cannot open the window: "},
        {{false, false, true}, "velmora: cannot create the canvas: "},
    };
    for (const Case& c : cases) {
        // The close request ends the run after one frame should the failure go unnoticed, so the
        // test cannot hang.
        ProgramRun run({event::closeRequest}, c.failures);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_TRUE(run.frames.empty()) << c.message;
        EXPECT_EQ(run.platform.Polls(), 0) << c.message;
        const std::string text = run.errors.str();
        // Searching back from position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        // The extra 1 is the newline, so at least one character of reason must follow the prefix.
        EXPECT_GT(text.size(), std::string(c.message).size() + 1) << "no reason given: " << text;
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "more than one line: " << text;
        EXPECT_FALSE(run.platform.Initialised()) << "the window system was not released";
        EXPECT_FALSE(run.platform.WindowOpen());
    }
}

}  // namespace
}  // namespace velmora
