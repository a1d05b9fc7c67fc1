#include "platform/wayland/wayland_system.h"

#include <SDL.h>

#include "platform/wayland/compositor_check.h"
#include "platform/wayland/shm_present.h"

namespace velmora::wayland {

namespace {

class WaylandSystem final : public sdl::WindowSystem {
public:
    WaylandSystem() : WindowSystem("wayland") {}

    void BeforeSdlStarts() override {
        TakeTheLibrarysMessages();
        // The app id, the name the desktop knows the program by, which SDL
        // takes from the same variable as the X11 window class; it would
        // take the executable's file name, which a renamed or wrapped binary
        // changes. A name the user set for SDL stays.
        SDL_setenv("SDL_VIDEO_X11_WMCLASS", sdl::applicationName, 0);
        // SDL draws no decorations of its own: it asks the compositor for
        // them through xdg-decoration, and where the compositor answers that
        // the window is to draw its own (cage does), it destroys its
        // toplevel to start again through libdecor, and never shows the new
        // one. Through libdecor from the start, the same question is asked
        // and either answer kept: the compositor's decorations where it
        // draws them (sway, KWin), libdecor's title bar where it does not
        // (cage, mutter, weston). A default only:
        // SDL_VIDEO_WAYLAND_PREFER_LIBDECOR in the environment outranks it.
        SDL_SetHintWithPriority(SDL_HINT_VIDEO_WAYLAND_PREFER_LIBDECOR, "1", SDL_HINT_DEFAULT);
    }

    sdl::DisplayAnswer AskTheDisplay() override {
        const CompositorAnswer answer = AskTheCompositor();
        switch (answer.kind) {
            case CompositorAnswer::Kind::usable:
                return {};
            case CompositorAnswer::Kind::unset:
                return {sdl::DisplayAnswer::Kind::unset, answer.why, "WAYLAND_DISPLAY"};
            default:
                return {sdl::DisplayAnswer::Kind::unusable, answer.why, ""};
        }
    }

    std::vector<sdl::OpenPresent> Presents() override {
        return {[](SDL_Window* window) { return OpenShmPresent(window); }};
    }

    // The size limits belong to the toplevel, which SDL makes when the
    // window is shown, without them; a tiling compositor decides when the
    // first picture arrives whether to float the window. Setting them again
    // before that commits them. Elsewhere SDL has set them already.
    void Shown(SDL_Window* window) override {
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window, &width, &height);
        SDL_SetWindowMinimumSize(window, width, height);
        SDL_SetWindowMaximumSize(window, width, height);
    }

    // SDL's Wayland driver says a broken connection as a quit.
    std::optional<std::string> LostByTheQuit(SDL_Window* window) override {
        if (!ConnectionBroken(window)) {
            return std::nullopt;
        }
        return WhyTheConnectionEnded(window);
    }

    // The program's own present says when nobody sees the window (see
    // FrameWatch), and waits itself.
    bool SaysWhenSeen() const override { return true; }
};

}  // namespace

std::unique_ptr<sdl::WindowSystem> MakeWindowSystem() { return std::make_unique<WaylandSystem>(); }

}  // namespace velmora::wayland
