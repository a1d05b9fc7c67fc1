#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

// A display name of its own that passes each X client's connection on to a
// real server, both ways, until it is cut. A cut relay stops reading what
// its clients send but does not hang up at once: a client's next write
// fails with no end of file to read first, as when the far end of a
// forwarded display gives up on it.
class DisplayRelay {
public:
    DisplayRelay() = default;
    DisplayRelay(const DisplayRelay&) = delete;
    DisplayRelay& operator=(const DisplayRelay&) = delete;
    ~DisplayRelay() {
        if (thread_.joinable()) {
            stop_ = true;
            Wake();
            thread_.join();
        }
        for (const Link& link : links_) {
            close(link.client);
            close(link.server);
        }
        for (int fd : {listener_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // `server` is the real server's ":N". False when no display number is
    // free or the relay cannot start.
    bool Start(const std::string& server) {
        server_ = std::stoi(server.substr(1));
        if (pipe2(wake_, O_CLOEXEC) != 0) {
            return false;
        }
        int number = 700;
        for (; number < 1000 && listener_ < 0; ++number) {
            listener_ = Socket(number, true);
        }
        if (listener_ < 0) {
            return false;
        }
        name_ = ':';
        name_ += std::to_string(number - 1);
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // ":N", for the client's DISPLAY.
    const std::string& Name() const { return name_; }

    void Cut() {
        cut_ = true;
        Wake();
    }

private:
    struct Link {
        int client = -1;
        int server = -1;
        bool toServer = true;
        bool toClient = true;
    };

    // X clients on Linux look for the server's socket in the abstract
    // namespace first, which needs no file.
    static int Socket(int number, bool listen) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int written = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d", number);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(written));
        const auto* name = reinterpret_cast<const sockaddr*>(&address);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool made = fd >= 0 && (listen ? bind(fd, name, length) == 0 && ::listen(fd, 8) == 0
                                              : connect(fd, name, length) == 0);
        if (!made && fd >= 0) {
            close(fd);
        }
        return made ? fd : -1;
    }

    void Wake() {
        const char byte = 0;
        const ssize_t ignored = write(wake_[1], &byte, 1);
        static_cast<void>(ignored);
    }

    // Passes on what one side sent; false when that side has hung up.
    static bool Pass(int from, int to) {
        char buffer[1 << 16];
        const ssize_t got = read(from, buffer, sizeof buffer);
        for (ssize_t sent = 0; got > 0 && sent < got;) {
            // A side that has hung up must not end the test by SIGPIPE.
            const ssize_t put = send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (put <= 0) {
                return false;
            }
            sent += put;
        }
        return got > 0;
    }

    void Accept() {
        Link link{accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), Socket(server_, false)};
        if (link.client >= 0 && link.server >= 0) {
            links_.push_back(link);
        } else {
            for (int fd : {link.client, link.server}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
    }

    // Each link passes both ways while it is whole. Once cut, it reads
    // nothing more from its client but still passes on what the server
    // sends, so a client waiting for an answer gets it and writes again;
    // half a second later it hangs up, which ends any wait that is left.
    void Run() {
        std::vector<pollfd> fds;
        std::chrono::steady_clock::time_point hangUp{};
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            for (Link& link : links_) {
                if (cut_ && link.toServer) {
                    shutdown(link.client, SHUT_RD);
                    link.toServer = false;
                    hangUp = now + std::chrono::milliseconds(500);
                }
                if (cut_ && link.toClient && now >= hangUp) {
                    HangUp(link);
                }
            }
            fds.assign({{wake_[0], POLLIN, 0}, {cut_ ? -1 : listener_, POLLIN, 0}});
            for (const Link& link : links_) {
                fds.push_back({link.toServer ? link.client : -1, POLLIN, 0});
                fds.push_back({link.toClient ? link.server : -1, POLLIN, 0});
            }
            const int wait = cut_ ? 20 : -1;
            if (poll(fds.data(), fds.size(), wait) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                char byte = 0;
                const ssize_t ignored = read(wake_[0], &byte, 1);
                static_cast<void>(ignored);
            }
            for (std::size_t i = 0; i < links_.size(); ++i) {
                Link& link = links_[i];
                if ((fds[2 + 2 * i].revents != 0 && !Pass(link.client, link.server)) ||
                    (fds[3 + 2 * i].revents != 0 && !Pass(link.server, link.client))) {
                    HangUp(link);  // one side hung up: so does the other
                }
            }
            if ((fds[1].revents & POLLIN) != 0) {
                Accept();
            }
        }
    }

    static void HangUp(Link& link) {
        shutdown(link.client, SHUT_RDWR);
        shutdown(link.server, SHUT_RDWR);
        link.toServer = false;
        link.toClient = false;
    }

    std::string name_;
    int server_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<Link> links_;
    std::atomic<bool> cut_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace velmora::test
