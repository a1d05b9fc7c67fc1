#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::wayland {

// Whether the compositor still shows the window, as its frame callbacks
// say: a compositor answers wl_surface.frame when it draws the surface, and
// not while nobody can see it (sway for a window on a workspace not shown,
// mutter and weston for a minimised one). Nothing else says so: SDL 2.26
// reports no minimised or hidden window on Wayland, and xdg_toplevel's
// suspended state is newer than the compositors in use.
//
// One callback at most is outstanding: a commit asks for one only once the
// last has come back, which costs a request and an event a refresh of the
// compositor's, however fast the frames go. While one is outstanding the
// clock is looked at every so many frames, never each frame; one that has
// not come back after `unseenAfter` means nobody sees the window. A
// compositor that has never answered one (or does not send them) is taken
// to show the window: it is never waited on.
//
// Kept apart from libwayland, with the clock passed in, so that a test can
// be the compositor and the clock.
class FrameWatch {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    static constexpr std::chrono::milliseconds unseenAfter{500};
    // At a few thousand frames a second, a look every few milliseconds; at a
    // frame a refresh, a look a second.
    static constexpr std::int64_t framesBetweenLooks = 64;

    explicit FrameWatch(Now now = Clock::now) : now_(now) {}

    // At each commit: true when this one is to ask for a frame callback.
    bool Committing() {
        if (!outstanding_) {
            outstanding_ = true;
            asked_ = now_();
            framesWaiting_ = 0;
            return true;
        }
        if (++framesWaiting_ % framesBetweenLooks == 0 && answeredOnce_ && now_() - asked_ >= unseenAfter) {
            unseen_ = true;
        }
        return false;
    }
    // The outstanding callback came back: the compositor draws the window.
    void Done() {
        outstanding_ = false;
        answeredOnce_ = true;
        unseen_ = false;
    }
    // The callback asked for could not be made: nothing is outstanding.
    void NotAsked() { outstanding_ = false; }

    bool Outstanding() const { return outstanding_; }
    bool Unseen() const { return unseen_; }

private:
    Now now_;
    bool outstanding_ = false;
    bool answeredOnce_ = false;
    bool unseen_ = false;
    std::int64_t framesWaiting_ = 0;
    Clock::time_point asked_{};
};

}  // namespace velmora::wayland
