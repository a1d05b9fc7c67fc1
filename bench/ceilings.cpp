/*
 * Turns each ceiling loop into a text name, reads that name back in a child process to run the
 * loop, and sweeps sets of loops to compare their speed. RunCeilingSweep picks the candidates for
 * a way, starts a display server and runs one child per candidate and round through RunChild. The
 * child enters at RunCeilingChild, which parses its name and hands over to the X11 or the Wayland
 * loop. Reports return to the sweep, which keys them by child name and prints medians. Since the
 * name is all a child knows of its loop, Child and Parse must change together.
 */
#include "ceilings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include "canvas/frame_ring.h"
#include "ceiling_child.h"
#include "processes.h"
#include "window_bench.h"
#include "xclient/headless_sway.h"
#include "xclient/x_client.h"

namespace velmora::bench {

// Declared outside the unnamed namespace on purpose: inside it they would be separate local
// functions and the link would fail. Their result becomes the child's exit code.
int RunX11Ceiling(const CeilingLoop& loop);
int RunWaylandCeiling(const CeilingLoop& loop);

namespace {

// These keys are written by Child and compared by Parse, so both directions share one spelling.
// The question mark is reached only by a value outside the enum, and Parse accepts no way spelled
// like that.
const char* WayKey(CeilingLoop::Way way) {
    switch (way) {
        case CeilingLoop::Way::x11SharedMemory:
            return "x11-shm";
        case CeilingLoop::Way::x11Fill:
            return "x11-fill";
        case CeilingLoop::Way::wayland:
            return "wayland";
    }
    return "?";
}

// Short keys for child names; the longer ShapeName texts hold spaces and are for printed lines
// only.
const char* ShapeKey(DamageShape shape) {
    switch (shape) {
        case DamageShape::bandBox:
            return "bands";
        case DamageShape::edgeBoxes:
            return "edges";
        case DamageShape::rowRuns:
            return "runs";
    }
    return "?";
}

std::string Format(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Handed to RunChild for each single run, so one candidate's limit does not eat into the next
// one's.
constexpr auto childLimit = std::chrono::seconds(120);
// An odd number, so with no failed round the median is a value really measured and not a mean of
// two.
constexpr int sweepRounds = 7;

}  // namespace

// The fifth field depends on the way: the event reader for shared memory, the row joining for the
// others. X11SharedMemoryCeiling gives "ceiling/x11-shm/6/edges/16/xcb" and X11FillCeiling gives
// "ceiling/x11-fill/1/edges/16/join". The knob that is left out does not survive the trip through
// Parse.
std::string CeilingLoop::Child() const {
    std::ostringstream out;
    out << ceilingChildPrefix << WayKey(way) << '/' << images << '/' << ShapeKey(shape) << '/' << bands << '/'
        << (way == Way::x11SharedMemory ? (xcbEvents ? "xcb" : "xlib") : (joinRows ? "join" : "rows"));
    return out.str();
}

std::string CeilingLoop::Words() const {
    std::ostringstream out;
    switch (way) {
        case Way::x11SharedMemory:
            out << images << " shared images, " << ShapeName(shape) << " of " << bands << " bands, events read by "
                << (xcbEvents ? "XCB" : "Xlib");
            break;
        case Way::x11Fill:
            out << "fills " << (joinRows ? "joined down rows" : "row by row") << ", a copy clipped to "
                << ShapeName(shape) << " of " << bands << " bands";
            break;
        case Way::wayland:
            out << images << " wl_shm buffers, " << ShapeName(shape) << " of " << bands << " bands";
            break;
    }
    return out.str();
}

// Returns false for a wrong prefix, a wrong number of fields or an unknown way. In the last case
// the other fields of `loop` have already been overwritten, so callers must not use it after
// false.
bool CeilingLoop::Parse(const std::string& child, CeilingLoop& loop) {
    if (child.rfind(ceilingChildPrefix, 0) != 0) {
        return false;
    }
    std::vector<std::string> parts;
    std::istringstream in(child.substr(std::string(ceilingChildPrefix).size()));
    std::string part;
    while (std::getline(in, part, '/')) {
        parts.push_back(part);
    }
    // Way, images, shape, bands and the last knob, in the order Child writes them.
    if (parts.size() != 5) {
        return false;
    }
    bool known = false;
    for (const Way way : {Way::x11SharedMemory, Way::x11Fill, Way::wayland}) {
        if (parts[0] == WayKey(way)) {
            loop.way = way;
            known = true;
        }
    }
    for (const DamageShape shape : {DamageShape::bandBox, DamageShape::edgeBoxes, DamageShape::rowRuns}) {
        if (parts[2] == ShapeKey(shape)) {
            loop.shape = shape;
        }
    }
    loop.images = std::atoi(parts[1].c_str());
    // atoi gives 0 for text that is no number, and FrameChanges::Damage divides by the band count,
    // so it is held at 1 or more.
    loop.bands = std::max(std::atoi(parts[3].c_str()), 1);
    loop.joinRows = parts[4] == "join";
    // Tested against "xlib" and not "xcb", so that "join" and "rows", which say nothing about
    // events, leave XCB chosen as it is by default.
    loop.xcbEvents = parts[4] != "xlib";
    return known;
}

// The last two values are joinRows and xcbEvents; the two functions below leave out xcbEvents and
// get its default, true.
CeilingLoop X11SharedMemoryCeiling() { return {CeilingLoop::Way::x11SharedMemory, 6, DamageShape::edgeBoxes, 16, true, true}; }
CeilingLoop X11FillCeiling() { return {CeilingLoop::Way::x11Fill, 1, DamageShape::edgeBoxes, 16, true}; }
CeilingLoop WaylandCeiling() { return {CeilingLoop::Way::wayland, 5, DamageShape::bandBox, 2, true}; }

int RunCeilingChild(const std::string& child) {
    CeilingLoop loop;
    if (!CeilingLoop::Parse(child, loop)) {
        return ReportError("unknown ceiling loop '" + child + "'");
    }
    return loop.way == CeilingLoop::Way::wayland ? RunWaylandCeiling(loop) : RunX11Ceiling(loop);
}

namespace {

// The name the child is started with, which is also the key of its results, and the words printed
// for it.
struct Candidate {
    std::string child;
    std::string words;
};

// `way` here names a set of candidates, not just a CeilingLoop::Way: "x11-shm-edges" and
// "wayland-best" are narrower sets of the same loops. An unknown name gives an empty list, which
// RunCeilingSweep takes as an error.
std::vector<Candidate> CandidatesOf(const std::string& way) {
    std::vector<Candidate> out;
    auto add = [&](const CeilingLoop& loop) { out.push_back({loop.Child(), loop.Words()}); };
    if (way == "x11-shm") {
        for (int images = 3; images <= 8; ++images) {
            add({CeilingLoop::Way::x11SharedMemory, images, DamageShape::bandBox, 16, true});
            add({CeilingLoop::Way::x11SharedMemory, images, DamageShape::edgeBoxes, 16, true});
        }
        add({CeilingLoop::Way::x11SharedMemory, 4, DamageShape::edgeBoxes, 8, true});
        add({CeilingLoop::Way::x11SharedMemory, 4, DamageShape::edgeBoxes, 32, true});
        add({CeilingLoop::Way::x11SharedMemory, 4, DamageShape::bandBox, 1, true});
        // The program itself runs among the ceiling loops under the same conditions, but its name
        // lacks the ceiling prefix, which keeps it out of the best figure.
        out.push_back({programLoopChild, "the program"});
    } else if (way == "x11-shm-events") {
        for (const int images : {4, 6}) {
            for (const bool xcb : {true, false}) {
                // The one set that varies the event reader; everything else is held equal so that
                // a difference comes from it.
                add({CeilingLoop::Way::x11SharedMemory, images, DamageShape::edgeBoxes, 16, true, xcb});
            }
        }
    } else if (way == "x11-shm-edges") {
        // The closer look: the ring sizes near the best, with the edge boxes
        // of 16 and 32 bands.
        for (const int images : {4, 5, 6, 8}) {
            add({CeilingLoop::Way::x11SharedMemory, images, DamageShape::edgeBoxes, 16, true});
            add({CeilingLoop::Way::x11SharedMemory, images, DamageShape::edgeBoxes, 32, true});
        }
    } else if (way == "x11-fill") {
        for (const bool join : {true, false}) {
            add({CeilingLoop::Way::x11Fill, 1, DamageShape::bandBox, 16, join});
            add({CeilingLoop::Way::x11Fill, 1, DamageShape::edgeBoxes, 16, join});
            add({CeilingLoop::Way::x11Fill, 1, DamageShape::edgeBoxes, 32, join});
        }
        out.push_back({programLoopChild, "the program"});
    } else if (way == "x11-shm-program") {
        // The program's own ring sizes against the ceiling, up to as many
        // as its ring keeps (more would be another way to the screen).
        for (int images = 2; images <= FrameRing::maxImages; ++images) {
            out.push_back({std::string(programLoopChild) + "=" + std::to_string(images),
                           "the program, " + std::to_string(images) + " images"});
        }
        add(X11SharedMemoryCeiling());
    } else if (way == "wayland-program") {
        for (int buffers = 2; buffers <= FrameRing::maxImages; ++buffers) {
            out.push_back({std::string(waylandLoopChild) + "=" + std::to_string(buffers),
                           "the program, " + std::to_string(buffers) + " buffers"});
        }
        add(WaylandCeiling());
    } else if (way == "wayland-best") {
        for (const int buffers : {4, 5, 6}) {
            add({CeilingLoop::Way::wayland, buffers, DamageShape::bandBox, 1, true});
            add({CeilingLoop::Way::wayland, buffers, DamageShape::bandBox, 2, true});
        }
    } else if (way == "wayland") {
        for (int buffers = 3; buffers <= 6; ++buffers) {
            add({CeilingLoop::Way::wayland, buffers, DamageShape::bandBox, 1, true});
            add({CeilingLoop::Way::wayland, buffers, DamageShape::bandBox, 2, true});
            add({CeilingLoop::Way::wayland, buffers, DamageShape::edgeBoxes, 8, true});
            add({CeilingLoop::Way::wayland, buffers, DamageShape::edgeBoxes, 16, true});
        }
        out.push_back({std::string(waylandLoopChild) + "=4", "the program"});
    }
    return out;
}

}  // namespace

int RunCeilingSweep(const std::string& self, const std::vector<std::string>& ways) {
    bool failed = false;
    for (const std::string& way : ways) {
        const std::vector<Candidate> candidates = CandidatesOf(way);
        // Ends the whole sweep at once with 2, so later ways are not run, whereas a server or
        // child that fails only marks the sweep and lets it go on.
        if (candidates.empty()) {
            std::cerr << "velmora_bench: no ceiling loops named '" << way << "'\n";
            return 2;
        }
        // Matches "wayland-program" and "wayland-best" too, so every set of that family gets sway
        // and not Xvfb.
        const bool wayland = way.rfind("wayland", 0) == 0;
        // Lives for the whole way, so all its rounds meet the same server; for Wayland it is never
        // started.
        xclient::Xvfb xvfb;
        if (!wayland) {
            // The fill loops are measured on a server with the MIT-SHM extension switched off.
            const std::vector<std::string> options =
                way == "x11-fill" ? std::vector<std::string>{"-extension", "MIT-SHM"} : std::vector<std::string>{};
            if (!xvfb.Start(1280, 1024, 24, options)) {
                std::cout << way << ": the private Xvfb did not start: " << xvfb.Error() << '\n';
                failed = true;
                continue;
            }
        }
        std::cout << "\nThe " << way << " ceiling loops, " << sweepRounds << " rounds interleaved"
                  << (wayland ? ", each on a headless sway of its own" : " on one private Xvfb at 24 bits") << ":\n";
        std::map<std::string, std::vector<double>> ns;
        std::map<std::string, std::vector<ChildReport>> rounds;
        for (int round = 0; round < sweepRounds; ++round) {
            // Each round starts at another candidate, so none always follows
            // the same one.
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                // With the seven candidates of "x11-fill" the rounds start at 0, 3, 6, 2, 5, 1 and
                // 4, so each goes first once.
                const Candidate& candidate = candidates[(k + static_cast<std::size_t>(round) * 3) % candidates.size()];
                ChildReport report;
                if (wayland) {
                    // Up to three tries, each with a fresh compositor that goes away at the end of
                    // its try. A failed start and a failed child both count as a try, and the last
                    // error is the one printed.
                    for (int attempt = 1; attempt <= 3 && !report.ok; ++attempt) {
                        xclient::HeadlessSway sway;
                        if (!sway.Start(1280, 1024)) {
                            report.error = "the private sway did not start: " + sway.Error();
                            continue;
                        }
                        std::vector<std::string> environment = sway.ClientEnvironment();
                        environment.push_back("SDL_VIDEODRIVER=wayland");
                        report = RunChild(self, candidate.child, environment, childLimit);
                    }
                } else {
                    report = RunChild(self, candidate.child,
                                      {"DISPLAY=" + xvfb.Name(), "SDL_VIDEODRIVER=x11", "WAYLAND_DISPLAY="}, childLimit);
                }
                // A failed round leaves no number behind: the medians come from the rounds that
                // worked, but the exit code will still be 1.
                if (!report.ok) {
                    std::cout << "  " << candidate.words << ": not measured: " << report.error << '\n';
                    failed = true;
                    continue;
                }
                ns[candidate.child].push_back(report.Number("ns_per_frame"));
                rounds[candidate.child].push_back(report);
            }
            std::cout << "  round " << round + 1 << " done\n" << std::flush;
        }
        // The smallest median among the ceiling loops, with 0 standing for none yet. The program
        // is not counted, so its share can come out above 1 if it beats them all.
        double best = 0;
        for (const auto& [child, values] : ns) {
            if (child.rfind(ceilingChildPrefix, 0) == 0) {
                best = best == 0 ? Median(values) : std::min(best, Median(values));
            }
        }
        for (const Candidate& candidate : candidates) {
            // Not one round of this candidate worked, and at() below would throw.
            if (ns.count(candidate.child) == 0) {
                continue;
            }
            const double median = Median(ns.at(candidate.child));
            const ChildReport report = MedianOfRounds(rounds.at(candidate.child));
            // A median of 50000 ns prints as 20000 frames per second; with a best of 40000 ns its
            // share is 0.800.
            std::cout << "  " << candidate.words << ": " << Format(1e9 / median, 0) << " frames per second, "
                      << Format(best / median, 3) << " of the best; a frame " << Format(report.Number("cpu_us_per_frame"), 1)
                      << " us of client CPU, " << Format(report.Number("requests_per_frame"), 2) << " requests, "
                      << Format(report.Number("bytes_per_frame"), 0) << " bytes, "
                      << Format(report.Number("rects_per_frame"), 1) << " rectangles, "
                      << Format(report.Number("waits_per_frame"), 3) << " waits for a free image\n";
        }
    }
    return failed ? 1 : 0;
}

}  // namespace velmora::bench
