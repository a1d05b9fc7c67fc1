#pragma once

// A private Wayland compositor for the tests and the benchmarks: sway on its
// headless backend, with software rendering and no input devices. Like the
// rest of the helpers here, it reports failures as results and knows
// nothing of a test framework.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "xclient/x_client.h"

namespace velmora::xclient {

class HeadlessSway {
public:
    HeadlessSway() = default;
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;
    ~HeadlessSway() { Stop(); }

    // One output of `width` x `height`. sway refuses to run as root, so a
    // root caller gets it run as the user "nobody", in a runtime folder of
    // that user's. False, with Error() saying why, when sway is not there
    // or does not come up within 30 seconds. Once per object.
    bool Start(int width = 1280, int height = 1024);
    const std::string& Error() const { return error_; }

    // What a client needs to reach the compositor: XDG_RUNTIME_DIR and
    // WAYLAND_DISPLAY, "NAME=value" each.
    std::vector<std::string> ClientEnvironment() const;
    // The variables that would lead a client elsewhere: DISPLAY and the like.
    static std::vector<std::string> OtherDisplays();

    // Runs swaymsg with `arguments` and gives its standard output, or nothing
    // (and `error` says why) when it fails.
    std::optional<std::string> Message(const std::vector<std::string>& arguments, std::string& error) const;
    // Runs `script` in the shell with this compositor's environment (and
    // SWAYSOCK), and gives its standard output; for pipelines through jq.
    std::optional<std::string> Shell(const std::string& script, std::string& error) const;
    // The output's pixels in the rectangle, as PPM (grim), or nothing and a
    // reason.
    std::optional<std::string> GrabPpm(int x, int y, int width, int height, std::string& error) const;

    // sway's own process.
    int Pid() const { return process_.Pid(); }

    void Stop();

private:
    std::optional<std::string> Run(const std::string& program, const std::vector<std::string>& arguments,
                                   std::string& error) const;
    bool WaitUntilReady(int width);

    ChildProcess process_;
    std::string runtimeDir_;
    std::string socket_;
    std::string error_;
};

}  // namespace velmora::xclient
