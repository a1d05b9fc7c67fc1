// The program behind main() on the in-memory backend, with a clock that
// moves only when read: the frame-rate lines it prints with --fps, and what
// it does when standard output cannot be written.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "app/program.h"
#include "platform/memory_platform.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Every reading is `step` later than the one before, so the meter, which
// reads it once at the start, once per frame shown and once at the close,
// sees frame k shown k steps after the start.
class PacedClock final : public Clock {
public:
    explicit PacedClock(std::chrono::nanoseconds step) : step_(step) {}
    std::chrono::nanoseconds Now() override {
        ++readings;
        now_ += step_;
        return now_;
    }
    int readings = 0;

private:
    std::chrono::nanoseconds step_;
    std::chrono::nanoseconds now_{};
};

struct ProgramRun {
    ProgramRun(std::vector<const char*> arguments, std::int64_t frames, std::ostream* output = nullptr) {
        std::vector<std::int32_t> events(static_cast<std::size_t>(frames - 1), event::none);
        events.push_back(event::closeRequest);
        platform.QueueEvents(events);
        exitCode = RunProgram(arguments, platform, clock, output != nullptr ? *output : out, errors);
    }
    MemoryPlatform platform;
    PacedClock clock{1ms};
    std::ostringstream out;
    std::ostringstream errors;
    int exitCode = -1;
};

TEST(FrameRate, OneLinePerFiveSecondsAndOneForThePartAtTheClose) {
    // 12001 frames, one a millisecond: two whole intervals of 5000 frames,
    // then 2001 frames in the 2.002 s up to the close's own reading.
    ProgramRun run({"--fps"}, 12001);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors.str(), "");
    EXPECT_EQ(run.out.str(),
              "5000 frames in 5.0 seconds = 1000.0 FPS\n"
              "5000 frames in 5.0 seconds = 1000.0 FPS\n"
              "2001 frames in 2.0 seconds = 999.5 FPS\n");
    EXPECT_EQ(run.platform.FramesShown(), 5000 + 5000 + 2001);
}

TEST(FrameRate, WithoutFpsNothingIsPrintedAndNoClockRead) {
    ProgramRun run({}, 10);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.str(), "");
    EXPECT_EQ(run.errors.str(), "");
    EXPECT_EQ(run.clock.readings, 0);
    EXPECT_EQ(run.platform.FramesShown(), 10);
}

// Standard output closed or full: say so and fail, never pass for done.
TEST(Program, AnOutputThatCannotBeWrittenIsAFailure) {
    struct Case {
        std::vector<const char*> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--help"}, "velmora: cannot write to standard output\n"},
        {{"--version"}, "velmora: cannot write to standard output\n"},
        {{"--fps"}, "velmora: cannot write the frame rate to standard output\n"},
    };
    for (const Case& c : cases) {
        std::ostream broken(nullptr);  // every write fails
        ProgramRun run(c.arguments, 10, &broken);
        EXPECT_EQ(run.exitCode, 1) << c.arguments[0];
        EXPECT_EQ(run.errors.str(), c.message) << c.arguments[0];
    }
}

}  // namespace
}  // namespace velmora
