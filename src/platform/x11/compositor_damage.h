#pragma once

#include <SDL.h>

#include <chrono>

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
// window's screen), nothing is sent. Whether one runs is asked about once a
// second on SDL's connection, through XCB, without waiting for the answer,
// so that one that starts or goes later is heard soon. Once one is found,
// the present's connection is made ready for DamageAdd, waiting for the
// server's answers that once.
class CompositorDamage {
public:
    CompositorDamage() = default;
    CompositorDamage(const CompositorDamage&) = delete;
    CompositorDamage& operator=(const CompositorDamage&) = delete;

    // For the present whose own connection is `connection`, showing
    // `window`. Sends the first question and returns.
    void Start(SDL_Window* window, Connection& connection);
    // Once for every frame shown, after the request that put it on the
    // window and before the requests are sent, so that both leave in the
    // same write.
    void FrameShown() {
        if (++framesSinceLook_ >= lookEvery) {
            Look();
        }
        if (compositing_ && ready_) {
            Add();
        }
    }

private:
    static constexpr int lookEvery = 64;  // frames
    enum class Step { off, naming, asking, known };

    void Look();
    void Ask();
    bool MakeReady();
    void Add();

    Connection* connection_ = nullptr;
    _XDisplay* sdlDisplay_ = nullptr;
    Step step_ = Step::off;
    int framesSinceLook_ = 0;
    bool compositing_ = false;
    // DamageAdd can be sent on the present's connection; `unable_` once it
    // is known that it cannot.
    bool ready_ = false;
    bool unable_ = false;
    unsigned long atom_ = 0;     // _NET_WM_CM_Sn
    std::uint32_t region_ = 0;  // the picture's whole area, on the server
    unsigned int pending_ = 0;  // the question on its way, by sequence number
    std::chrono::steady_clock::time_point asked_{};
};

}  // namespace velmora::x11
