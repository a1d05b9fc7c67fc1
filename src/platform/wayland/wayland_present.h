#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "canvas/run_canvas.h"

struct SDL_Window;

namespace velmora {

// The program's own present on SDL's Wayland surface. Its frames go into a
// few buffers of shared memory (a wl_shm pool in a memfd), one of which is
// attached and committed each frame with damage for the rectangles that
// changed; a buffer is written again only once the compositor has released
// it. SDL never gets a window surface of its own on this path, so nothing
// but these buffers is ever attached to the window.
//
// No frame callbacks: every frame is committed and flushed as soon as it
// is drawn, and the compositor shows the newest at its own refresh.
class WaylandPresent {
public:
    static constexpr int defaultBuffers = 3;

    // Sets up the buffers for a window of `width` x `height` when SDL runs
    // its Wayland driver. nullptr, having printed nothing, when it does not
    // or when any step fails: the window then takes SDL's own path.
    static std::unique_ptr<WaylandPresent> Start(SDL_Window* window, std::int32_t width, std::int32_t height,
                                                 int buffers = defaultBuffers);
    // Whether the window's connection to its compositor has broken.
    static bool ConnectionBroken(SDL_Window* window);

    WaylandPresent(const WaylandPresent&) = delete;
    WaylandPresent& operator=(const WaylandPresent&) = delete;
    ~WaylandPresent();

    int Buffers() const;
    std::int32_t Width() const;
    std::int32_t Height() const;
    // Makes the buffers the targets of `canvas`, which must have been made
    // Width() x Height() for Buffers() targets. The canvas must outlive this.
    void Attach(RunCanvas& canvas);
    // Commits the canvas's picture, with only what changed damaged unless
    // `whole`. False once the compositor cannot be reached.
    bool Show(bool whole);
    bool Failed() const;
    // True when SDL's queue holds no event that the present's own reading
    // of the connection, every frame, brought in.
    bool NothingToRead() const;
    // Why it failed, in words.
    std::string Error() const;
    // How many frames found every buffer held and waited for one.
    std::int64_t Waits() const;

private:
    struct Connection;
    explicit WaylandPresent(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace velmora
