#pragma once

// Only for files that are built where SDL has its X11 driver: it needs Xlib.

#include <SDL.h>

#if defined(SDL_VIDEO_DRIVER_X11)

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>

#include "platform/x11/x11_connection.h"

namespace velmora::x11 {

// What a compositing manager is told of each frame. One that tracks damage
// repaints only the parts of the window it has heard changed, reading the
// window as it is when it paints, which by then may hold frames it has not
// heard of yet: the screen then shows parts of several frames. Told that
// the whole picture changed with every frame (the DAMAGE extension's
// DamageAdd, one small request that copies nothing), it repaints the whole
// picture from what the window holds then, one whole frame, while the
// server still copies only what changed into the window.
//
// Where no compositing manager runs (nobody owns _NET_WM_CM_Sn for the
// window's screen), nothing is sent. Whether one runs is asked now and
// then, without waiting for the answer, so that one that starts or goes
// later is heard within about a second; nothing here waits for the server.
class CompositorDamage {
public:
    CompositorDamage() = default;
    CompositorDamage(const CompositorDamage&) = delete;
    CompositorDamage& operator=(const CompositorDamage&) = delete;

    // On `display`, a present's own connection, for its window. Sends the
    // first questions and returns; a server without DAMAGE or XFIXES is
    // never told anything.
    void Start(Display* display, const WindowOnServer& window);
    // Once for every frame shown, after the request that put it on the
    // window and before the requests are sent, so that both leave in the
    // same write.
    void FrameShown() {
        if (++framesSinceLook_ >= lookEvery) {
            Look();
        }
        if (compositing_) {
            Add();
        }
    }
    bool Compositing() const { return compositing_; }

private:
    static constexpr int lookEvery = 64;  // frames
    enum class Step { off, extensions, versions, asking, known };

    void Look();
    void Ask();
    void Add();

    Display* display_ = nullptr;
    WindowOnServer window_{};
    Step step_ = Step::off;
    int framesSinceLook_ = 0;
    bool compositing_ = false;
    std::uint32_t atom_ = 0;       // _NET_WM_CM_Sn
    std::uint32_t region_ = 0;     // the picture's whole area, on the server
    std::uint8_t damageOpcode_ = 0;
    unsigned int pending_[2] = {};  // the questions on their way, by sequence number
    std::chrono::steady_clock::time_point asked_{};
};

}  // namespace velmora::x11

#endif
