#include "platform/sdl/start_up.h"

#include <SDL.h>

#include <vector>

namespace velmora::startup {

bool Displays::Answer(const std::string& driver) {
    if (SDL_strcasecmp(driver.c_str(), "x11") == 0) {
        if (!x11_) {
            x11_ = x11::AskTheDisplay();
        }
        return x11_->kind == x11::DisplayAnswer::Kind::accepted;
    }
    if (SDL_strcasecmp(driver.c_str(), "wayland") == 0) {
        if (!wayland_) {
            wayland_ = wayland::AskTheCompositor();
        }
        return wayland_->kind == wayland::CompositorAnswer::Kind::usable;
    }
    return true;
}

std::string Displays::WhyNone(const std::string& otherwise) const {
    if (x11_ && x11_->kind == x11::DisplayAnswer::Kind::unset && wayland_ &&
        wayland_->kind == wayland::CompositorAnswer::Kind::unset) {
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    std::vector<std::string> causes;
    if (x11_ && !x11_->why.empty()) {
        causes.push_back(x11_->why);
    }
    if (wayland_ && !wayland_->why.empty()) {
        causes.push_back(wayland_->why);
    }
    if (causes.empty()) {
        return otherwise;
    }
    std::string line = causes.front();
    for (std::size_t i = 1; i < causes.size(); ++i) {
        line += ", and " + causes[i];
    }
    return line;
}

void ChooseSettings() {
    // SDL takes a DirectColor visual where the server offers one, and gives
    // the window a colormap of its own; a window manager installs that on
    // focus, which on hardware with a colour table replaces the ramps of
    // the whole screen. The program's pixels are plain TrueColor ones. SDL
    // reads the variable, not a hint; a visual the user picked through
    // SDL_VIDEO_X11_VISUALID still wins.
    SDL_setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 0);
    // On Wayland SDL draws no decorations of its own: it asks the compositor
    // for them through xdg-decoration, and where the compositor answers
    // that the window is to draw its own (cage does), it destroys its
    // toplevel to start again through libdecor, and never shows the new
    // one. Through libdecor from the start, the same question is asked and
    // either answer kept: the compositor's decorations where it draws them
    // (sway, KWin), libdecor's title bar where it does not (cage, mutter,
    // weston). A default only: SDL_VIDEO_WAYLAND_PREFER_LIBDECOR in the
    // environment outranks it.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_WAYLAND_PREFER_LIBDECOR, "1", SDL_HINT_DEFAULT);
}

void SettleTheWindow(SDL_Window* window) { x11::UseTheDefaultColormap(window); }

}  // namespace velmora::startup
