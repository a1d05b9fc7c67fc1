#pragma once

#include <optional>
#include <string>

#include "platform/wayland/compositor_check.h"
#include "platform/x11/display_check.h"

struct SDL_Window;

namespace velmora::startup {

// The displays SDL's drivers would connect to, each asked once, before SDL
// asks, whether it would have the program. SDL given a display that
// refuses lets Xlib print the server's words by themselves, and reports
// only that no driver started; given a compositor without a seat, it
// crashes.
class Displays {
public:
    // Whether SDL's video driver `driver` is worth trying: false for X11
    // when the X display refuses or is not there, for Wayland when no
    // compositor answers or it lacks what SDL needs; true for any other.
    bool Answer(const std::string& driver);
    // Why none of the drivers asked about answered, in one line naming
    // each display and its cause; `otherwise` when none was asked about.
    std::string WhyNone(const std::string& otherwise) const;

private:
    std::optional<x11::DisplayAnswer> x11_;
    std::optional<wayland::CompositorAnswer> wayland_;
};

// SDL's settings made before SDL_Init, each where the user has not made
// it already.
void ChooseSettings();

// Once the window is made and SDL has chosen how to present on it.
void SettleTheWindow(SDL_Window* window);

}  // namespace velmora::startup
