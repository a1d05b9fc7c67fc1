/*
 * Runs one private sway out of a temporary runtime folder and sends command-line helpers to it.
 * Start writes the configuration, launches sway and polls until it answers; on the way it fills
 * runtimeDir_ and socket_, from which Run builds the environment of every helper. Message, Shell
 * and GrabPpm only shape arguments for Run, so they need a Start that succeeded, though the
 * polling itself already uses Message once a socket is found. Failures of the start go to error_,
 * those of a helper to the caller's string. Stop ends sway first and deletes the folder after.
 */
#include "xclient/headless_sway.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace velmora::xclient {

namespace {

using namespace std::chrono_literals;

// Bounds each helper run, whether swaymsg, grim or a shell script; one still running then is
// killed when Run's ChildProcess goes out of scope.
constexpr auto commandLimit = 20s;
// Two cores shared with a whole test run slow sway's start many times over.
constexpr auto startLimit = 30s;

// The IPC socket sway makes in its runtime folder, once it listens.
std::string FindIpcSocket(const std::string& folder) {
    std::error_code ignored;
    // With the error code, a folder that cannot be opened gives an empty loop and so the empty
    // string, which the caller takes as "not yet".
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("sway-ipc.", 0) == 0 && entry.is_socket(ignored)) {
            return entry.path().string();
        }
    }
    return "";
}

// The command that runs `program` as "nobody" when we are root; sway will
// not run as root.
std::optional<std::vector<std::string>> AsAnOrdinaryUser(const std::string& program, std::string& error,
                                                         const passwd*& user) {
    user = nullptr;
    if (geteuid() != 0) {
        return std::vector<std::string>{program};
    }
    // The entry lives in static storage that a later getpwnam may overwrite, so it is used within
    // Start and not kept.
    user = getpwnam("nobody");
    const std::optional<std::string> setpriv = FindOnPath("setpriv");
    if (user == nullptr || !setpriv) {
        error = "running as root, and there is no user \"nobody\" or no setpriv to run sway as another user";
        return std::nullopt;
    }
    // setpriv replaces itself with the program, so the process id stays the same and Stop's
    // SIGTERM reaches sway itself.
    return std::vector<std::string>{*setpriv, "--reuid=" + std::to_string(user->pw_uid),
                                    "--regid=" + std::to_string(user->pw_gid), "--clear-groups", program};
}

}  // namespace

