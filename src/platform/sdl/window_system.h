#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/present.h"

struct SDL_Window;
union SDL_Event;

namespace velmora::sdl {

// The name the desktop knows the program by: the instance part of the X11
// window class and the Wayland app id; and the class part of the X11 window
// class, by custom the name capitalised.
inline constexpr const char* applicationName = "velmora";
inline constexpr const char* applicationClass = "Velmora";

// Opens one way to the window on `window`, or gives nullptr, having printed
// nothing, when that way cannot show it.
using OpenPresent = std::function<std::unique_ptr<Present>(SDL_Window*)>;

// What the display one of SDL's drivers would connect to says, asked
// before SDL asks.
struct DisplayAnswer {
    enum class Kind {
        usable,
        unset,     // nothing names a display of this window system
        unusable,  // one is named, and refuses, is not there or lacks what SDL needs
    };
    Kind kind = Kind::usable;
    // Why it cannot be used, naming the display, in the program's words;
    // empty when usable.
    std::string why;
    // When unset: the variable that would have named it ("DISPLAY").
    std::string variable;
};

// One window system as the SDL backend meets it: the name of SDL's driver
// for it, the program's own ways to its windows, best first, and what the
// backend does differently there, each a hook that does nothing unless the
// window system has something to do. The backend makes one of each window
// system SDL was built with a driver for (see MakeWindowSystems) and, once
// SDL has started, takes the one whose driver runs; on a driver with none,
// this base's hooks do nothing and SDL's window surface shows the frames.
// One object serves one window.
class WindowSystem {
public:
    explicit WindowSystem(const char* driver = "") : driver_(driver) {}
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;
    virtual ~WindowSystem() = default;

    // SDL's name for its driver of this window system ("x11").
    const char* Driver() const { return driver_; }

    // Before SDL starts, whichever driver it then takes: SDL's settings for
    // this window system, each where the user has not made it already.
    virtual void BeforeSdlStarts() {}
    // Whether the display SDL's driver would connect to would have the
    // program, asked once before SDL asks: SDL given one that refuses says
    // only that no driver started, or worse.
    virtual DisplayAnswer AskTheDisplay() { return {}; }
    // Once SDL has started this driver.
    virtual void Started() {}

    // The program's own ways to the window, best first. SDL's window surface
    // comes after them on every window system.
    virtual std::vector<OpenPresent> Presents() { return {}; }
    // Before SDL's window surface is first asked for: how SDL is to present it.
    virtual void BeforeTheSurface(SDL_Window*) {}
    // True when SDL's connection to the display holds nothing SDL has not
    // read yet, so that its events need not be read this frame; false
    // whenever that is not known.
    virtual bool NothingToRead() { return false; }
    // What stood in the way, besides SDL's words, when the window has no
    // surface at all (" (the display stores 8 bits per pixel)"), or nothing.
    virtual std::string WhyNoSurface(SDL_Window*) { return ""; }

    // The window is made, hidden, and its first way to the screen is open.
    virtual void Made(SDL_Window*) {}
    // From then on, and again whenever SDL may have made the native window
    // anew (another way to the screen took over): what the window is to the
    // window system besides what SDL makes of it (its decorations, its
    // names), and the watches on it.
    virtual void SetUp(SDL_Window*) {}
    // Once SDL has shown the window.
    virtual void Shown(SDL_Window*) {}
    // Whether the window manager leaves placing its frame to the program:
    // the window is then centred, frame included, once the frame is known.
    virtual bool CentresTheFrame() const { return false; }

    // Whether another program destroyed the window.
    virtual bool WindowDestroyed() const { return false; }
    // Once the window is lost to the program (destroyed, or with no way
    // left to show it), before anything else is done with it.
    virtual void WindowLost(SDL_Window*) {}
    // When SDL's quit event is not the user's: why the window was lost.
    virtual std::optional<std::string> LostByTheQuit(SDL_Window*) { return std::nullopt; }
    // The program begins to shut down, the window and the present still
    // there.
    virtual void Closing(SDL_Window*) {}
    // SDL has destroyed the window, and still holds its connection.
    virtual void WindowFreed() {}

    // Whether the window system says again when a window nobody sees can be
    // seen, so that the program may wait meanwhile instead of drawing.
    virtual bool SaysWhenSeen() const { return false; }
    // Hears from now on whether other windows cover all of `window`; true
    // when the window system will say so among its own events
    // (SDL_SYSWMEVENT), which must then be switched on.
    virtual bool WatchTheCover(SDL_Window*) { return false; }
    // Every frame, for the cover's watch.
    virtual void Look() {}
    // What `e` says about the window's cover, when it says anything:
    // covered whole, or at least partly seen.
    virtual std::optional<bool> CoveredIn(const SDL_Event&) const { return std::nullopt; }
    // Whether the window is still there, as far as the window system says
    // without an event (a window nobody sees may be gone meanwhile).
    virtual bool StillThere(SDL_Window*) { return true; }

    // Before each frame's events are polled, and after each frame is shown.
    virtual void BeforePoll() {}
    virtual void FrameShown() {}

private:
    const char* driver_;
};

// One of each window system SDL was built with a driver for in this build.
std::vector<std::unique_ptr<WindowSystem>> MakeWindowSystems();

// SDL's window surface on `system`'s window, the last way everywhere.
OpenPresent SurfaceOn(WindowSystem& system);
// The ways to the window on `system`, best first: its own, then SDL's
// window surface. A choice the user made in SDL_FRAMEBUFFER_ACCELERATION is
// a choice of how SDL presents its own surface, so that is the only way then.
std::vector<OpenPresent> WaysOn(WindowSystem& system);

}  // namespace velmora::sdl
