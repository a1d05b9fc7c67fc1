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

std::atomic<std::int64_t> waylandMessages{0};

// Where each descriptor's stream of requests stands: the bytes of the
// request under way still to come, and its first eight bytes while they are
// not all in. An X11 request has its length in bytes 2-3, or 4-7 with
// BIG-REQUESTS; a Wayland message has its object in the first word and its
// size in bytes, header included, in the upper half of the second.
struct Stream {
    // What speaks on the descriptor, from its first write: XCB writes its
    // setup with writev; libwayland's first message, through sendmsg, is to
    // the display object, 1. Anything else sent with sendmsg (D-Bus, say)
    // is no display's and is not parsed.
    enum class Kind { unknown, x11, wayland, other } kind = Kind::unknown;
    std::uint64_t remaining = 0;
    std::array<std::uint8_t, 8> head{};
    int have = 0;
};
std::array<Stream, 1024> streams;

Stream* StreamOf(int fd) {
    return fd >= 0 && static_cast<std::size_t>(fd) < streams.size() ? &streams[static_cast<std::size_t>(fd)] : nullptr;
}

// Calls `byte` with each of the first `written` bytes of the vectors, for as
// long as it returns true.
template <class Byte>
void EachByte(const iovec* iov, std::size_t count, std::size_t written, Stream& stream, Byte byte) {
    for (std::size_t v = 0; v < count && written > 0; ++v) {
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
            --length;
            if (!byte(*bytes++)) {
                return;
            }
        }
    }
}

void Requests(int fd, const iovec* iov, int count, std::size_t written) {
    Stream* found = StreamOf(fd);
    if (found == nullptr) {
        return;
    }
    Stream& stream = *found;
    if (stream.kind == Stream::Kind::unknown) {
        stream.kind = Stream::Kind::x11;  // this first write is the setup, not a request
        return;
    }
    if (stream.kind != Stream::Kind::x11) {
        return;
    }
    EachByte(iov, static_cast<std::size_t>(count), written, stream, [&stream](std::uint8_t byte) {
        stream.head[static_cast<std::size_t>(stream.have++)] = byte;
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
        return true;
    });
}

void Messages(int fd, const msghdr* message, std::size_t sent) {
    Stream* found = StreamOf(fd);
    if (found == nullptr || message == nullptr) {
        return;
    }
    Stream& stream = *found;
    if (stream.kind != Stream::Kind::unknown && stream.kind != Stream::Kind::wayland) {
        return;
    }
    EachByte(message->msg_iov, message->msg_iovlen, sent, stream, [&stream](std::uint8_t byte) {
        stream.head[static_cast<std::size_t>(stream.have++)] = byte;
        if (stream.have < 8) {
            return true;
        }
        std::uint32_t object = 0;
        std::uint32_t word = 0;
        std::memcpy(&object, stream.head.data(), sizeof object);
        std::memcpy(&word, stream.head.data() + 4, sizeof word);
        const std::uint32_t size = word >> 16;
        stream.have = 0;
        // A size that no message has is a stream this does not understand:
        // better no count than a wrong one.
        if ((stream.kind == Stream::Kind::unknown && object != 1) || size < 8 || size % 4 != 0) {
            stream.kind = Stream::Kind::other;
            return false;
        }
        stream.kind = Stream::Kind::wayland;
        stream.remaining = size - 8;
        ++waylandMessages;
        return true;
    });
}

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

WireCounts CountedOnTheWire() {
    return {writes.load(), bytesWritten.load(), x11Requests.load(), reads.load(), emptyReads.load(),
            polls.load(),  emptyPolls.load(),   sends.load(),       bytesSent.load(), waylandMessages.load()};
}

}  // namespace velmora::bench

// The calls themselves, in front of the C library's: the benchmark's own
// definitions are the ones the libraries it loads find first. Only a socket
// to an X server is written with writev here (XCB's way); a connection's
// first write, its setup, is not a request. libwayland sends with sendmsg.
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
        velmora::bench::Messages(fd, message, static_cast<std::size_t>(sent));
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
