#pragma once

// What the ceiling loops share in their child process: timing a loop of
// frames and reporting it to the parent.

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::bench {

// Per frame of a timed loop.
struct LoopFigures {
    double nsPerFrame = 0;
    double cpuUsPerFrame = 0;
    double requestsPerFrame = 0;
    double bytesPerFrame = 0;
    double writesPerFrame = 0;
    double waitsPerFrame = 0;
    double rectsPerFrame = 0;
    // System calls on the display connections, and those that found nothing.
    double readsPerFrame = 0;
    double emptyReadsPerFrame = 0;
    double pollsPerFrame = 0;
    double emptyPollsPerFrame = 0;
};

// What a loop counts as it goes; the timing takes the difference over the
// frames it timed.
struct LoopCounts {
    std::int64_t requests = 0;
    std::int64_t bytes = 0;  // when the loop counts its bytes itself; else what went over the sockets
    std::int64_t waits = 0;
    std::int64_t rects = 0;
};

// Runs `frame` for 360 frames untimed, then for at least `seconds` in whole
// rounds of 360 frames. `counts` is read before and after the timed frames.
// False when a frame fails.
bool TimeLoop(const std::function<bool()>& frame, const std::function<LoopCounts()>& counts, bool countsBytes,
              double seconds, LoopFigures& figures);

// Writes the figures, or an error, to the parent; the exit code.
int ReportLoop(const LoopFigures& figures);
int ReportError(const std::string& error);

}  // namespace velmora::bench
