#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velmora {

// The frame-rate readout a user can ask for with VELMORA_FPS=1: every five
// seconds one line on standard output, in the form GL demos print. Unasked,
// it reads no clock at all.
class FrameRate {
public:
    static constexpr std::chrono::seconds interval{5};

    FrameRate() {
        const char* asked = std::getenv("VELMORA_FPS");
        on_ = asked != nullptr && asked[0] != '\0' && !(asked[0] == '0' && asked[1] == '\0');
    }

    void FrameShown() {
        if (!on_) {
            return;
        }
        const auto now = Clock::now();
        if (frames_ == 0 && !started_) {
            started_ = true;
            since_ = now;
            return;
        }
        ++frames_;
        if (now - since_ >= interval) {
            const double seconds = std::chrono::duration<double>(now - since_).count();
            std::printf("%lld frames in %.1f seconds = %.3f FPS\n", static_cast<long long>(frames_), seconds,
                        static_cast<double>(frames_) / seconds);
            std::fflush(stdout);
            frames_ = 0;
            since_ = now;
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    bool on_ = false;
    bool started_ = false;
    std::int64_t frames_ = 0;
    Clock::time_point since_{};
};

}  // namespace velmora
