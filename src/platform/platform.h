#pragma once

#include <cstdint>
#include <string>

#include "canvas/picture.h"

namespace velmora {

// Event codes handed out by Platform::Poll. Only the close request means
// anything to the animation; the others say what kind of event was used up.
namespace event {
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t closeRequest = 13116;
inline constexpr std::int32_t expose = 1;
inline constexpr std::int32_t key = 2;
inline constexpr std::int32_t mouse = 3;
inline constexpr std::int32_t window = 4;
inline constexpr std::int32_t other = 5;
// The window is gone without a close request (another program destroyed
// it): there is nothing left to show frames in. LastError() says why.
inline constexpr std::int32_t windowLost = 6;
}  // namespace event

// How the program ends: its exit code, and what it says on standard error
// (whole lines, or nothing).
struct Ending {
    int exitCode = 0;
    std::string message;
};

struct WindowSpec {
    const char* title = "";
    std::int32_t width = 0;   // inner (client) area, in pixels
    std::int32_t height = 0;
    // What the task bar and the window switcher show for the window, if
    // anything; only read while OpenWindow runs.
    const Picture* icon = nullptr;
};

// The window system as the animation sees it: one fixed window with one
// canvas, an event poll that never waits, and drawing on the canvas picture.
// Calls that can fail return false; LastError() then says why.
class Platform {
public:
    virtual ~Platform() = default;

    virtual bool Initialise() = 0;
    // A fixed-size titled window with a close box, centred, shown and raised.
    virtual bool OpenWindow(const WindowSpec& spec) = 0;
    // A picture covering the window's inner area, white until drawn on.
    virtual bool CreateCanvas(std::int32_t width, std::int32_t height) = 0;
    // At most one event, without waiting: event::none when nothing is pending.
    virtual std::int32_t Poll() = 0;
    // The picture to draw this frame into, or nullptr when there is none.
    virtual Picture* BeginDrawing() = 0;
    // Shows the picture drawn since BeginDrawing before returning.
    virtual void EndDrawing() = 0;
    // Frees the canvas and the window, then the window system. Safe to call
    // whatever state start-up reached, and more than once. It never waits
    // long for a display that has stopped answering: past a bound the
    // process ends there, as `ending` says (as the caller would have ended
    // it once this returned).
    virtual void Release(const Ending& ending) = 0;

    virtual std::string LastError() const = 0;
};

}  // namespace velmora
