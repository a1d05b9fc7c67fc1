// Whether the compositor shows the window, from its frame callbacks, with
// the test as the compositor and the clock.
#include <gtest/gtest.h>

#include "platform/wayland/frame_watch.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using wayland::FrameWatch;

// The test's clock: it moves only when told, and counts how often it is read.
FrameWatch::Clock::time_point now{};
int clockReads = 0;
FrameWatch::Clock::time_point Now() {
    ++clockReads;
    return now;
}

class FrameWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        now = FrameWatch::Clock::time_point{} + 1h;
        clockReads = 0;
    }

    // `frames` commits, the clock moving `each` at every one; how many of
    // them asked for a callback.
    int Commit(int frames, std::chrono::microseconds each = 0us) {
        int asked = 0;
        for (int i = 0; i < frames; ++i) {
            now += each;
            asked += watch.Committing() ? 1 : 0;
        }
        return asked;
    }

    FrameWatch watch{Now};
};

TEST_F(FrameWatchTest, AsksForOneCallbackAtATime) {
    EXPECT_EQ(Commit(1), 1) << "the first commit asks for none";
    EXPECT_TRUE(watch.Outstanding());
    EXPECT_EQ(Commit(500), 0) << "commits ask for more while one is outstanding";
    watch.Done();
    EXPECT_FALSE(watch.Outstanding());
    EXPECT_EQ(Commit(500), 1) << "the commit after the callback came back does not ask for the next one";
    // A callback that could not be made is asked for again at once.
    watch.NotAsked();
    EXPECT_EQ(Commit(1), 1);
}

TEST_F(FrameWatchTest, ReadsTheClockOnlyNowAndThen) {
    Commit(1);
    watch.Done();
    clockReads = 0;
    const int frames = 64 * 100;
    Commit(frames, 10us);
    EXPECT_LE(clockReads, 1 + frames / static_cast<int>(FrameWatch::framesBetweenLooks))
        << "the clock was read in " << clockReads << " of " << frames << " frames";
    EXPECT_GT(clockReads, 0) << "the clock is never looked at: an unanswered callback would go unnoticed";
}

// When the window counts as unseen: only once a callback has gone
// unanswered for half a second, and only where the compositor has answered
// one before.
struct Unanswered {
    const char* name;
    bool answeredBefore;
    std::chrono::milliseconds unanswered;
    bool unseen;
};

void PrintTo(const Unanswered& c, std::ostream* out) { *out << c.name; }

class FrameWatchUnseen : public FrameWatchTest, public ::testing::WithParamInterface<Unanswered> {};

TEST_P(FrameWatchUnseen, AfterHalfASecondUnanswered) {
    if (GetParam().answeredBefore) {
        Commit(1);
        watch.Done();
    }
    Commit(1);  // asks
    // A few thousand frames a second, as while the window is shown.
    const std::chrono::microseconds each = 200us;
    const int frames = static_cast<int>(GetParam().unanswered / each);
    Commit(frames, each);
    EXPECT_EQ(watch.Unseen(), GetParam().unseen);
    if (watch.Unseen()) {
        watch.Done();
        EXPECT_FALSE(watch.Unseen()) << "still unseen once the callback came back";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, FrameWatchUnseen,
    ::testing::Values(Unanswered{"ComingBackAtARefresh", true, 17ms, false},
                      Unanswered{"LateButWithinHalfASecond", true, 400ms, false},
                      Unanswered{"UnansweredForASecond", true, 1000ms, true},
                      Unanswered{"NeverAnsweredByThisCompositor", false, 10000ms, false}),
    [](const ::testing::TestParamInfo<Unanswered>& param) { return param.param.name; });

// The window seen again, the watch starts afresh: a new callback, and
// another half second before it counts as unseen.
TEST_F(FrameWatchTest, SeenAgainCountsAfresh) {
    Commit(1);
    watch.Done();
    Commit(1);
    Commit(64 * 100, 10ms);
    ASSERT_TRUE(watch.Unseen());
    watch.Done();
    EXPECT_EQ(Commit(1), 1);
    Commit(64, 1ms);
    EXPECT_FALSE(watch.Unseen()) << "unseen again 64 ms after it was seen";
}

}  // namespace
}  // namespace velmora
