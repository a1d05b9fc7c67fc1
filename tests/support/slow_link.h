#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

// A far display on loopback: a TCP relay between X clients and an X server
// listening on TCP, that makes the way between them as slow as a long,
// narrow link. Each direction is delayed and carries only so many bytes a
// second; what the link has not carried yet waits in the relay, up to a
// socket's worth, and beyond that in the sender's own socket, as it would
// on a real link. On request it stops passing anything on (a stalled link)
// or cuts every connection.
class SlowLink {
public:
    struct Shape {
        // One way; a round trip takes twice this.
        std::chrono::microseconds delay{0};
        // Each way; 0 carries as fast as loopback does.
        std::int64_t bytesPerSecond = 0;
        // What the relay holds each way, beyond what is on its way along
        // the link, before it stops reading.
        std::size_t buffered = 64 * 1024;
    };

    SlowLink() = default;
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;
    ~SlowLink() {
        if (thread_.joinable()) {
            stop_ = true;
            Wake();
            thread_.join();
        }
        for (Link& link : links_) {
            Close(link);
        }
        for (int fd : {listener_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // `server` is the real server's ":N", listening on TCP port 6000 + N.
    // False when no display number is free for the relay or it cannot start.
    bool Start(const std::string& server, const Shape& shape) {
        serverPort_ = 6000 + std::stoi(server.substr(server.rfind(':') + 1));
        shape_ = shape;
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            return false;
        }
        int number = 400;
        for (; number < 700 && listener_ < 0; ++number) {
            listener_ = Listen(6000 + number);
        }
        if (listener_ < 0) {
            return false;
        }
        name_ = "127.0.0.1:" + std::to_string(number - 1);
        listenPort_ = 6000 + number - 1;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // "127.0.0.1:N", for the client's DISPLAY.
    const std::string& Name() const { return name_; }

    // Nothing passes either way until Resume; what comes meanwhile waits.
    void Stall() {
        stalled_ = true;
        Wake();
    }
    void Resume() {
        stalled_ = false;
        Wake();
    }
    // Every connection ends at once, both ways.
    void Cut() {
        cut_ = true;
        Wake();
    }

    // Bytes the clients have sent that the server has not been given yet:
    // in the relay and in its sockets from the clients.
    std::int64_t QueuedToServer() {
        std::lock_guard lock(mutex_);
        return queuedToServer_;
    }
    // The most that was ever queued so, and bytes given to the server.
    std::int64_t MostQueuedToServer() {
        std::lock_guard lock(mutex_);
        return mostQueuedToServer_;
    }
    std::int64_t DeliveredToServer() {
        std::lock_guard lock(mutex_);
        return deliveredToServer_;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes;
        std::size_t sent = 0;
    };
    // One direction of one connection.
    struct Way {
        int from = -1;
        int to = -1;
        std::deque<Chunk> chunks;
        std::size_t held = 0;
        Clock::time_point linkFree{};
        bool open = true;
    };
    struct Link {
        Way toServer;
        Way toClient;
    };

    // What is on its way along the link at full speed, and the buffer.
    std::size_t Capacity() const {
        return shape_.buffered + static_cast<std::size_t>(shape_.bytesPerSecond * shape_.delay.count() / 1'000'000);
    }

    static int Listen(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd, 8) == 0) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }

    int Connect() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }

    void Wake() {
        const char byte = 0;
        const ssize_t ignored = write(wake_[1], &byte, 1);
        static_cast<void>(ignored);
    }

