#pragma once

// The ceiling loops: for each way the program reaches a window, a client
// that presents the animation's 360 exact frames in the best request
// pattern found, with every pixel change worked out before the clock starts.
// What such a client reaches on a server is what the program can hope for
// there; the program's figure is given as a share of it.

#include <string>
#include <vector>

#include "frame_changes.h"

namespace velmora::bench {

// One ceiling loop and its knobs; as text it names a measuring child
// ("ceiling/x11-shm/4/edges/16", say).
struct CeilingLoop {
    enum class Way { x11SharedMemory, x11Fill, wayland } way = Way::x11SharedMemory;
    int images = 4;  // images or buffers in the ring (1 for the fill loop)
    DamageShape shape = DamageShape::bandBox;
    int bands = 16;
    bool joinRows = true;  // the fill loop: a run joins the rectangle above it where it can
    bool xcbEvents = true;  // shared memory: XCB reads the events, not Xlib

    std::string Child() const;
    std::string Words() const;
    static bool Parse(const std::string& child, CeilingLoop& loop);
};

inline constexpr const char* ceilingChildPrefix = "ceiling/";

// The chosen ceiling loop of each way, measured next to the program by
// `make bench`.
CeilingLoop X11SharedMemoryCeiling();
CeilingLoop X11FillCeiling();
CeilingLoop WaylandCeiling();

// Runs the ceiling loop a child is named after and writes what it found to
// childResultFd; the exit code.
int RunCeilingChild(const std::string& child);

// The sweep that chose them: every candidate of each way, in rounds
// interleaved on one private server, each as a share of the best. Returns
// the exit code.
int RunCeilingSweep(const std::string& self, const std::vector<std::string>& ways);

}  // namespace velmora::bench
