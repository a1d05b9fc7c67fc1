// The real program when its display stops answering: the X server or the
// compositor is sent SIGSTOP while the program is in its frames, as when the
// machine behind a forwarded display hangs. SIGTERM and SIGINT still end it
// with exit code 0, as they do when the display answers. And a link to the
// compositor through waypipe that drops ends it with its own one line.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/frames.h"
#include "support/grab.h"
#include "support/leak_checks.h"
#include "support/wait.h"
#include "xclient/headless_sway.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* program = VELMORA_PROGRAM;
// The program aims at a tenth of a second, which each case prints; the
// bound leaves room for a loaded machine.
constexpr auto endLimit = 2s;
// Two cores shared with a whole test run slow sway and the program down
// many times over; each wait ends as soon as what it waits for holds.
constexpr auto patience = 30s;

using test::WaitUntil;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The state letter of a process ('T' when stopped), '?' when it is gone.
char StateOf(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name, in parentheses, may hold spaces: the state follows it.
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Whether the process has a mapping whose name holds `name`.
bool Maps(int pid, const std::string& name) {
    return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

// The children of a process.
std::vector<int> ChildrenOf(int pid) {
    std::istringstream list(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<int> children;
    for (int child = 0; list >> child;) {
        children.push_back(child);
    }
    return children;
}

// Whether a Unix socket is listening under the file name `name`. waypipe
// binds its socket by its file name from within its folder, so that is the
// name the system lists.
bool Listening(const std::string& name) {
    constexpr const char* acceptsConnections = "00010000";
    std::istringstream sockets(ReadFile("/proc/net/unix"));
    for (std::string line; std::getline(sockets, line);) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, path;
        if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path &&
            flags == acceptsConnections && std::filesystem::path(path).filename() == name) {
            return true;
        }
    }
    return false;
}

// A server stopped while this lives, and let go on when it goes, however the
// test ends: a server left stopped would hang its own shutdown.
class StoppedServer {
public:
    explicit StoppedServer(int pid) : pid_(pid) {
        kill(pid_, SIGSTOP);
        stopped_ = WaitUntil([this] { return StateOf(pid_) == 'T'; }, 5s);
    }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    ~StoppedServer() { kill(pid_, SIGCONT); }
    bool Stopped() const { return stopped_; }

private:
    int pid_;
    bool stopped_ = false;
};

// Stops the server, gives the program time to be waiting for it, signals
// the program, and expects the end any SIGINT or SIGTERM brings (exit code
// 0, nothing said), well within the bound; prints how long it took.
void ExpectACleanEndWhileStopped(int server, int signal, xclient::ChildProcess& velmora, const char* which) {
    const StoppedServer stopped(server);
    ASSERT_TRUE(stopped.Stopped()) << which << " did not stop";
    // Every image the program draws into is soon in the server's hands:
    // the frames wait for an answer that does not come.
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(velmora.WaitForExit(0ms).has_value()) << "the program ended before the signal: " << velmora.Output();
    const auto sent = Clock::now();
    velmora.Signal(signal);
    const auto status = velmora.WaitForExit(endLimit);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    ASSERT_TRUE(status.has_value()) << "still running " << endLimit.count() << " s after " << strsignal(signal)
                                    << " with " << which << " stopped";
    char line[160];
    std::snprintf(line, sizeof line, "[ measured ] %s with %s stopped: ended after %.1f ms\n", strsignal(signal), which,
                  took);
    std::cout << line << std::flush;
    ::testing::Test::RecordProperty("milliseconds_to_end", static_cast<int>(took));
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "");
}

std::string SignalName(const ::testing::TestParamInfo<int>& param) {
    return param.param == SIGINT ? "Interrupt" : "Terminate";
}

// On the shared-memory images, whose every frame waits for the server to
// say it has read the oldest once all are out.
class StoppedXServer : public ::testing::TestWithParam<int> {};

TEST_P(StoppedXServer, ASignalStillEndsTheProgramAtOnceWithZero) {
    xclient::Xvfb server;
    ASSERT_TRUE(server.Start(1024, 768)) << server.Error() << " (`make test` installs Xvfb)";
    xclient::ChildProcess velmora;
    ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                        .extra = {"DISPLAY=" + server.Name()}}))
        << velmora.Error();
    const auto window = xclient::FindWindow(server.Connection(), "Velmora", 10s);
    ASSERT_TRUE(window.has_value()) << "no window titled Velmora appeared; the program said: " << velmora.Output();
    test::AngleShown({});  // builds the table of frames: the test's time, not the program's
    ASSERT_TRUE(WaitUntil(
        [&] { return test::AngleShown(test::GrabColours(server.Connection(), *window, 640, 480)).has_value(); }, 10s))
        << "no exact frame shown";
    // The segments, removed as soon as both sides attached them, stay mapped.
    ASSERT_TRUE(Maps(velmora.Pid(), "/SYSV")) << "the program does not draw into shared memory";
    ExpectACleanEndWhileStopped(server.Pid(), GetParam(), velmora, "the X server");
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedXServer, ::testing::Values(SIGTERM, SIGINT), SignalName);

// Whether sway has the program's window, which it maps at the first commit.
bool SwayShowsTheWindow(const xclient::HeadlessSway& sway, std::string& error) {
    const std::optional<std::string> found = sway.Shell(
        "swaymsg -t get_tree | jq -r '.. | objects | select(.app_id? == \"velmora\") | .type'", error);
    return found && !found->empty();
}

