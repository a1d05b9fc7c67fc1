#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

// Not part of the program: the floor its Wayland present is measured
// against in the benchmarks. A window from SDL's Wayland driver, and then
// plain libwayland: a few wl_shm buffers, each frame a small box moved in
// a free one, that box damaged, attach, commit, flush; no frame callbacks,
// waiting only when the compositor holds every buffer. SDL's events are
// polled once a frame, as the program does.
class PlainShmLoop {
public:
    PlainShmLoop();
    PlainShmLoop(const PlainShmLoop&) = delete;
    PlainShmLoop& operator=(const PlainShmLoop&) = delete;
    ~PlainShmLoop();

    // False, with Error() saying why, when the window or the buffers cannot
    // be made (SDL must run its Wayland driver).
    bool Open(std::int32_t width, std::int32_t height, int buffers, std::int32_t box);
    bool Frame();
    const std::string& Error() const { return error_; }
    // Frames that found every buffer held.
    std::int64_t Waits() const;

private:
    struct Wayland;
    std::unique_ptr<Wayland> wayland_;
    std::string error_;
};

}  // namespace velmora
