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
DisplayAnswer AskTheDisplay();

// The window's visual is the screen's default one (TrueColor wherever a
// desktop runs): it is then given the screen's default colormap in place
// of the private one SDL makes for each window, which a window manager
// would otherwise install on focus. Nothing for any other visual, or when
// the window is not on X11.
void UseTheDefaultColormap(SDL_Window* window);

// Once the window is lost to the program (gone from its X server, or with
// no way left to show it), before anything else is done with it. Where no window manager is left there, the server itself
// may be on its way out: a Wayland compositor that stops takes its
// Xwayland's window manager down first, the window's frame and the window
// with it, and the server a moment later. Then this waits a quarter of a
// second for the server to close SDL's connection, which ends the process
// with the connection's own line. And SDL, destroying a window it thinks is
// shown, hides it first and waits for the server to say it is unmapped,
// which of a window already gone it never says: that word is left in SDL's
// queue, where for a window still there it only comes early. Nothing when
// the window is not on X11.
void AfterTheWindowIsGone(SDL_Window* window);

}  // namespace velmora::x11
