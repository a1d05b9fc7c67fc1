#pragma once

#include <string>

struct SDL_Window;

namespace velmora::x11 {

// What the X display named by DISPLAY says to a connection, asked before
// SDL asks. Xlib, when a server refuses it, prints the server's reason on
// standard error by itself and then tells SDL only that it failed; asking
// first lets the program say in one line of its own which display refused
// and why, and keep SDL from asking at all.
struct DisplayAnswer {
    enum class Kind {
        accepted,
        unset,        // DISPLAY is not set, or empty
        refused,      // a server answered and turned the connection down
        nobodyThere,  // nothing answers at that address
        malformed,    // DISPLAY names no display at all
    };
    Kind kind = Kind::unset;
    // Why the display cannot be used, naming it, in the program's words;
    // empty when accepted.
    std::string why;
};

// Connects to DISPLAY and closes the connection again. Prints nothing.
// Where the program is built without X11, always Kind::unset.
DisplayAnswer AskTheDisplay();

// The window's visual is the screen's default one (TrueColor wherever a
// desktop runs): it is then given the screen's default colormap in place
// of the private one SDL makes for each window, which a window manager
// would otherwise install on focus. Nothing for any other visual, or when
// the window is not on X11.
void UseTheDefaultColormap(SDL_Window* window);

// The window is gone. Where no window manager is left on its X server, the
// server itself may be on its way out: a Wayland compositor that stops
// takes its Xwayland's window manager down first, the window's frame and
// the window with it, and the server a moment later. Then this waits up to
// a second for the server to close SDL's connection, which ends the process
// with the connection's own line; it returns when a window manager is still
// there, or the server still is after the second, or the window is not on
// X11.
void WaitIfTheServerIsGoing(SDL_Window* window);

}  // namespace velmora::x11