    static void Close(Link& link) {
        for (int fd : {link.toServer.from, link.toServer.to}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        link.toServer.from = link.toServer.to = link.toClient.from = link.toClient.to = -1;
        link.toServer.open = link.toClient.open = false;
    }

    void Accept() {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        const int server = client >= 0 ? Connect() : -1;
        if (server < 0) {
            if (client >= 0) {
                close(client);
            }
            return;
        }
        fcntl(server, F_SETFL, O_NONBLOCK);
        const int on = 1;
        for (int fd : {client, server}) {
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        Link link;
        link.toServer.from = link.toClient.to = client;
        link.toServer.to = link.toClient.from = server;
        links_.push_back(std::move(link));
    }

    // Takes in what one side sent, timed as the link would carry it. False
    // when that side has hung up.
    bool Take(Way& way, Clock::time_point now) {
        char buffer[16 * 1024];
        const std::size_t room = std::min(sizeof buffer, Capacity() - std::min(Capacity(), way.held));
        const ssize_t got = read(way.from, buffer, room);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (got < 0) {
            return true;
        }
        Clock::time_point start = std::max(now, way.linkFree);
        if (shape_.bytesPerSecond > 0) {
            way.linkFree = start + std::chrono::microseconds(got * 1'000'000 / shape_.bytesPerSecond);
        } else {
            way.linkFree = start;
        }
        way.chunks.push_back({way.linkFree + shape_.delay, std::vector<char>(buffer, buffer + got)});
        way.held += static_cast<std::size_t>(got);
        return true;
    }

    // Gives the other side what is due; false when it has hung up.
    bool Give(Way& way, Clock::time_point now, std::int64_t& delivered) {
        while (!way.chunks.empty() && way.chunks.front().due <= now) {
            Chunk& chunk = way.chunks.front();
            const ssize_t put = send(way.to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0) {
                return errno == EAGAIN || errno == EINTR;
            }
            chunk.sent += static_cast<std::size_t>(put);
            way.held -= static_cast<std::size_t>(put);
            delivered += put;
            if (chunk.sent < chunk.bytes.size()) {
                return true;
            }
            way.chunks.pop_front();
        }
        return true;
    }

    // What waits in the kernel on the way from the clients to the relay:
    // what the clients' sockets have not sent and the relay's have not been
    // read, as the kernel lists them for every TCP socket.
    std::int64_t InSockets() const {
        std::FILE* table = std::fopen("/proc/net/tcp", "r");
        if (table == nullptr) {
            return 0;
        }
        std::int64_t bytes = 0;
        char line[512];
        while (std::fgets(line, sizeof line, table) != nullptr) {
            unsigned local = 0;
            unsigned remote = 0;
            unsigned state = 0;
            unsigned long sending = 0;
            unsigned long unread = 0;
            if (std::sscanf(line, " %*d: %*x:%x %*x:%x %x %lx:%lx", &local, &remote, &state, &sending, &unread) == 5) {
                if (remote == static_cast<unsigned>(listenPort_)) {
                    bytes += static_cast<std::int64_t>(sending);
                } else if (local == static_cast<unsigned>(listenPort_)) {
                    bytes += static_cast<std::int64_t>(unread);
                }
            }
        }
        std::fclose(table);
        return bytes;
    }

    void Run() {
        std::vector<pollfd> fds;
        Clock::time_point nextLook{};
        while (!stop_) {
            if (cut_) {
                for (Link& link : links_) {
                    Close(link);
                }
            }
            const auto now = Clock::now();
            const bool stalled = stalled_;
            Clock::time_point next = now + std::chrono::seconds(1);
            fds.assign({{wake_[0], POLLIN, 0}, {cut_ ? -1 : listener_, POLLIN, 0}});
            for (Link& link : links_) {
                for (Way* way : {&link.toServer, &link.toClient}) {
                    const bool room = way->held < Capacity();
                    short events = 0;
                    if (!way->chunks.empty() && !stalled) {
                        next = std::min(next, way->chunks.front().due);
                        if (way->chunks.front().due <= now) {
                            events |= POLLOUT;
                        }
                    }
                    fds.push_back({way->open && room && !stalled ? way->from : -1, POLLIN, 0});
                    fds.push_back({way->open && events != 0 ? way->to : -1, events, 0});
                }
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            // A millisecond at most for what is due, so a narrow link keeps
            // its pace.
            if (poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000))) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                char bytes[64];
                while (read(wake_[0], bytes, sizeof bytes) > 0) {
                }
            }
            const auto then = Clock::now();
            std::int64_t delivered = 0;
            std::int64_t queued = 0;
            for (std::size_t i = 0; i < links_.size(); ++i) {
                Link& link = links_[i];
                Way* ways[] = {&link.toServer, &link.toClient};
                for (std::size_t w = 0; w < 2; ++w) {
                    Way& way = *ways[w];
                    const pollfd& in = fds[2 + 4 * i + 2 * w];
                    bool whole = true;
                    if (way.open && (in.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                        whole = Take(way, then);
                    }
                    if (way.open && !stalled) {
                        std::int64_t given = 0;
                        whole = Give(way, then, given) && whole;
                        if (w == 0) {
                            delivered += given;
                        }
                    }
                    if (!whole) {
                        Close(link);
                    }
                }
                if (link.toServer.open) {
                    queued += static_cast<std::int64_t>(link.toServer.held);
                }
            }
            // The kernel's part is looked up every 20 ms.
            if (then >= nextLook) {
                nextLook = then + std::chrono::milliseconds(20);
                inSockets_ = InSockets();
            }
            queued += inSockets_;
            if ((fds[1].revents & POLLIN) != 0) {
                Accept();
            }
            std::lock_guard lock(mutex_);
            deliveredToServer_ += delivered;
            queuedToServer_ = queued;
            mostQueuedToServer_ = std::max(mostQueuedToServer_, queued);
        }
    }

    std::string name_;
    int serverPort_ = 0;
    int listenPort_ = 0;
    Shape shape_{};
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<Link> links_;
    std::atomic<bool> stalled_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::int64_t queuedToServer_ = 0;
    std::int64_t mostQueuedToServer_ = 0;
    std::int64_t deliveredToServer_ = 0;
    std::int64_t inSockets_ = 0;
};

// 50 ms each way and 10 Mbit/s: a long way over a modest line, the far
// display of the tests and of the benchmark.
inline constexpr SlowLink::Shape farAndNarrow{.delay = std::chrono::milliseconds(50),
                                              .bytesPerSecond = 10'000'000 / 8};

}  // namespace velmora::test