bool HeadlessSway::Start(int width, int height) {
    const std::optional<std::string> sway = FindOnPath("sway");
    if (!sway) {
        error_ = "sway is not installed (it is not on PATH)";
        return false;
    }
    const passwd* user = nullptr;
    std::optional<std::vector<std::string>> command = AsAnOrdinaryUser(*sway, error_, user);
    if (!command) {
        return false;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "velmora-sway-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable buffer, and makes the folder with mode
    // 0700.
    if (mkdtemp(folder.data()) == nullptr) {
        error_ = "cannot make a runtime folder for sway";
        return false;
    }
    // Set as soon as the folder exists, so that Stop removes it even when a later step fails.
    runtimeDir_ = folder;
    const std::string config = runtimeDir_ + "/config";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // sway reads it. For 1280 and 1024 the first line ends in "resolution 1280x1024".
    std::ofstream(config) << "output HEADLESS-1 resolution " << width << "x" << height << "\n"
                          << "xwayland disable\n";
    // Sway creates its sockets in this folder, which it could not do as "nobody" while root owned
    // it.
    if (user != nullptr && (chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0 || chmod(folder.c_str(), 0700) != 0)) {
        error_ = "cannot hand the runtime folder to the user sway runs as";
        return false;
    }
    // Appended last, these reach sway and not setpriv: as root the list is setpriv, its three
    // options, sway, -c, config. The front is then split off as the program to execute.
    command->insert(command->end(), {"-c", config});
    const std::string program = command->front();
    command->erase(command->begin());
    // Only what sway needs: a clean environment keeps a desktop session's
    // variables from leading it elsewhere.
    if (!process_.Start(program, {.arguments = *command,
                                  .unset = OtherDisplays(),
                                  .extra = {"XDG_RUNTIME_DIR=" + runtimeDir_, "HOME=" + runtimeDir_,
                                            "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                            "WLR_LIBINPUT_NO_DEVICES=1"},
                                  .quiet = true})) {
        error_ = process_.Error();
        return false;
    }
    return WaitUntilReady(width);
}

bool HeadlessSway::WaitUntilReady(int width) {
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    std::string why;
    while (std::chrono::steady_clock::now() < deadline) {
        // A zero wait only polls, so a sway that has died is reported at once with its status, not
        // after the whole limit.
        if (const std::optional<int> status = process_.WaitForExit(0ms)) {
            error_ = "sway " + DescribeStatus(*status) + " while starting";
            return false;
        }
        // Must be stored before Message is called, because Run passes it on as SWAYSOCK.
        socket_ = FindIpcSocket(runtimeDir_);
        if (!socket_.empty()) {
            const std::optional<std::string> outputs = Message({"-t", "get_outputs", "-r"}, why);
            // The output has its mode once the configuration is read.
            if (outputs && outputs->find("\"width\": " + std::to_string(width)) != std::string::npos &&
                std::filesystem::exists(runtimeDir_ + "/wayland-1")) {
                return true;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    // The reason added here is that of the last swaymsg that failed, if one did.
    error_ = "sway did not come up within " + std::to_string(startLimit.count()) + " seconds" +
             (why.empty() ? "" : ": " + why);
    return false;
}

std::vector<std::string> HeadlessSway::ClientEnvironment() const {
    // The socket name is fixed; WaitUntilReady reports success only once a file of that name
    // exists in the folder.
    return {"XDG_RUNTIME_DIR=" + runtimeDir_, "WAYLAND_DISPLAY=wayland-1"};
}

std::vector<std::string> HeadlessSway::OtherDisplays() {
    return {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "SDL_VIDEODRIVER", "XDG_SESSION_TYPE"};
}

std::optional<std::string> HeadlessSway::Run(const std::string& program, const std::vector<std::string>& arguments,
                                             std::string& error) const {
    // A path from the root, such as the shell's, is taken as it is; a bare name is searched for.
    // The name must not be empty.
    const std::optional<std::string> path = program.front() == '/' ? program : FindOnPath(program);
    if (!path) {
        error = program + " is not installed (it is not on PATH)";
        return std::nullopt;
    }
    std::vector<std::string> extra = ClientEnvironment();
    extra.push_back("SWAYSOCK=" + socket_);
    ChildProcess child;
    // Inherited display variables are dropped and the ones in extra appended, so SWAYSOCK, though
    // listed in OtherDisplays, arrives with this sway's value.
    if (!child.Start(*path, {.arguments = arguments, .unset = OtherDisplays(), .extra = extra,
                             .capturedFd = STDOUT_FILENO})) {
        error = child.Error();
        return std::nullopt;
    }
    const std::optional<int> status = child.WaitForExit(commandLimit);
    // No status means the time ran out; a signal or a nonzero exit code counts as failure too, and
    // the output so far joins the message.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        error = program + ' ';
        error.append(status ? DescribeStatus(*status) : std::string("did not finish")).append(": ").append(child.Output());
        return std::nullopt;
    }
    return child.Output();
}

std::optional<std::string> HeadlessSway::Message(const std::vector<std::string>& arguments,
                                                 std::string& error) const {
    return Run("swaymsg", arguments, error);
}

std::optional<std::string> HeadlessSway::Shell(const std::string& script, std::string& error) const {
    return Run("/bin/sh", {"-c", script}, error);
}

std::optional<std::string> HeadlessSway::GrabPpm(int x, int y, int width, int height, std::string& error) const {
    // For x 10, y 20, width 300 and height 200 this gives "10,20 300x200"; the final "-" below
    // sends the image to standard output, where Run collects it.
    const std::string region = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                               std::to_string(height);
    return Run("grim", {"-t", "ppm", "-g", region, "-"}, error);
}

void HeadlessSway::Stop() {
    process_.Signal(SIGTERM);
    process_.WaitForExit(5s);  // one that hangs is killed with its ChildProcess
    // Removed only after the wait, when sway has normally let go of its sockets. Clearing the name
    // makes a second call harmless, as when the destructor follows an explicit Stop.
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
        runtimeDir_.clear();
    }
}

}  // namespace velmora::xclient
