#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace velmora::test {

// A child process with its standard error captured.
class ChildProcess {
public:
    // Starts `program` with the current environment, minus every variable in
    // `unset`, plus `extra` ("NAME=value" each).
    ChildProcess(const std::string& program, const std::vector<std::string>& unset,
                 const std::vector<std::string>& extra);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int Pid() const { return pid_; }
    // The wait status once the process has ended, or nothing after `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    void Signal(int signal) const;
    // Everything written to standard error so far; complete once it ended.
    const std::string& Errors();

private:
    void DrainErrors();

    int pid_ = -1;
    int errorsFd_ = -1;
    std::optional<int> status_;
    std::string errors_;
};

// A private X server on a display number nobody else uses.
class XvfbServer {
public:
    // Fails the calling test (and leaves Running() false) when Xvfb is not
    // installed or does not start.
    XvfbServer(int width = 1024, int height = 768);
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer();

    bool Running() const { return display_ != nullptr; }
    // ":N", for DISPLAY.
    const std::string& Name() const { return name_; }
    Display* Connection() const { return display_; }
    int Pid() const { return pid_; }
    // Ends the server the hard way, as if it crashed.
    void Kill();

private:
    int pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

// A top-level window whose WM_NAME is `title`, once it is mapped.
std::optional<Window> FindWindow(Display* display, const std::string& title, std::chrono::milliseconds limit);

// The window's pixels as colour values (red + 256 green + 65536 blue),
// row by row.
std::vector<std::uint32_t> GrabColours(Display* display, Window window, int width, int height);

// What the window manager sends when the user clicks the close box.
void SendDeleteRequest(Display* display, Window window);

}  // namespace velmora::test
