#pragma once

#include <cstdint>
#include <string>

namespace velmora::bench {

// The limit a present that waits for the server every frame can reach: on a
// window of the program's size, a put of one pixel (from shared memory when
// the server offers it), then a round trip to the server, again and again.
struct RoundTripLoop {
    bool ok = false;
    std::string error;
    bool sharedMemory = false;
    double nsPerFrame = 0;
};

RoundTripLoop MeasureRoundTrips(double seconds);

}  // namespace velmora::bench