// The environment a program on sway runs with under `make sanitize` too.
std::vector<std::string> ClientEnvironment(const xclient::HeadlessSway& sway) {
    std::vector<std::string> extra = sway.ClientEnvironment();
    const std::vector<std::string> more = test::WithoutLibraryLeakReports();
    extra.insert(extra.end(), more.begin(), more.end());
    return extra;
}

// On the program's own wl_shm buffers, whose frames wait for a release once
// the compositor holds them all.
class StoppedCompositor : public ::testing::TestWithParam<int> {};

TEST_P(StoppedCompositor, ASignalStillEndsTheProgramAtOnceWithZero) {
    xclient::HeadlessSway sway;
    ASSERT_TRUE(sway.Start(1280, 1024)) << sway.Error() << " (`make test` installs sway)";
    xclient::ChildProcess velmora;
    ASSERT_TRUE(velmora.Start(program, {.unset = xclient::HeadlessSway::OtherDisplays(), .extra = ClientEnvironment(sway)}))
        << velmora.Error();
    std::string error;
    ASSERT_TRUE(WaitUntil([&] { return SwayShowsTheWindow(sway, error) || velmora.WaitForExit(0ms); }, patience) &&
                !velmora.WaitForExit(0ms))
        << "sway shows no window of the program; " << error << "; the program said: " << velmora.Output();
    ASSERT_TRUE(Maps(velmora.Pid(), "memfd:velmora-frames")) << "the program does not draw into its own buffers";
    ExpectACleanEndWhileStopped(sway.Pid(), GetParam(), velmora, "the compositor");
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedCompositor, ::testing::Values(SIGTERM, SIGINT), SignalName);

// A folder of the test's own, removed with what is in it when this goes.
class Folder {
public:
    Folder() {
        std::string path = (std::filesystem::temp_directory_path() / "velmora-waypipe-XXXXXX").string();
        if (mkdtemp(path.data()) != nullptr) {
            path_ = path;
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The program on sway through waypipe, run locally: `waypipe client` beside
// the compositor, `waypipe server` running the program, a socket between
// them. When the link drops, the server's side gives the program up: on its
// client's side going, with a protocol error of its own on the display
// ("waypipe internal error"), on its own side's going, by closing the
// program's socket. Either way the program says in its one line that the
// connection broke, and libwayland's own line stays off standard error.
struct LinkDrop {
    const char* name;
    bool clientSide;
};

void PrintTo(const LinkDrop& drop, std::ostream* out) { *out << drop.name; }

class DroppedWaypipeLink : public ::testing::TestWithParam<LinkDrop> {};

TEST_P(DroppedWaypipeLink, EndsTheProgramWithItsOwnLineAndExitOne) {
    const std::optional<std::string> waypipe = xclient::FindOnPath("waypipe");
    ASSERT_TRUE(waypipe.has_value()) << "waypipe is not installed (`make test` installs it)";
    xclient::HeadlessSway sway;
    ASSERT_TRUE(sway.Start(1280, 1024)) << sway.Error() << " (`make test` installs sway)";
    const Folder folder;
    ASSERT_FALSE(folder.Path().empty()) << "cannot make a folder for the link's sockets";
    // Named after the folder, as no other test's is.
    const std::string linkName = std::filesystem::path(folder.Path()).filename().string() + "-link";
    const std::string link = folder.Path() + "/" + linkName;
    const std::string errors = folder.Path() + "/errors";

    xclient::ChildProcess client;
    ASSERT_TRUE(client.Start(*waypipe, {.arguments = {"--no-gpu", "--socket", link, "client"},
                                        .unset = xclient::HeadlessSway::OtherDisplays(),
                                        .extra = sway.ClientEnvironment()}))
        << client.Error();
    ASSERT_TRUE(WaitUntil([&] { return Listening(linkName); }, patience))
        << "waypipe client does not listen; it said: " << client.Output();
    // The program's standard error goes to a file of its own: waypipe's
    // server, whose child it is, says things of its own on the one it has.
    xclient::ChildProcess server;
    ASSERT_TRUE(server.Start(*waypipe, {.arguments = {"--no-gpu", "--socket", link, "--display",
                                                      folder.Path() + "/wayland-program", "server", "--", "/bin/sh",
                                                      "-c", "exec \"$0\" 2>\"$1\"", program, errors},
                                        .unset = xclient::HeadlessSway::OtherDisplays(),
                                        .extra = ClientEnvironment(sway)}))
        << server.Error();
    std::string error;
    ASSERT_TRUE(WaitUntil([&] { return SwayShowsTheWindow(sway, error) || server.WaitForExit(0ms); }, patience) &&
                !server.WaitForExit(0ms))
        << "sway shows no window of the program; " << error << "; waypipe said: " << server.Output()
        << "; the program said: " << ReadFile(errors);

    // Each side runs the program's connection in a process of its own (the
    // server's beside the program).
    int dropped = -1;
    for (const int child : ChildrenOf(GetParam().clientSide ? client.Pid() : server.Pid())) {
        if (ReadFile("/proc/" + std::to_string(child) + "/comm") == "waypipe\n") {
            dropped = child;
        }
    }
    ASSERT_GT(dropped, 0) << "waypipe has no process for the program's connection";
    kill(dropped, SIGKILL);
    // waypipe's server ends with its program's exit code.
    const auto status = server.WaitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "still running ten seconds after the link dropped";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(ReadFile(errors), "velmora: lost the window: the connection to the compositor broke\n");
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppedWaypipeLink,
                         ::testing::Values(LinkDrop{"OnTheCompositorsSide", true}, LinkDrop{"OnTheProgramsSide", false}),
                         [](const ::testing::TestParamInfo<LinkDrop>& param) { return param.param.name; });

}  // namespace
}  // namespace velmora
