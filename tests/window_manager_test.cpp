// The real program under a real X window manager, openbox, which puts a
// frame around the window some time after the window asked to be shown.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/program_copy.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr int screenWidth = 1280;
constexpr int screenHeight = 1024;

std::string Utf8Property(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        value.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return value;
}

// The whole window, frame included, on the screen; empty until the window
// manager has said how big its frame is.
struct Placement {
    bool framed = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

Placement WholeWindow(Display* display, Window window) {
    const std::vector<long> extents = xclient::CardinalProperty(display, window, "_NET_FRAME_EXTENTS", 4);  // left, right, top, bottom
    Window child = 0;
    int x = 0;
    int y = 0;
    if (extents.size() != 4 || XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y,
                                                     &child) == 0) {
        return {};
    }
    const int left = static_cast<int>(extents[0]);
    const int top = static_cast<int>(extents[2]);
    return {true, x - left, y - top, 640 + left + static_cast<int>(extents[1]),
            480 + top + static_cast<int>(extents[3])};
}

bool CentredWithin(const Placement& whole, int tolerance) {
    return whole.framed && std::abs(whole.x - (screenWidth - whole.width) / 2) <= tolerance &&
           std::abs(whole.y - (screenHeight - whole.height) / 2) <= tolerance;
}

// openbox takes the screen's WM_S0 selection before it is ready for new
// windows, and a window mapped in between is never mapped at all (and SDL
// waits for that map for ever). A desktop's window manager is long past
// that point when a program starts, so wait until a window of our own has
// been framed.
bool ManagesNewWindows(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(display, probe);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool framed = false;
    while (!framed && std::chrono::steady_clock::now() < deadline) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, probe, &rootReturn, &parent, &children, &count) != 0) {
            framed = parent != root;
            XFree(children);
        }
        if (!framed) {
            std::this_thread::sleep_for(20ms);
        }
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return framed;
}

// Whether the window manager lists the window among those it manages, as
// tools that find a window by its title (wmctrl) look it up there. Waits
// up to `limit` for it.
bool Listed(Display* display, Window window, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (long listed : xclient::CardinalProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST")) {
            if (static_cast<Window>(listed) == window) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

class UnderOpenbox : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> openbox = xclient::FindOnPath("openbox");
        ASSERT_TRUE(openbox.has_value()) << "openbox is not installed (`make test` installs it)";
        ASSERT_TRUE(server.Start(screenWidth, screenHeight)) << server.Error() << " (`make test` installs Xvfb)";
        Display* display = server.Connection();
        ASSERT_TRUE(manager.Start(*openbox, {.arguments = {"--sm-disable"},
                                             .unset = {"WAYLAND_DISPLAY"},
                                             .extra = {"DISPLAY=" + server.Name()},
                                             .quiet = true}))
            << manager.Error();
        ASSERT_TRUE(ManagesNewWindows(display)) << "openbox never put a frame around a window";
        // Under another file name: the window class must not come from it.
        ASSERT_TRUE(copy.Make()) << copy.Error();
        ASSERT_TRUE(velmora.Start(copy.Path(), {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                                .extra = {"DISPLAY=" + server.Name()}}))
            << velmora.Error();
        const auto found = xclient::FindWindow(display, "Velmora", 10s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; the program said: "
                                       << velmora.Output();
        window = *found;
    }

    xclient::Xvfb server;
    // Declared after the server, so they end before it does.
    xclient::ChildProcess manager;
    test::ProgramCopy copy;
    xclient::ChildProcess velmora;
    Window window = 0;
};

TEST_F(UnderOpenbox, TheWholeFramedWindowIsCentredAndNamed) {
    Display* display = server.Connection();
    // The frame comes some time after the window appears; give it long.
    Placement whole;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!CentredWithin(whole = WholeWindow(display, window), 1) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(whole.framed) << "openbox never said how big its frame is";
    EXPECT_TRUE(CentredWithin(whole, 1)) << "the framed window, " << whole.width << " x " << whole.height
                                         << ", is at (" << whole.x << ", " << whole.y << "), not centred on the "
                                         << screenWidth << " x " << screenHeight << " screen";
    EXPECT_GT(whole.width, 640) << "no frame around the window";
    EXPECT_EQ(Utf8Property(display, window, "_NET_WM_NAME"), "Velmora");
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(display, window, &hint), 0);
    EXPECT_STREQ(hint.res_name, "velmora");
    EXPECT_STREQ(hint.res_class, "Velmora");
    XFree(hint.res_name);
    XFree(hint.res_class);
}

// wmctrl asks the window manager to close the window, as its close button
// does; the window manager sends the program the delete request.
TEST_F(UnderOpenbox, TheWindowManagersCloseEndsItWithExitZero) {
    const std::optional<std::string> wmctrl = xclient::FindOnPath("wmctrl");
    ASSERT_TRUE(wmctrl.has_value()) << "wmctrl is not installed (`make test` installs it)";
    // Shown is not yet managed: openbox may map its frame before it lists
    // the window, and wmctrl finds nothing to close in between.
    ASSERT_TRUE(Listed(server.Connection(), window, 10s)) << "openbox never listed the window as one it manages";
    xclient::ChildProcess close;
    ASSERT_TRUE(close.Start(*wmctrl, {.arguments = {"-c", "Velmora"}, .extra = {"DISPLAY=" + server.Name()}}))
        << close.Error();
    const auto closed = close.WaitForExit(10s);
    ASSERT_TRUE(closed.has_value() && WIFEXITED(*closed) && WEXITSTATUS(*closed) == 0)
        << "wmctrl -c failed: " << close.Output();
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running after the window manager closed it";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "");
}

}  // namespace
}  // namespace velmora
