#pragma once

#include <string>

namespace velmora::wayland {

// What the Wayland compositor offers a client, looked at before SDL looks.
// SDL's Wayland driver (2.26) takes for granted things a compositor need
// not offer, and crashes inside SDL_Init where one is missing: asking
// first lets the program run on another window system, or say in one line
// why it cannot.
struct CompositorAnswer {
    enum class Kind {
        usable,
        unset,        // nothing tells libwayland where to look
        nobodyThere,  // no compositor answers there
        lacking,      // one answers, without what SDL needs
    };
    Kind kind = Kind::unset;
    // Why it cannot be used, naming the compositor's socket, in the
    // program's words; empty when usable.
    std::string why;
};

// Connects, lists the compositor's globals and disconnects. Prints
// nothing. An inherited WAYLAND_SOCKET is taken at its word without
// connecting, since a connection can be made on it only once.
CompositorAnswer AskTheCompositor();

}  // namespace velmora::wayland
