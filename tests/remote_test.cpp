// The real program on a far display: an X server reached over a slow TCP
// link, as a display forwarded from another machine is. The program must
// keep the picture close behind what it draws, end soon after the user
// asks, live through a stall and say so when the link goes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "support/frames.h"
#include "support/grab.h"
#include "support/slow_link.h"
#include "support/wait.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* program = VELMORA_PROGRAM;

using test::farAndNarrow;

class FarDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start(1024, 768, 24, {"-listen", "tcp"})) << server.Error();
        ASSERT_TRUE(link.Start(server.Name(), farAndNarrow)) << "the relay did not start";
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                            .extra = {"DISPLAY=" + link.Name()}}))
            << velmora.Error();
        // The window reaches the server only after every round trip of the
        // opening, each 100 ms here.
        const auto found = xclient::FindWindow(server.Connection(), "Velmora", 60s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; the program said: "
                                       << velmora.Output();
        window = *found;
        WaitForAnExactFrame("at start");
        opening = std::chrono::steady_clock::now() - start;
    }

    void WaitForAnExactFrame(const char* when) {
        test::AngleShown({});
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!test::AngleShown(test::GrabColours(server.Connection(), window, 640, 480))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no exact frame shown within 20 s " << when;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The angles of a few grabs, each an exact frame.
    std::set<std::int32_t> GrabExactFrames(int grabs) {
        std::set<std::int32_t> seen;
        for (int grab = 0; grab < grabs; ++grab) {
            const auto angle = test::AngleShown(test::GrabColours(server.Connection(), window, 640, 480));
            EXPECT_TRUE(angle.has_value()) << "grab " << grab << " is not one whole exact frame";
            if (angle) {
                seen.insert(*angle);
            }
            std::this_thread::sleep_for(50ms);
        }
        return seen;
    }

    // Closes as the close box does and gives how long the program took to
    // end, having checked it ended cleanly.
    std::chrono::milliseconds CloseAndTime() {
        const auto asked = std::chrono::steady_clock::now();
        if (const auto error = xclient::SendDeleteRequest(server.Connection(), window)) {
            ADD_FAILURE() << *error;
        }
        // The window leaves the screen before the program has said all its
        // goodbyes.
        test::WaitUntil(
            [&] {
                std::string error;
                const auto attributes = xclient::WindowAttributes(server.Connection(), window, error);
                return !attributes || attributes->map_state != IsViewable;
            },
            30s, 5ms);
        windowGone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        const auto status = velmora.WaitForExit(30s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_TRUE(status.has_value()) << "still running 30 s after the delete request";
        if (status) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
        }
        EXPECT_EQ(velmora.Output(), "");
        return took;
    }

    xclient::Xvfb server;
    test::SlowLink link;
    // Declared after the server and the link, so it ends before they do.
    xclient::ChildProcess velmora;
    Window window = 0;
    std::chrono::steady_clock::duration opening{};
    std::chrono::milliseconds windowGone{};
};

// What waits in the link is a round trip's worth, not seconds of frames, so
// the picture keeps close behind and a close request ends the program
// within a few round trips: the request's way there, the frames still ahead
// of the answer and the goodbyes. Unbounded, a second of frames or more
// waits ahead of every answer.
TEST_F(FarDisplay, KeepsLittleInFlightAndClosesWithinAFewRoundTrips) {
    EXPECT_GT(GrabExactFrames(10).size(), 1u) << "the triangle does not turn";
    const std::int64_t most = link.MostQueuedToServer();
    const std::chrono::milliseconds close = CloseAndTime();
    std::printf("opening %lld ms, most queued %lld bytes, window off the screen %lld ms and the program ended %lld ms "
                "after the close request\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(opening).count()),
                static_cast<long long>(most), static_cast<long long>(windowGone.count()),
                static_cast<long long>(close.count()));
    // Three round trips' worth of the link, 375 KB; unbounded, 3 MB.
    EXPECT_LT(most, 3 * farAndNarrow.bytesPerSecond / 10);
    EXPECT_LT(close, 1500ms);
}

// A link that carries nothing for five seconds holds the program up, no
// more: once it carries again, so do the frames, what waited drains within
// a second or two, and the close box works as before.
TEST_F(FarDisplay, LivesThroughAStalledLink) {
    link.Stall();
    std::this_thread::sleep_for(5s);
    link.Resume();
    std::this_thread::sleep_for(2s);
    EXPECT_GT(GrabExactFrames(6).size(), 1u) << "the triangle does not turn after the stall";
    EXPECT_LT(CloseAndTime(), 1500ms);
}

TEST_F(FarDisplay, EndsWithOneLineWhenTheLinkIsCut) {
    link.Cut();
    const auto status = velmora.WaitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after the link was cut";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(velmora.Output(), "velmora: lost the connection to the display\n");
}

}  // namespace
}  // namespace velmora
