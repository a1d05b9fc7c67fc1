#pragma once

// What this process says to its display servers and reads back, counted in
// the calls themselves: the measuring children take these around their timed
// frames, so every figure is what crossed the sockets, whichever part of the
// process (SDL, Xlib, XCB, libwayland, the program's own presents) sent it.

#include <cstdint>

namespace velmora::bench {

struct WireCounts {
    std::int64_t writes = 0;          // writev calls
    std::int64_t bytesWritten = 0;    // through writev: XCB's, so X11's
    std::int64_t x11Requests = 0;     // whole X11 requests in those bytes
    std::int64_t reads = 0;           // recvmsg calls
    std::int64_t emptyReads = 0;      // recvmsg that found nothing
    std::int64_t polls = 0;
    std::int64_t emptyPolls = 0;      // poll that came back with nothing ready
    std::int64_t sends = 0;           // sendmsg calls: libwayland's
    std::int64_t bytesSent = 0;       // through sendmsg
    std::int64_t waylandMessages = 0; // whole Wayland requests in those bytes
};

// The counts so far.
WireCounts CountedOnTheWire();

}  // namespace velmora::bench
