#pragma once

#include "platform/sdl/window_system.h"

struct SDL_Window;
union SDL_Event;

namespace velmora {

// Whether anybody can see the window, as SDL's window events say it: not
// while it is minimised (iconified) or hidden (unmapped); and where the
// window system says it (an X server does), not while other
// windows cover all of it. Frames drawn then are shown to nobody, so
// instead of drawing them the program waits for the next event; once the
// window can be seen, the frames go on from the one it last showed.
class Visibility {
public:
    explicit Visibility(sdl::WindowSystem& system) : system_(&system) {}
    Visibility(const Visibility&) = delete;
    Visibility& operator=(const Visibility&) = delete;

    // The window system from now on, once SDL has started its driver.
    void On(sdl::WindowSystem& system) { system_ = &system; }
    // From the window's first showing on, and again whenever SDL may have
    // made its native window anew: hears whether other windows cover it.
    // Nothing on window systems that do not say.
    void Watch(SDL_Window* window);
    // Takes note of what `e` says, when it is a window event.
    void Note(const SDL_Event& e);
    bool Unseen() const { return minimised_ || hidden_ || covered_; }
    // While nobody can see `window`, waits for SDL's events, noting each,
    // and gives in `e` the first that the program must answer: one after
    // which the window can be seen again, or a request to close. False, at
    // once, while the window can be seen; false too, without an event, when
    // the window has gone meanwhile, so that the next frame finds it gone,
    // or when it can be seen again and no event said so.
    // Only where the window system says when the window can be seen again
    // (sdl::WindowSystem::SaysWhenSeen): elsewhere the program is paced
    // otherwise (the browser's page draws nothing in a hidden tab).
    bool WaitWhileUnseen(SDL_Window* window, SDL_Event& e);

private:
    // SDL's filter of the events it queues: the window system's words on
    // the window's cover come in among every other event of the window
    // system, which SDL hands on as well once asked to. They are noted
    // here, and none goes into the queue.
    static int Filter(void* visibility, SDL_Event* e);

    sdl::WindowSystem* system_;
    bool minimised_ = false;
    bool hidden_ = false;
    bool covered_ = false;
};

}  // namespace velmora
