/*
 * Measures frame rates over intervals: Start sets the beginning, and each Report writes a line and
 * begins the next interval. Start has to come before the first frame, or that interval would count
 * from time zero.
 */
#include "app/frame_rate.h"

#include <cstdio>

namespace velmora {

void FrameRateMeter::Start() {
    frames_ = 0;
    intervalStart_ = clock_.Now();
}

void FrameRateMeter::Finish() {
    const std::chrono::nanoseconds now = clock_.Now();
    // With no time gone by there is no rate to give.
    if (frames_ > 0 && now > intervalStart_) {
        Report(now);
    }
}

void FrameRateMeter::Report(std::chrono::nanoseconds now) {
    const double seconds = std::chrono::duration<double>(now - intervalStart_).count();
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%lld frames in %.1f seconds = %.1f FPS\n",
                                     static_cast<long long>(frames_), seconds, static_cast<double>(frames_) / seconds);
    out_.write(line, length).flush();
    // Starting again from the time just reported leaves no gap between intervals.
    frames_ = 0;
    intervalStart_ = now;
}

}  // namespace velmora
