// The Windows build, unpacked from its zip and run under Wine in a private
// Xvfb: the window it opens, the pictures it shows, and how it ends. The
// Linux program goes through the same checks on the same server, so the two
// frame rates printed can be set side by side. `make windows-test` runs it
// with VELMORA_WINDOWS_ZIP naming the zip and WINEPREFIX a Wine prefix of
// the build's own (made on the first run).
#include <gtest/gtest.h>

#include <X11/keysym.h>
#if defined(VELMORA_HAVE_XTEST)
#include <X11/extensions/XTest.h>
#endif
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

#include "support/frames.h"
#include "support/grab.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int screenWidth = 1024;
constexpr int screenHeight = 768;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// What every Wine process of the test runs with: the build's own prefix, no
// debug chatter, and none of the first-start dialogs (the .NET and HTML
// engine installers) or menu entries a fresh prefix would bring.
std::vector<std::string> WineEnvironment(const std::string& display) {
    return {"DISPLAY=" + display, "WINEPREFIX=" + Environment("WINEPREFIX"), "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"};
}

// Runs a helper program to its end; why not, when it fails.
std::optional<std::string> RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& extra, std::chrono::seconds limit) {
    const auto path = xclient::FindOnPath(program);
    if (!path) {
        return program + " is not installed (`make windows-test` installs it)";
    }
    xclient::ChildProcess child;
    if (!child.Start(*path, {.arguments = arguments, .extra = extra})) {
        return child.Error();
    }
    const auto status = child.WaitForExit(limit);
    if (!status) {
        return program + " did not finish within " + std::to_string(limit.count()) + " s";
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return program + " " + xclient::DescribeStatus(*status) + ": " + child.Output();
    }
    return std::nullopt;
}

// One X server, one unpacked zip and one running Wine for the whole suite:
// starting Wine in a fresh prefix takes long, and every test would pay it.
class WineProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string zip = Environment("VELMORA_WINDOWS_ZIP");
        ASSERT_FALSE(zip.empty()) << "set VELMORA_WINDOWS_ZIP to the Windows zip (`make windows-test` does)";
        // Never the user's own ~/.wine.
        ASSERT_FALSE(Environment("WINEPREFIX").empty()) << "set WINEPREFIX (`make windows-test` does)";
        char folder[] = "/tmp/velmora-wine-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        unpacked = folder;
        if (const auto error = RunToEnd("unzip", {"-q", zip, "-d", unpacked}, {}, 60s)) {
            FAIL() << error.value();
        }
        // Without the shared-memory extension. Wine puts a frame into a
        // shared image without waiting for the server to read it, so a grab
        // could see the next frame half written into it; without the
        // extension each frame travels in the requests themselves, and a grab
        // sees whole rows of frames.
        server = std::make_unique<xclient::Xvfb>();
        ASSERT_TRUE(server->Start(screenWidth, screenHeight, {"-extension", "MIT-SHM"})) << server->Error();
        // The first start in a new prefix builds it, which takes a minute or
        // more; later ones only start Wine's services.
        if (const auto error = RunToEnd("wine", {"wineboot"}, WineEnvironment(server->Name()), 600s)) {
            FAIL() << "Wine did not start: " << error.value();
        }
    }

    static void TearDownTestSuite() {
        // Wine's server and services end with the prefix's last program only
        // after a while; end them now, before their X server goes.
        const auto environment = WineEnvironment(server != nullptr ? server->Name() : ":0");
        static_cast<void>(RunToEnd("wineserver", {"-k"}, environment, 60s));
        static_cast<void>(RunToEnd("wineserver", {"-w"}, environment, 60s));
        server.reset();
        if (!unpacked.empty()) {
            std::error_code ignored;
            fs::remove_all(unpacked, ignored);
        }
    }

    // Starts the Windows build under Wine, and waits for its first frame.
    void StartUnderWine() { Start(xclient::FindOnPath("wine"), {unpacked + "/velmora.exe"}, "wine"); }

    // The Linux program on the same server, for comparison.
    void StartNatively() { Start(std::string(VELMORA_PROGRAM), {}, "the Linux program"); }

    void Start(const std::optional<std::string>& program, const std::vector<std::string>& arguments,
               const char* what) {
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(program.has_value()) << what << " is not installed (`make windows-test` installs it)";
        ASSERT_TRUE(velmora.Start(*program, {.arguments = arguments,
                                             .unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                             .extra = WineEnvironment(server->Name())}))
            << velmora.Error();
        const auto found = xclient::FindWindow(server->Connection(), "Velmora", 120s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; " << what
                                       << " said: " << velmora.Output();
        window = *found;
        test::AngleShown({});  // builds the tables of frames before anything is timed
        test::RowsAreFromFrames({});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!test::AngleShown(test::GrabColours(server->Connection(), window, 640, 480))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no exact frame shown within 30 s";
            std::this_thread::sleep_for(10ms);
        }
    }

    // A 640 x 480 window, whose pictures for a second are all the program's:
    // under Wine a grab may catch the window part way through Wine's putting
    // of a frame, rows of the new one above rows of the old, but never
    // anything else; and many grabs are exactly whole frames, and those show
    // the triangle turning. How far it turned between whole-frame grabs
    // gives the frame rate as seen from outside, printed for the record.
    void CheckTheFrames(const char* what) {
        Display* display = server->Connection();
        std::string error;
        const auto attributes = xclient::WindowAttributes(display, window, error);
        ASSERT_TRUE(attributes.has_value()) << error;
        EXPECT_EQ(attributes->width, 640);
        EXPECT_EQ(attributes->height, 480);

        const auto start = std::chrono::steady_clock::now();
        std::optional<std::int32_t> previous;
        std::set<std::int32_t> seen;
        int turned = 0;
        int grabs = 0;
        int whole = 0;
        while (std::chrono::steady_clock::now() - start < 1s) {
            const std::vector<std::uint32_t> grabbed = test::GrabColours(display, window, 640, 480);
            ASSERT_TRUE(test::RowsAreFromFrames(grabbed)) << "grab " << grabs << " shows rows of no frame";
            ++grabs;
            const auto angle = test::AngleShown(grabbed);
            if (!angle) {
                continue;
            }
            if (previous) {
                turned += (*angle - *previous + anglePeriod) % anglePeriod;
            }
            previous = angle;
            seen.insert(*angle);
            ++whole;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GT(seen.size(), 1u) << "the triangle does not turn, or hardly a grab is a whole frame";
        std::cout << what << ": " << whole << " of " << grabs << " grabs in " << seconds
                  << " s were whole frames; frames per second seen from outside: " << turned / seconds << '\n';
    }

    void CloseAndExpectCleanExit() {
        if (const auto sent = xclient::SendDeleteRequest(server->Connection(), window)) {
            FAIL() << *sent;
        }
        ExpectCleanExit("the delete request");
    }

    // Ends like a close request: exit code 0 within a few seconds, nothing said.
    void ExpectCleanExit(const char* after) {
        const auto status = velmora.WaitForExit(10s);
        ASSERT_TRUE(status.has_value()) << "still running 10 s after " << after;
        ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0) << after;
        EXPECT_EQ(velmora.Output(), "") << after;
    }

    static inline std::string unpacked;
    static inline std::unique_ptr<xclient::Xvfb> server;
    xclient::ChildProcess velmora;
    Window window = 0;
};

