// GoogleTest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "x_test_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Runs programs and a virtual X server for tests, and inspects windows over an Xlib connection.
// ChildProcess forks a program with an edited environment and collects its standard error through
// a pipe; the collecting happens only inside calls to WaitForExit and Errors. XvfbServer forks
// Xvfb, learns the display number from a second pipe and connects to it, so that FindWindow,
// GrabColours and SendDeleteRequest can work on that connection. Both classes kill and reap in
// their destructors a child still held, and report setup failures as test failures instead of
// throwing.
extern char** environ;

namespace velmora::test {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& unset, const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool drop = false;
        for (const std::string& u : unset) {
            drop = drop || name == u;
        }
        for (const std::string& e : extra) {
            // An inherited variable that extra sets again is dropped here, so that its name does
            // not appear twice: with DISPLAY=:7 in extra, an inherited DISPLAY=:0 goes.
            drop = drop || name == e.substr(0, e.find('='));
        }
        if (!drop) {
            result.push_back(variable);
        }
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// The result points into the strings' own buffers and ends with the null that execve needs, so the
// vector must outlive it and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& unset,
                           const std::vector<std::string>& extra) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes as
    // standard error does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // All allocation happens before the fork, since the child of a process with several threads
    // may make only async-signal-safe calls until it execs.
    std::vector<std::string> environment = ChildEnvironment(unset, extra);
    std::vector<char*> envp = Pointers(environment);
    std::vector<std::string> argvStrings = {program};
    std::vector<char*> argv = Pointers(argvStrings);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], STDERR_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, and 127 shows up in the wait status.
        _exit(127);
    }
    close(fds[1]);
    errorsFd_ = fds[0];
    // Without this, DrainErrors would block on an empty pipe for as long as the child lives.
    fcntl(errorsFd_, F_SETFL, O_NONBLOCK);
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
}

ChildProcess::~ChildProcess() {
    // A stored status means the child was already reaped, and its number may by now belong to
    // another process.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (errorsFd_ >= 0) {
        close(errorsFd_);
    }
}

void ChildProcess::DrainErrors() {
    char buffer[4096];
    ssize_t got = 0;
    // Stops at 0, when the writing end is closed, or at -1, when nothing is waiting at the moment.
    while ((got = read(errorsFd_, buffer, sizeof buffer)) > 0) {
        errors_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_ && pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        // Emptying the pipe while waiting matters: a child that fills it would block in write and
        // never exit.
        DrainErrors();
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Picks up what the child wrote between the last drain and its end. The status returned is the
    // raw one from waitpid, to be read with WIFEXITED and its relatives.
    DrainErrors();
    return status_;
}

void ChildProcess::Signal(int signal) const {
    if (pid_ > 0 && !status_) {
        kill(pid_, signal);
    }
}

const std::string& ChildProcess::Errors() {
    if (errorsFd_ >= 0) {
        DrainErrors();
    }
    return errors_;
}

XvfbServer::XvfbServer(int width, int height) {
    // Xvfb picks a free display number itself and writes it to this pipe.
    int fds[2];
    // No close-on-exec here: Xvfb must inherit the writing end under the very number passed after
    // -displayfd.
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With our copy closed, an Xvfb that exits early gives end of file, and the loop below stops
    // at once instead of waiting 20 seconds.
    close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so only the newline marks it complete. Polling for 100 ms
    // at a time keeps the deadline checked.
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char c[16];
            const ssize_t got = read(fds[0], c, sizeof c);
            if (got <= 0) {
                break;
            }
            number.append(c, static_cast<std::size_t>(got));
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        ADD_FAILURE() << "Xvfb did not start; is it installed? (`make test` installs it)";
        Kill();
        return;
    }
    // Drops the newline: "7\n" becomes ":7".
    name_.assign(1, ':').append(number, 0, number.find('\n'));
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) {
        ADD_FAILURE() << "cannot connect to the Xvfb on " << name_;
    }
}

XvfbServer::~XvfbServer() { Kill(); }

void XvfbServer::Kill() {
    // Our own connection goes first: Xlib ends a process whose server vanishes.
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Makes a second call harmless, such as the destructor's after a test has called Kill
        // itself.
        pid_ = -1;
    }
}

std::optional<Window> FindWindow(Display* display, const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The search runs at least once, even with a limit of zero, and looks at direct children of
    // the root window only.
    do {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<Window> found;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes;
                if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                    if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                        attributes.map_state == IsViewable) {
                        found = children[i];
                    }
                    XFree(name);
                }
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        if (found) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// The rectangle must lie within the window and the window must be viewable, or the server answers
// XGetImage with a BadMatch error.
std::vector<std::uint32_t> GrabColours(Display* display, Window window, int width, int height) {
    std::vector<std::uint32_t> colours;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        ADD_FAILURE() << "could not grab the window";
        return colours;
    }
    // Where each component's top bit sits in a pixel, from the image's masks.
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        // Counts the zero bits below the mask's lowest set bit: 0xFF0000 gives 16, 0xFF gives 0.
        // The test for zero keeps an empty mask from looping forever.
        while (mask != 0 && (mask & 1ul) == 0) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int redShift = shiftOf(image->red_mask);
    const int greenShift = shiftOf(image->green_mask);
    const int blueShift = shiftOf(image->blue_mask);
    colours.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Reorders the components so that red is lowest: with masks 0xFF0000, 0xFF00 and 0xFF,
            // the pixel 0x123456 becomes 0x563412.
            colours.push_back(static_cast<std::uint32_t>(((pixel >> redShift) & 0xFF) |
                                                         (((pixel >> greenShift) & 0xFF) << 8) |
                                                         (((pixel >> blueShift) & 0xFF) << 16)));
        }
    }
    XDestroyImage(image);
    return colours;
}

void SendDeleteRequest(Display* display, Window window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &message);
    // Xlib buffers requests, so without the flush the message could sit here while the test waits
    // for the program to react.
    XFlush(display);
}

}  // namespace velmora::test
