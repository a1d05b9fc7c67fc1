#pragma once

struct SDL_Window;
union SDL_Event;

namespace velmora {

// Whether anybody can see the window, as SDL's window events say it: not
// while it is minimised (iconified) or hidden (unmapped). Frames drawn
// then are shown to nobody, so instead of drawing them the program waits
// for the next event; once the window can be seen, the frames go on from
// the one it last showed.
class Visibility {
public:
    // Takes note of what `e` says, when it is a window event.
    void Note(const SDL_Event& e);
    bool Unseen() const { return minimised_ || hidden_; }
    // While nobody can see `window`, waits for SDL's events, noting each,
    // and gives in `e` the first that the program must answer: one after
    // which the window can be seen again, or a request to close. False, at
    // once, while the window can be seen; false too, without an event, when
    // the window has gone meanwhile, so that the next frame finds it gone.
    // On X11 and Wayland only: elsewhere the program is paced otherwise
    // (the browser's page draws nothing in a hidden tab).
    bool WaitWhileUnseen(SDL_Window* window, SDL_Event& e);

private:
    bool minimised_ = false;
    bool hidden_ = false;
};

}  // namespace velmora
