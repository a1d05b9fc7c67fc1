// The real program on an X server with a compositing manager, picom, which
// paints the screen itself from the windows' pixels, repainting only what
// it has heard changed. What counts there is what the screen shows, so the
// grabs are of the screen, not of the window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "support/frames.h"
#include "support/wait.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* program = VELMORA_PROGRAM;

// Whoever owns the screen's compositing manager selection, or 0.
Window CompositingManager(Display* display) {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False));
}

struct Case {
    const char* name;
    // Whether the server shares memory with its clients: the program's two
    // presents, shared images and a pixmap.
    bool sharedMemory;
    // Whether picom starts only once the program is drawing.
    bool compositorLater;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class UnderPicom : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::vector<std::string> options =
            GetParam().sharedMemory ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"};
        ASSERT_TRUE(server.Start(1024, 768, options)) << server.Error() << " (`make test` installs Xvfb)";
        if (!GetParam().compositorLater) {
            ASSERT_NO_FATAL_FAILURE(StartPicom());
        }
        ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                            .extra = {"DISPLAY=" + server.Name()}}))
            << velmora.Error();
        Display* display = server.Connection();
        const auto found = xclient::FindWindow(display, "Velmora", 10s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; the program said: " << velmora.Output();
        window = *found;
        Window child = 0;
        ASSERT_NE(XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child), 0);
        test::AngleShown({});  // builds the table of frames: the test's time, not the program's
        if (GetParam().compositorLater) {
            ASSERT_TRUE(WholeFrameOnScreen(10s)) << "no whole frame on the screen before picom started";
            ASSERT_NO_FATAL_FAILURE(StartPicom());
            // The program asks about once a second whether a compositing
            // manager runs. Just after it takes the screen, picom may still
            // repaint all of it, whatever it hears: the grabs come later.
            std::this_thread::sleep_for(3s);
        }
    }

    // picom with its defaults (no configuration file), as the user nobody
    // when the tests run as root, until it owns the screen.
    void StartPicom() {
        const std::optional<std::string> picom = xclient::FindOnPath("picom");
        ASSERT_TRUE(picom.has_value()) << "picom is not installed (`make test` installs it)";
        std::string command = *picom;
        std::vector<std::string> arguments = {"--config", "/dev/null"};
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            const std::optional<std::string> setpriv = xclient::FindOnPath("setpriv");
            ASSERT_TRUE(nobody != nullptr && setpriv.has_value())
                << "running as root, and there is no user nobody or no setpriv to run picom as another user";
            arguments.insert(arguments.begin(), {"--reuid=" + std::to_string(nobody->pw_uid),
                                                 "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", *picom});
            command = *setpriv;
        }
        ASSERT_TRUE(compositor.Start(command, {.arguments = arguments,
                                               .unset = {"WAYLAND_DISPLAY"},
                                               .extra = {"DISPLAY=" + server.Name()},
                                               .quiet = true}))
            << compositor.Error();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (CompositingManager(server.Connection()) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "picom never took the screen";
            ASSERT_FALSE(compositor.WaitForExit(20ms).has_value()) << "picom ended on its way up";
        }
    }

    std::optional<std::int32_t> AngleOnScreen() {
        std::string error;
        const auto grabbed = xclient::GrabColours(server.Connection(), DefaultRootWindow(server.Connection()), x, y,
                                                  640, 480, error);
        EXPECT_TRUE(grabbed.has_value()) << error;
        return grabbed ? test::AngleShown(*grabbed) : std::nullopt;
    }

    bool WholeFrameOnScreen(std::chrono::milliseconds limit) {
        return test::WaitUntil([this] { return AngleOnScreen().has_value(); }, limit, 10ms);
    }

    xclient::Xvfb server;
    // Declared after the server, so they end before it does.
    xclient::ChildProcess compositor;
    xclient::ChildProcess velmora;
    Window window = 0;
    int x = 0;
    int y = 0;
};

// picom repaints the parts of the screen it has heard changed, reading the
// window as it is when it paints, which may by then hold later frames: told
// only what each put changed, the screen shows parts of several frames
// (about one grab in ten is one frame). Told the whole picture changed, it
// shows one whole frame, whichever it reads; a compositor that starts
// later is heard within about a second.
TEST_P(UnderPicom, TheScreenShowsWholeFrames) {
    ASSERT_TRUE(WholeFrameOnScreen(10s)) << "no whole frame on the screen";
    constexpr int grabs = 100;
    int whole = 0;
    std::set<std::int32_t> seen;
    for (int grab = 0; grab < grabs; ++grab) {
        if (const auto angle = AngleOnScreen()) {
            ++whole;
            seen.insert(*angle);
        }
    }
    EXPECT_GE(whole, 98) << "only " << whole << " of " << grabs << " screen grabs are one whole frame";
    EXPECT_GT(seen.size(), 10u) << "the triangle hardly turned on the screen while it was grabbed";

    if (const auto failed = xclient::SendDeleteRequest(server.Connection(), window)) {
        FAIL() << *failed;
    }
    const auto status = velmora.WaitForExit(2s);
    ASSERT_TRUE(status.has_value()) << "still running after the delete request";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
    EXPECT_EQ(velmora.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Presents, UnderPicom,
                         ::testing::Values(Case{"SharedMemory", true, false}, Case{"Pixmap", false, false},
                                           Case{"CompositorStartedLater", true, true}),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace velmora
