#pragma once

// Running programs in a private X server and looking at their windows, for
// the tests, the benchmarks and the screenshot tool. Nothing here exits,
// aborts or knows about a test framework: every failure comes back as a
// false or empty result with a message, and each caller reports it its own
// way.

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::xclient {

// How a child is started. Every member has an initialiser, so a caller can
// name only the ones it sets ({.extra = {...}}) without a warning.
struct ChildOptions {
    // After the program's own name.
    std::vector<std::string> arguments{};
    // Names of variables of this process's environment the child goes without.
    std::vector<std::string> unset{};
    // "NAME=value" each, replacing any variable of that name.
    std::vector<std::string> extra{};
    // The child's descriptor whose output Output() collects.
    int capturedFd = STDERR_FILENO;
    // Sends the child's standard output and error (those not captured) to
    // /dev/null.
    bool quiet = false;
};

// A child process whose output on one descriptor is collected. It is killed,
// if still running, when this object goes, and it gets SIGTERM if the
// thread that started it ends first.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Runs `program` (a path; PATH is not searched). False, with Error()
    // saying why, when it cannot be run. One child per object.
    bool Start(const std::string& program, const ChildOptions& options = {});
    const std::string& Error() const { return error_; }
    int Pid() const { return pid_; }

    // The wait status once the child has ended, or nothing after `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    // Whether the output holds a whole line within `limit`; false at once
    // when the child closes the descriptor without writing one.
    bool WaitForLine(std::chrono::milliseconds limit);
    void Signal(int signal) const;
    // Everything written to the captured descriptor so far; complete once
    // WaitForExit has seen the child end.
    const std::string& Output();

private:
    bool Reaped();
    void ReadOutput(std::chrono::milliseconds wait);

    int pid_ = -1;
    int outputFd_ = -1;
    std::optional<int> status_;
    std::string output_;
    std::string error_;
};

// A wait status in words: "exited with code 1", "was killed by signal 9
// (Killed)".
std::string DescribeStatus(int status);

// The full path of `program` in a directory on PATH, if it is there.
std::optional<std::string> FindOnPath(const std::string& program);

// A private Xvfb on a display number nobody else uses, and a connection to
// it. Stopped when this object goes.
class Xvfb {
public:
    Xvfb() = default;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() { Stop(); }

    // False, with Error() saying why, when Xvfb is not installed, does not
    // start within 20 seconds or does not accept a connection. Once per
    // object. `options` go on the server's command line.
    bool Start(int width = 1024, int height = 768, const std::vector<std::string>& options = {});
    // The same with a screen of `depth` bits per pixel in its default visual.
    bool Start(int width, int height, int depth, const std::vector<std::string>& options = {});
    const std::string& Error() const { return error_; }
    // ":N", for DISPLAY.
    const std::string& Name() const { return name_; }
    Display* Connection() const { return display_; }
    int Pid() const { return process_.Pid(); }

    // Ends the server with SIGTERM, which lets it remove its lock files.
    void Stop();
    // Ends it with SIGKILL, as if it crashed.
    void Kill();

private:
    void CloseConnection();

    ChildProcess process_;
    std::string name_;
    std::string error_;
    Display* display_ = nullptr;
};

// A viewable window titled `title`, searched for until `limit` passes. It
// may be a child of a window manager's frame, not of the root.
std::optional<Window> FindWindow(Display* display, const std::string& title, std::chrono::milliseconds limit);

// The window's attributes, or nothing (and `error` says why) when it is gone.
std::optional<XWindowAttributes> WindowAttributes(Display* display, Window window, std::string& error);

// How many bits of each 8-bit channel of a colour value the window's pixels
// keep: 8 each at 24 bits and more, 5, 6 and 5 at 16 bits.
struct ColourPrecision {
    int red = 8;
    int green = 8;
    int blue = 8;
};
std::optional<ColourPrecision> WindowPrecision(Display* display, Window window, std::string& error);

// The top-left `width` x `height` pixels of the window as colour values
// (red + 256 green + 65536 blue), row by row; nothing, and `error` says why,
// when the window cannot be grabbed. A channel stored with more than 8 bits
// gives its top 8, one with fewer gives its bits at the top of the byte (the
// rest zero), so a colour value reduced to the window's ColourPrecision is
// what the grab shows.
std::optional<std::vector<std::uint32_t>> GrabColours(Display* display, Window window, int width, int height,
                                                      std::string& error);
// The same for the `width` x `height` pixels at (x, y) in the window: of
// the root window, what the screen shows there.
std::optional<std::vector<std::uint32_t>> GrabColours(Display* display, Window window, int x, int y, int width,
                                                      int height, std::string& error);

// A window property of 32-bit items, as the longs Xlib hands them out in, at
// most `longest` of them; empty when the window has no such property or it
// is not of 32-bit items.
std::vector<long> CardinalProperty(Display* display, Window window, const char* name, long longest = 1 << 16);

// Sends what a window manager sends when the user clicks the close box.
// Returns why it could not, if it could not.
std::optional<std::string> SendDeleteRequest(Display* display, Window window);

}  // namespace velmora::xclient
