/*
 * Finds the X display behind an SDL window and tells, without blocking, whether SDL may have
 * something to read there.
 */
#include "platform/x11/sdl_display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace velmora::x11 {

namespace {

// The display last read through XCB, whose events may wait there.
Display* readThroughXcb = nullptr;

}  // namespace

SdlX11Window X11WindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL checks this version before filling `info`, so it must be set first.
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return {};
    }
    return {info.info.x11.display, info.info.x11.window};
}

// One slot: noting another display forgets the first.
void NoteReadThroughXcb(Display* display) { readThroughXcb = display; }

bool NothingToRead(Display* display) {
    if (display != nullptr && display == readThroughXcb) {
        readThroughXcb = nullptr;
        return false;
    }
    if (display == nullptr || XEventsQueued(display, QueuedAlready) != 0) {
        return false;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    // Only 0 means quiet: a failed poll gives -1, so false.
    return poll(&connection, 1, 0) == 0;
}

}  // namespace velmora::x11
