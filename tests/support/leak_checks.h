#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::test {

// For a program started where SDL draws through Mesa's software GL (an X
// screen of 30 bits, Wayland). Under the leak checker of `make sanitize`,
// Mesa, unloaded by SDL_Quit, leaves memory behind whose frames can no
// longer be named, and SDL's Wayland driver keeps its output records; no
// suppression can tell those from the program's own. There the program
// runs without the leak report (every other check of the sanitizers
// stays); the program's own code is the same on every path and is leak
// checked on the shared-memory screens. Outside `make sanitize`, nothing.
inline std::vector<std::string> WithoutLibraryLeakReports() {
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options == nullptr) {
        return {};
    }
    return {std::string("ASAN_OPTIONS=") + options + ":detect_leaks=0"};
}

}  // namespace velmora::test
