// The real program on a real Wayland compositor: sway on its headless
// backend, where a window of fixed size must float, not be tiled.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/frames.h"
#include "support/leak_checks.h"
#include "support/program_copy.h"
#include "xclient/headless_sway.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// How long a wait for the program or sway to do something may last: two
// cores shared with a whole test run slow them down many times over, and
// each wait ends as soon as what it waits for holds.
constexpr auto patience = 30s;

// The program's window as sway's tree has it.
struct SwayWindow {
    std::string type;  // "floating_con" when it floats
    std::string name;
    std::string appId;
    int x = 0;  // the inner area, on the output
    int y = 0;
    int width = 0;
    int height = 0;
};

constexpr const char* findTheWindow =
    "swaymsg -t get_tree | jq -r '.. | objects | select(.app_id? == \"velmora\" or .name? == \"Velmora\") | "
    "[.type, .name, .app_id, .rect.x + .window_rect.x, .rect.y + .window_rect.y, .window_rect.width, "
    ".window_rect.height] | @tsv'";

std::optional<SwayWindow> ParseWindow(const std::string& line) {
    std::istringstream fields(line);
    SwayWindow window;
    std::string x, y, width, height;
    if (!std::getline(fields, window.type, '\t') || !std::getline(fields, window.name, '\t') ||
        !std::getline(fields, window.appId, '\t') || !(fields >> window.x >> window.y >> window.width >> window.height)) {
        return std::nullopt;
    }
    return window;
}

// The colour values of a binary PPM from grim, row by row.
std::vector<std::uint32_t> PpmColours(const std::string& ppm, int width, int height) {
    std::istringstream in(ppm);
    std::string magic;
    int w = 0, h = 0, maximum = 0;
    in >> magic >> w >> h >> maximum;
    in.get();
    if (magic != "P6" || w != width || h != height || maximum != 255) {
        ADD_FAILURE() << "not a " << width << " x " << height << " PPM from grim: " << ppm.substr(0, 20);
        return {};
    }
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    std::vector<std::uint32_t> colours;
    for (std::size_t i = start; i + 2 < ppm.size(); i += 3) {
        colours.push_back(static_cast<std::uint8_t>(ppm[i]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(ppm[i + 1])) << 8 |
                          static_cast<std::uint32_t>(static_cast<std::uint8_t>(ppm[i + 2])) << 16);
    }
    return colours;
}

class OnSway : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sway.Start(1280, 1024)) << sway.Error() << " (`make test` installs sway)";
        // Under another file name: the app id must not come from it.
        ASSERT_TRUE(copy.Make()) << copy.Error();
        std::vector<std::string> extra = sway.ClientEnvironment();
        const std::vector<std::string> more = test::WithoutLibraryLeakReports();
        extra.insert(extra.end(), more.begin(), more.end());
        ASSERT_TRUE(velmora.Start(copy.Path(), {.unset = xclient::HeadlessSway::OtherDisplays(), .extra = extra}))
            << velmora.Error();
    }

    // The window once it shows a picture, or a failed test.
    SwayWindow WaitForTheWindow() {
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<std::string> found = sway.Shell(findTheWindow, error);
            if (found && !found->empty()) {
                if (const std::optional<SwayWindow> window = ParseWindow(*found)) {
                    return *window;
                }
            }
            if (velmora.WaitForExit(0ms)) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no window of the program in sway's tree; " << error << "; the program said: "
                      << velmora.Output();
        return {};
    }

    // One grab of the inner area where the window is now: the angle of the
    // frame it shows, or nothing when it is no exact frame.
    std::optional<std::int32_t> GrabAngle(bool& grabbed) {
        const SwayWindow now = WaitForTheWindow();
        std::string error;
        const std::optional<std::string> ppm = sway.GrabPpm(now.x, now.y, 640, 480, error);
        if (!ppm) {
            ADD_FAILURE() << error;
            grabbed = false;
            return std::nullopt;
        }
        return test::AngleShown(PpmColours(*ppm, 640, 480));
    }

    // Grabs until one is an exact frame (sway places the window and its
    // title bar over its first few commits).
    bool WaitForAnExactFrame() {
        test::AngleShown({});  // builds the table of frames: the test's time, not the program's
        bool grabbed = true;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (grabbed && std::chrono::steady_clock::now() < deadline) {
            if (GrabAngle(grabbed)) {
                return true;
            }
        }
        return false;
    }

    xclient::HeadlessSway sway;
    test::ProgramCopy copy;
    // Declared after the compositor, so it ends first.
    xclient::ChildProcess velmora;
};

TEST_F(OnSway, FloatsAtItsOwnSizeShowsExactFramesAndClosesOnTheCompositorsRequest) {
    const SwayWindow window = WaitForTheWindow();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(window.type, "floating_con") << "the window is tiled, not floating";
    EXPECT_EQ(window.name, "Velmora");
    EXPECT_EQ(window.appId, "velmora");
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);

    test::AngleShown({});  // builds the table of frames: the test's time, not the program's
    // sway places the window and its title bar over its first few commits:
    // each grab is taken where the window is at that moment.
    bool grabbed = true;
    const auto grab = [&] { return GrabAngle(grabbed); };
    std::optional<std::int32_t> angle;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!angle && grabbed && std::chrono::steady_clock::now() < deadline) {
        angle = grab();
    }
    ASSERT_TRUE(angle.has_value()) << "no grab of the inner area was an exact frame";
    // Once in place, every grab is a whole frame.
    for (int again = 0; again < 3; ++again) {
        EXPECT_TRUE(grab().has_value()) << "grab " << again << " after the first exact frame is not one";
    }

    std::string error;
    ASSERT_TRUE(sway.Message({"[app_id=\"velmora\"] kill"}, error).has_value()) << error;
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running five seconds after the compositor's close request";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "");
}

// The program commits its own buffers on Wayland, and a picture taken at
// any moment while it draws as fast as it can is one whole frame.
TEST_F(OnSway, ShowsOnlyWholeFramesFromItsOwnBuffersAtFullSpeed) {
    WaitForTheWindow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitForAnExactFrame()) << "no grab of the inner area was an exact frame";
    bool grabbed = true;
    std::set<std::int32_t> angles;
    for (int again = 0; again < 30 && grabbed; ++again) {
        const std::optional<std::int32_t> angle = GrabAngle(grabbed);
        EXPECT_TRUE(angle.has_value()) << "grab " << again << " is not a whole frame";
        if (angle) {
            angles.insert(*angle);
        }
    }
    EXPECT_GT(angles.size(), 1u) << "every grab showed the same frame: the program is not drawing";

    // The program's frames live in a memfd of its own, shared with sway.
    std::ifstream maps("/proc/" + std::to_string(velmora.Pid()) + "/maps");
    std::string line;
    bool ownBuffers = false;
    while (std::getline(maps, line)) {
        ownBuffers = ownBuffers || line.find("/memfd:velmora-frames") != std::string::npos;
    }
    EXPECT_TRUE(ownBuffers) << "the program's own buffers are not in its memory: SDL presents for it";
}

// A compositor that goes away ends the program with its one line and a
// failure, as a lost X server does.
TEST_F(OnSway, SaysSoAndFailsWhenTheCompositorGoesAway) {
    WaitForTheWindow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitForAnExactFrame()) << "no grab of the inner area was an exact frame";
    sway.Stop();
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running five seconds after the compositor went away";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(velmora.Output(), "velmora: lost the window: the connection to the compositor broke\n");
}

}  // namespace
}  // namespace velmora
