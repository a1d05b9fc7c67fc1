// The real program when the X server stops taking what its present sends:
// a shared-memory segment the server no longer knows, then a pixmap it no
// longer knows. Each time the next way to the window takes over and the
// window goes on showing whole, exact frames; with no way left the program
// says so in one line and ends with a failure code, never by a signal.
//
// The server forgets the program's resources the way it does when another
// client frees them: a client of the test's own sends XShmDetach (then
// XFreePixmap) for every resource number the program's connections can
// have. The server looks a resource up by its number whichever client asks,
// so the program's next put names a segment the server has let go of, and
// is refused with BadShmSeg, as after a segment lost on the server's side.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/frames.h"
#include "support/grab.h"
#include "support/leak_checks.h"
#include "support/segments.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* program = VELMORA_PROGRAM;

// An Xvfb of the usual 256 clients gives each client a range of 2^21
// resource numbers, the client's index above them.
constexpr XID clientBits = 21;
constexpr XID firstClients = 32;
// More numbers than a present's connection ever takes: its screen's default
// graphics context, its own, its images or its pixmap.
constexpr XID numbersTried = 256;

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Sends `request` for every resource number of the clients other than the
// server itself and this connection, and waits until the server has handled
// them all. Numbers that name nothing of the kind are refused, unseen.
void ForEveryOtherClientsNumbers(Display* display, void (*request)(Display*, XID)) {
    const XID own = XAllocID(display) >> clientBits;
    const XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
    for (XID client = 1; client < firstClients; ++client) {
        for (XID number = 0; client != own && number < numbersTried; ++number) {
            request(display, client << clientBits | number);
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
}

void DetachSegment(Display* display, XID number) {
    XShmSegmentInfo segment{};
    segment.shmseg = number;
    XShmDetach(display, &segment);
}

void FreePixmap(Display* display, XID number) { XFreePixmap(display, number); }

class PresentHandover : public ::testing::Test {
protected:
    // A screen of `depth` bits; `options` go on the server's command line.
    void Run(int depth, const std::vector<std::string>& options) {
        ASSERT_TRUE(server.Start(1024, 768, depth, options)) << server.Error() << " (`make test` installs Xvfb)";
        std::vector<std::string> extra = {"DISPLAY=" + server.Name()};
        if (depth > 24) {  // SDL tries Mesa's GL for a surface of its own there
            const std::vector<std::string> more = test::WithoutLibraryLeakReports();
            extra.insert(extra.end(), more.begin(), more.end());
        }
        ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_FRAMEBUFFER_ACCELERATION"},
                                            .extra = extra}))
            << velmora.Error();
        const auto found = xclient::FindWindow(server.Connection(), "Velmora", 10s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; the program said: " << velmora.Output();
        window = *found;
        bits = test::KeptBits(server.Connection(), window);
        ASSERT_NO_FATAL_FAILURE(WaitForANewExactFrame("at start"));
        ASSERT_GT(test::SegmentsMadeBy(velmora.Pid()), 0) << "the program does not show its frames through shared memory";
    }

    std::optional<std::int32_t> AngleShown() {
        return test::AngleShown(test::GrabColours(server.Connection(), window, 640, 480), bits);
    }

    // A frame other than the one the window showed when this was called.
    void WaitForANewExactFrame(const char* when) {
        test::AngleShown({}, bits);  // the table of frames is the test's own time
        const std::optional<std::int32_t> before = AngleShown();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (std::optional<std::int32_t> angle; !(angle = AngleShown()) || angle == before;) {
            if (const auto status = velmora.WaitForExit(0ms)) {
                FAIL() << "the program " << xclient::DescribeStatus(*status) << " " << when
                       << "; it said: " << velmora.Output();
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "no new exact frame within 5 s " << when << "; the program said: " << velmora.Output();
            std::this_thread::sleep_for(10ms);
        }
    }

    // The server forgets the program's segments; the program lets go of
    // them once another way has taken over.
    void RefuseTheSharedImages() {
        ForEveryOtherClientsNumbers(server.Connection(), DetachSegment);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (test::SegmentsMadeBy(velmora.Pid()) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the program still holds its segments 5 s after the server forgot them; it said: "
                << velmora.Output();
            std::this_thread::sleep_for(10ms);
        }
    }

    xclient::Xvfb server;
    // Declared after the server, so it ends before the server does.
    xclient::ChildProcess velmora;
    Window window = 0;
    test::ChannelBits bits;
};

// Shared memory refused: the pixmap takes over with the picture as it was,
// and every grab, taken as fast as they come, is one whole exact frame.
TEST_F(PresentHandover, ARefusedImageHandsTheWindowToTheNextPresentAndFramesStayExact) {
    ASSERT_NO_FATAL_FAILURE(Run(24, {}));
    ASSERT_NO_FATAL_FAILURE(RefuseTheSharedImages());
    ASSERT_NO_FATAL_FAILURE(WaitForANewExactFrame("after the handover"));
    std::set<std::int32_t> seen;
    constexpr int grabs = 200;
    for (int grab = 0; grab < grabs; ++grab) {
        const std::optional<std::int32_t> angle = AngleShown();
        ASSERT_TRUE(angle.has_value()) << "grab " << grab << " of " << grabs << " after the handover is not one whole "
                                       << "exact frame";
        seen.insert(*angle);
    }
    EXPECT_GT(seen.size(), 10u) << "the triangle hardly turned after the handover";

    if (const auto error = xclient::SendDeleteRequest(server.Connection(), window)) {
        FAIL() << *error;
    }
    const auto status = velmora.WaitForExit(2s);
    ASSERT_TRUE(status.has_value()) << "still running two seconds after the delete request";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "");
}

// On a screen of 30 bits without GLX, SDL can give the window no surface of
// its own: once the pixmap is refused too, nothing is left to show frames.
TEST_F(PresentHandover, WithNoPresentLeftItSaysWhyInOneLineAndExitsWithOne) {
    ASSERT_NO_FATAL_FAILURE(Run(30, {"-extension", "GLX"}));
    ASSERT_NO_FATAL_FAILURE(RefuseTheSharedImages());
    ASSERT_NO_FATAL_FAILURE(WaitForANewExactFrame("on the pixmap"));
    ForEveryOtherClientsNumbers(server.Connection(), FreePixmap);
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after its pixmap was refused too";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_TRUE(std::regex_match(velmora.Output(), std::regex("velmora: lost the window: [^\n]+\n")))
        << "said: " << velmora.Output();
}

}  // namespace
}  // namespace velmora
