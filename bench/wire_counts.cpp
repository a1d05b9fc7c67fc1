#include "wire_counts.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace velmora::bench {

namespace {

std::atomic<std::int64_t> writes{0};
std::atomic<std::int64_t> bytesWritten{0};
std::atomic<std::int64_t> x11Requests{0};
std::atomic<std::int64_t> reads{0};
std::atomic<std::int64_t> emptyReads{0};
std::atomic<std::int64_t> polls{0};
std::atomic<std::int64_t> emptyPolls{0};
std::atomic<std::int64_t> sends{0};
std::atomic<std::int64_t> bytesSent{0};

// Where each descriptor's stream of X11 requests stands: the bytes of the
// request under way still to come, and its first eight bytes while they are
// not all in (the length is in bytes 2-3, or 4-7 with BIG-REQUESTS).
struct Stream {
    bool started = false;  // the first write on a connection is its setup, not a request
    std::uint64_t remaining = 0;
    std::array<std::uint8_t, 8> head{};
    int have = 0;
};
std::array<Stream, 1024> streams;

void Requests(int fd, const iovec* iov, int count, std::size_t written) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= streams.size()) {
        return;
    }
    Stream& stream = streams[static_cast<std::size_t>(fd)];
    if (!stream.started) {
        stream.started = true;
        return;
    }
    for (int v = 0; v < count && written > 0; ++v) {
        const auto* bytes = static_cast<const std::uint8_t*>(iov[v].iov_base);
        std::size_t length = iov[v].iov_len < written ? iov[v].iov_len : written;
        written -= length;
        while (length > 0) {
            if (stream.remaining > 0) {
                const std::size_t skip = length < stream.remaining ? length : static_cast<std::size_t>(stream.remaining);
                stream.remaining -= skip;
                bytes += skip;
                length -= skip;
                continue;
            }
            stream.head[static_cast<std::size_t>(stream.have++)] = *bytes++;
            --length;
            const bool big = stream.have >= 4 && stream.head[2] == 0 && stream.head[3] == 0;
            if (stream.have == 4 && !big) {
                std::uint16_t units = 0;
                std::memcpy(&units, stream.head.data() + 2, sizeof units);
                stream.remaining = std::uint64_t{units} * 4 - 4;
                stream.have = 0;
                ++x11Requests;
            } else if (stream.have == 8) {
                std::uint32_t units = 0;
                std::memcpy(&units, stream.head.data() + 4, sizeof units);
                stream.remaining = std::uint64_t{units} * 4 - 8;
                stream.have = 0;
                ++x11Requests;
            }
        }
    }
}

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

WireCounts CountedOnTheWire() {
    return {writes.load(), bytesWritten.load(), x11Requests.load(), reads.load(), emptyReads.load(),
            polls.load(),  emptyPolls.load(),   sends.load(),       bytesSent.load()};
}

}  // namespace velmora::bench

// The calls themselves, in front of the C library's: the benchmark's own
// definitions are the ones the libraries it loads find first. Only a socket
// to an X server is written with writev here (XCB's way); a connection's
// first write, its setup, is not a request.
extern "C" {

ssize_t writev(int fd, const iovec* iov, int count) {
    using Real = ssize_t (*)(int, const iovec*, int);
    static const Real real = velmora::bench::Next<Real>("writev");
    const ssize_t wrote = real(fd, iov, count);
    ++velmora::bench::writes;
    if (wrote > 0) {
        velmora::bench::bytesWritten += wrote;
        velmora::bench::Requests(fd, iov, count, static_cast<std::size_t>(wrote));
    }
    return wrote;
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
    using Real = ssize_t (*)(int, msghdr*, int);
    static const Real real = velmora::bench::Next<Real>("recvmsg");
    const int saved = errno;
    const ssize_t got = real(fd, message, flags);
    ++velmora::bench::reads;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ++velmora::bench::emptyReads;
    } else if (got >= 0) {
        errno = saved;
    }
    return got;
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    using Real = ssize_t (*)(int, const msghdr*, int);
    static const Real real = velmora::bench::Next<Real>("sendmsg");
    const ssize_t sent = real(fd, message, flags);
    ++velmora::bench::sends;
    if (sent > 0) {
        velmora::bench::bytesSent += sent;
    }
    return sent;
}

// A descriptor closed is a stream ended: the next connection on its number
// starts with its setup again.
int close(int fd) {
    using Real = int (*)(int);
    static const Real real = velmora::bench::Next<Real>("close");
    if (fd >= 0 && static_cast<std::size_t>(fd) < velmora::bench::streams.size()) {
        velmora::bench::streams[static_cast<std::size_t>(fd)] = {};
    }
    return real(fd);
}

int poll(pollfd* fds, nfds_t count, int timeout) {
    using Real = int (*)(pollfd*, nfds_t, int);
    static const Real real = velmora::bench::Next<Real>("poll");
    const int ready = real(fds, count, timeout);
    ++velmora::bench::polls;
    if (ready == 0) {
        ++velmora::bench::emptyPolls;
    }
    return ready;
}

}  // extern "C"