TEST_F(WineProgram, ShowsTheProgramsFramesIn640By480AndClosesWithZero) {
    ASSERT_NO_FATAL_FAILURE(StartUnderWine());
    ASSERT_NO_FATAL_FAILURE(CheckTheFrames("under Wine"));
    CloseAndExpectCleanExit();
}

TEST_F(WineProgram, TheLinuxProgramOnTheSameServerForComparison) {
    ASSERT_NO_FATAL_FAILURE(StartNatively());
    ASSERT_NO_FATAL_FAILURE(CheckTheFrames("the Linux program"));
    CloseAndExpectCleanExit();
}

#if defined(VELMORA_HAVE_XTEST)
// The system close keystroke, typed with the pointer over the window: with
// no window manager here, Windows' own handling (through Wine) or the
// program must catch it.
TEST_F(WineProgram, AltF4EndsLikeACloseRequest) {
    ASSERT_NO_FATAL_FAILURE(StartUnderWine());
    Display* display = server->Connection();
    int unused = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &unused, &unused, &unused, &unused)) << "the X server has no XTEST";
    std::string error;
    const auto attributes = xclient::WindowAttributes(display, window, error);
    ASSERT_TRUE(attributes.has_value()) << error;
    Window child = 0;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 320, 240, &x, &y, &child);
    // With no window manager the keyboard follows the pointer, as on a
    // fresh server, whatever an earlier test's window did with the focus.
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode f4 = XKeysymToKeycode(display, XK_F4);
    XTestFakeKeyEvent(display, alt, True, 50);
    XTestFakeKeyEvent(display, f4, True, 50);
    XTestFakeKeyEvent(display, f4, False, 50);
    XTestFakeKeyEvent(display, alt, False, 50);
    XFlush(display);
    ExpectCleanExit("Alt+F4");
}
#endif

}  // namespace
}  // namespace velmora
