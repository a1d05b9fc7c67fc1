#include "platform/sdl/visibility.h"

#include <SDL.h>

#include <cstring>
#include <optional>

#include "platform/x11/x11_window.h"

namespace velmora {

namespace {

bool DriverIs(const char* name) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, name) == 0;
}

}  // namespace

void Visibility::Watch(SDL_Window* window) {
    covered_ = false;
    if (!DriverIs("x11")) {
        return;
    }
    cover_.Start(window);
    SDL_SetEventFilter(Filter, this);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

int Visibility::Filter(void* visibility, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT) {
        return 1;
    }
    static_cast<Visibility*>(visibility)->Note(*e);
    return 0;
}

void Visibility::Note(const SDL_Event& e) {
    if (const std::optional<bool> covered = cover_.CoveredIn(e)) {
        covered_ = *covered;
        return;
    }
    if (e.type != SDL_WINDOWEVENT) {
        return;
    }
    switch (e.window.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
            minimised_ = true;
            break;
        case SDL_WINDOWEVENT_HIDDEN:
            hidden_ = true;
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            minimised_ = false;
            break;
        case SDL_WINDOWEVENT_SHOWN:
            hidden_ = false;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            // Only a window on the screen, and not covered all over, has
            // pixels to expose.
            minimised_ = false;
            hidden_ = false;
            covered_ = false;
            break;
        default:
            break;
    }
}

bool Visibility::WaitWhileUnseen(SDL_Window* window, SDL_Event& e) {
    cover_.Look();
    if (!Unseen() || !(DriverIs("x11") || DriverIs("wayland"))) {
        return false;
    }
    // Now and then, with nothing to wake for, the window is asked after: one
    // that another program destroys meanwhile says so only when asked, and
    // nothing else would end the wait.
    constexpr int askAfterTheWindowEvery = 1000;  // milliseconds
    for (;;) {
        if (SDL_WaitEventTimeout(&e, askAfterTheWindowEvery) == 0) {
            // Uncovered, a window whose pixels the server kept meanwhile
            // is sent nothing to expose.
            if (!Unseen() || (DriverIs("x11") && x11::VisualDepth(window) == 0)) {
                return false;
            }
            continue;
        }
        Note(e);
        const bool close = e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
        if (close || !Unseen()) {
            return true;
        }
    }
}

}  // namespace velmora
