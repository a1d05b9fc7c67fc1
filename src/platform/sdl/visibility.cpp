#include "platform/sdl/visibility.h"

#include <SDL.h>

#include <optional>

namespace velmora {

void Visibility::Watch(SDL_Window* window) {
    covered_ = false;
    if (!system_->WatchTheCover(window)) {
        return;
    }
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
    if (const std::optional<bool> covered = system_->CoveredIn(e)) {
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
    system_->Look();
    if (!Unseen() || !system_->SaysWhenSeen()) {
        return false;
    }
    // Now and then, with nothing to wake for, the window is asked after: one
    // that another program destroys meanwhile says so only when asked, and
    // nothing else would end the wait.
    constexpr int askAfterTheWindowEvery = 1000;  // milliseconds
    for (;;) {
        if (SDL_WaitEventTimeout(&e, askAfterTheWindowEvery) == 0) {
            if (!Unseen() || !system_->StillThere(window)) {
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
