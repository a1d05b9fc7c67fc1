/*
 * Puts together the ways to show a window, SDL's own surface last; the closures hold `system` by
 * reference, so it must outlive them.
 */
#include "platform/sdl/window_system.h"

#include <cstdlib>

#include "platform/sdl/surface_present.h"

namespace velmora::sdl {

OpenPresent SurfaceOn(WindowSystem& system) {
    return [&system](SDL_Window* window) {
        system.BeforeTheSurface(window);
        return OpenSurfacePresent(window, [&system] { return system.NothingToRead(); });
    };
}

std::vector<OpenPresent> WaysOn(WindowSystem& system) {
    std::vector<OpenPresent> ways;
    // Even an empty value counts as set here.
    if (std::getenv("SDL_FRAMEBUFFER_ACCELERATION") == nullptr) {
        ways = system.Presents();
    }
    ways.push_back(SurfaceOn(system));
    return ways;
}

}  // namespace velmora::sdl
