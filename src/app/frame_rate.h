#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace velmora {

// Where the frame-rate meter gets the time, so a test can give it time that
// passes at a pace it chooses.
class Clock {
public:
    virtual ~Clock() = default;
    // Time since some fixed start; it never goes back.
    virtual std::chrono::nanoseconds Now() = 0;
};

class SteadyClock final : public Clock {
public:
    std::chrono::nanoseconds Now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

// Counts the frames shown and, every `interval`, writes one line such as
// "14873 frames in 5.0 seconds = 2974.6 FPS" and flushes it, so a pipe sees
// it at once. Reads the clock once per frame and otherwise only adds.
class FrameRateMeter {
public:
    static constexpr std::chrono::nanoseconds defaultInterval = std::chrono::seconds(5);

    FrameRateMeter(Clock& clock, std::ostream& out, std::chrono::nanoseconds interval = defaultInterval)
        : clock_(clock), out_(out), interval_(interval) {}

    // The first interval starts here.
    void Start();
    void FrameShown() {
        ++frames_;
        const std::chrono::nanoseconds now = clock_.Now();
        if (now - intervalStart_ >= interval_) {
            Report(now);
        }
    }
    // The line for the part interval since the last one, if it holds frames.
    void Finish();

private:
    void Report(std::chrono::nanoseconds now);

    Clock& clock_;
    std::ostream& out_;
    std::chrono::nanoseconds interval_;
    std::chrono::nanoseconds intervalStart_{};
    std::int64_t frames_ = 0;
};

}  // namespace velmora
