#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdl/window_system.h"

namespace velmora::startup {

// The displays SDL's drivers would connect to, each asked once, before SDL
// asks, whether it would have the program. SDL given a display that
// refuses lets Xlib print the server's words by themselves, and reports
// only that no driver started; given a compositor without a seat, it
// crashes.
class Displays {
public:
    explicit Displays(const std::vector<std::unique_ptr<sdl::WindowSystem>>& systems) : systems_(systems) {}

    // Whether SDL's video driver `driver` is worth trying: false when its
    // window system's display refuses, is not there or lacks what SDL
    // needs; true for a driver of no window system the program knows.
    bool Answer(const std::string& driver);
    // Why none of the drivers asked about answered, in one line naming
    // each display and its cause; `otherwise` when none was asked about.
    std::string WhyNone(const std::string& otherwise) const;

private:
    const std::vector<std::unique_ptr<sdl::WindowSystem>>& systems_;
    // Each answer, in the order asked.
    std::vector<sdl::DisplayAnswer> answers_;
    std::map<std::string, std::size_t> asked_;  // by driver: which answer
};

}  // namespace velmora::startup
