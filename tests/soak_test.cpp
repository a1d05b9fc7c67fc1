// The real program for a long stretch under a steady stream of pointer
// motion, clicks and key presses over its window: its resident memory must
// stay flat after the first seconds, every picture grabbed along the way
// must be an exact frame, and it must still close promptly at the end.
// Run by `make soak` (SOAK_SECONDS, default 60); not one of the tests.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/frames.h"
#include "support/grab.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// More than this much growth after the warm-up counts as a leak. The window
// surface and the libraries settle within the first seconds; after that a
// leak of even a few bytes per frame or per event passes this within a
// minute at the rates below.
constexpr long growthLimitKb = 1024;

int SoakSeconds() {
    const char* setting = std::getenv("SOAK_SECONDS");
    if (setting == nullptr || *setting == '\0') {
        return 60;
    }
    char* end = nullptr;
    const long value = std::strtol(setting, &end, 10);
    if (*end != '\0' || value < 10 || value > 24 * 3600) {
        ADD_FAILURE() << "SOAK_SECONDS must be a whole number of seconds from 10 to 86400, not '" << setting << "'";
        return 0;
    }
    return static_cast<int>(value);
}

// Resident memory of a process in kB, from /proc; -1 when it is gone.
long ResidentKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

struct Sample {
    double seconds;
    long kb;
};

TEST(Soak, MemoryStaysFlatFramesStayExactAndItStillCloses) {
    const int seconds = SoakSeconds();
    ASSERT_GT(seconds, 0);
    const double warmUp = std::min(10.0, seconds / 4.0);

    xclient::Xvfb server;
    ASSERT_TRUE(server.Start(1024, 768)) << server.Error() << " (`make soak` installs Xvfb)";
    Display* display = server.Connection();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        << "the X server has no XTEST extension";

    xclient::ChildProcess velmora;
    ASSERT_TRUE(velmora.Start(VELMORA_PROGRAM, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                                .extra = {"DISPLAY=" + server.Name()}}))
        << velmora.Error();
    const auto found = xclient::FindWindow(display, "Velmora", 10s);
    ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; the program said: " << velmora.Output();
    const Window window = *found;
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    // The table of frames first (the test's own time), then the program's
    // first whole frame, so every grab below is inside the frame loop.
    test::AngleShown({});
    const auto firstFrameDeadline = Clock::now() + 5s;
    while (!test::AngleShown(test::GrabColours(display, window, attributes.width, attributes.height))) {
        ASSERT_LT(Clock::now(), firstFrameDeadline) << "no exact frame shown within 5 s";
        std::this_thread::sleep_for(10ms);
    }

    // Letters, digits, space, arrows and Escape: keys a user might press.
    // F4 alone too, but never Alt: Alt+F4 closes the window.
    std::vector<KeyCode> keys;
    for (const int sym : {XK_a, XK_q, XK_z, XK_space, XK_1, XK_Escape, XK_Left, XK_Up, XK_Return, XK_F4}) {
        if (const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(sym)); code != 0) {
            keys.push_back(code);
        }
    }
    ASSERT_FALSE(keys.empty());

    std::uint64_t random = 0x2545F4914F6CDD1Dull;
    auto next = [&random](std::uint64_t below) {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return random % below;
    };

    std::vector<Sample> samples;
    long motions = 0;
    long clicks = 0;
    long keyPresses = 0;
    long grabs = 0;
    long exactGrabs = 0;
    const auto start = Clock::now();
    auto nextSample = start;
    auto nextGrab = start + 500ms;
    for (auto now = start; now - start < std::chrono::seconds(seconds); now = Clock::now()) {
        const auto x = attributes.x + static_cast<int>(next(static_cast<std::uint64_t>(attributes.width)));
        const auto y = attributes.y + static_cast<int>(next(static_cast<std::uint64_t>(attributes.height)));
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
        ++motions;
        if (motions % 10 == 0) {
            const unsigned button = 1 + static_cast<unsigned>(next(3));
            XTestFakeButtonEvent(display, button, True, 0);
            XTestFakeButtonEvent(display, button, False, 0);
            ++clicks;
        }
        if (motions % 4 == 0) {
            const KeyCode key = keys[next(keys.size())];
            XTestFakeKeyEvent(display, key, True, 0);
            XTestFakeKeyEvent(display, key, False, 0);
            ++keyPresses;
        }
        XFlush(display);

        if (now >= nextSample) {
            const long kb = ResidentKb(velmora.Pid());
            ASSERT_GT(kb, 0) << "the program is gone; it said: " << velmora.Output();
            samples.push_back({std::chrono::duration<double>(now - start).count(), kb});
            nextSample += 250ms;
        }
        if (now >= nextGrab) {
            ++grabs;
            if (test::AngleShown(test::GrabColours(display, window, attributes.width, attributes.height))) {
                ++exactGrabs;
            }
            nextGrab += 1s;
        }
        ASSERT_FALSE(velmora.WaitForExit(0ms).has_value()) << "the program ended early; it said: " << velmora.Output();
        std::this_thread::sleep_for(2ms);
    }

    // On a failure, carry on: the summary below still says what it saw.
    if (const auto error = xclient::SendDeleteRequest(display, window)) {
        ADD_FAILURE() << *error;
    }
    const auto closeStart = Clock::now();
    const auto status = velmora.WaitForExit(1s);
    const double closeMs = std::chrono::duration<double, std::milli>(Clock::now() - closeStart).count();

    // Memory after the warm-up: the first sample there against the largest
    // and the last one.
    long settled = -1;
    long peak = -1;
    for (const Sample& s : samples) {
        if (s.seconds >= warmUp) {
            if (settled < 0) {
                settled = s.kb;
            }
            peak = std::max(peak, s.kb);
        }
    }
    const long first = samples.empty() ? -1 : samples.front().kb;
    const long last = samples.empty() ? -1 : samples.back().kb;
    const long growth = peak - settled;

    std::cout << "soak: " << seconds << " s of input: " << motions << " pointer moves, " << clicks << " clicks, "
              << keyPresses << " key presses\n"
              << "soak: resident memory " << first << " kB at the start, " << settled << " kB after " << warmUp
              << " s, peak " << peak << " kB, " << last << " kB at the end; growth after the warm-up " << growth
              << " kB (limit " << growthLimitKb << " kB), " << samples.size() << " samples\n"
              << "soak: " << exactGrabs << " of " << grabs << " grabbed pictures were exact frames\n"
              << "soak: closed " << (status ? std::to_string(static_cast<long>(closeMs)) + " ms" : "not at all")
              << " after the delete request";
    if (status && WIFEXITED(*status)) {
        std::cout << ", exit code " << WEXITSTATUS(*status);
    }
    std::cout << std::endl;

    ASSERT_GE(settled, 0) << "no memory sample after the warm-up";
    EXPECT_LE(growth, growthLimitKb) << "resident memory grew after the warm-up";
    EXPECT_GT(grabs, 0);
    EXPECT_EQ(exactGrabs, grabs) << "some grabbed pictures were not exact frames";
    ASSERT_TRUE(status.has_value()) << "still running a second after the delete request";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "");
}

}  // namespace
}  // namespace velmora
