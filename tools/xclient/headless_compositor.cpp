#include "xclient/headless_compositor.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora::xclient {

namespace {

using namespace std::chrono_literals;

constexpr const char* socketName = "wayland-1";

// How long one try at starting a compositor is given. Two cores shared
// with a full test run slow a start down many times over.
constexpr auto startLimit = 30s;
constexpr int startTries = 3;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first wayland-N socket in the folder, as cage names its own.
std::string FindSocket(const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos && entry.is_socket(ignored)) {
            return name;
        }
    }
    return "";
}

// ":N" from weston's "xserver listening on display :N", once it has said so.
std::string XwaylandDisplay(const std::string& log) {
    const std::string said = "xserver listening on display ";
    const std::size_t at = log.find(said);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + said.size();
    const std::size_t end = log.find_first_of(" \n", start);
    return end == std::string::npos ? "" : log.substr(start, end - start);
}

// Whether something listens on the socket at `path`. A compositor binds
// its socket, and so makes the file, a moment before it listens on it; a
// client that connects in between is refused.
bool Listening(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

// The end of a log, for a message.
std::string Tail(std::string log) {
    while (!log.empty() && log.back() == '\n') {
        log.pop_back();
    }
    constexpr std::size_t tail = 600;
    return log.size() > tail ? log.substr(log.size() - tail) : log;
}

// weston's Xwayland takes the lowest display number that has neither a
// lock file nor an abstract socket, then binds that number's socket file,
// and weston 10 crashes (SIGSEGV) when that bind fails. It fails where a
// killed X server left its socket file and weston's user may not replace
// it: an Xvfb started with -displayfd takes no lock file, and the window
// tests kill theirs on purpose, so while the file lasts every weston with
// Xwayland started as "nobody" crashes. Holding the abstract socket of
// each number whose socket file is there makes weston pass that number by;
// a server that still runs holds its own, and the bind here fails.
class StaleXDisplaysHeld {
public:
    StaleXDisplaysHeld() {
        const std::string folder = "/tmp/.X11-unix";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 2 || name[0] != 'X' ||
                name.find_first_not_of("0123456789", 1) != std::string::npos) {
                continue;
            }
            const std::string abstract = folder + "/" + name;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (abstract.size() + 1 > sizeof address.sun_path) {
                continue;
            }
            abstract.copy(address.sun_path + 1, abstract.size());  // sun_path[0] stays 0: abstract
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                continue;
            }
            const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
                held_.push_back(fd);
            } else {
                close(fd);
            }
        }
    }
    StaleXDisplaysHeld(const StaleXDisplaysHeld&) = delete;
    StaleXDisplaysHeld& operator=(const StaleXDisplaysHeld&) = delete;
    ~StaleXDisplaysHeld() {
        for (const int fd : held_) {
            close(fd);
        }
    }

private:
    std::vector<int> held_;
};

}  // namespace

std::string NameOf(Compositor compositor) {
    switch (compositor) {
        case Compositor::weston: return "weston";
        case Compositor::westonWithXwayland: return "westonWithXwayland";
        case Compositor::cage: return "cage";
        case Compositor::sway: return "sway";
        case Compositor::kwin: return "kwin";
        case Compositor::mutter: return "mutter";
    }
    return "?";
}

std::string PackageOf(Compositor compositor) {
    switch (compositor) {
        case Compositor::weston: return "weston";
        case Compositor::westonWithXwayland: return "weston and xwayland";
        case Compositor::cage: return "cage";
        case Compositor::sway: return "sway";
        case Compositor::kwin: return "kwin-wayland";
        case Compositor::mutter: return "mutter";
    }
    return "?";
}

std::vector<std::string> HeadlessCompositor::OtherDisplays() {
    return {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "SDL_VIDEODRIVER", "XDG_SESSION_TYPE",
            "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"};
}

// The command that runs `program` as the compositor's user: itself, or
// through setpriv as "nobody" when this process is root.
std::vector<std::string> HeadlessCompositor::AsTheUser(const std::string& program,
                                                       const std::vector<std::string>& arguments) const {
    std::vector<std::string> command;
    if (uid_) {
        command = {FindOnPath("setpriv").value_or("/usr/bin/setpriv"), "--reuid=" + std::to_string(*uid_),
                   "--regid=" + std::to_string(*gid_), "--clear-groups", program};
    } else {
        command = {program};
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool HeadlessCompositor::Start(Compositor compositor, int width, int height) {
    which_ = compositor;
    const char* executable = compositor == Compositor::kwin     ? "kwin_wayland"
                             : compositor == Compositor::mutter ? "mutter"
                             : compositor == Compositor::cage   ? "cage"
                             : compositor == Compositor::sway   ? "sway"
                                                                : "weston";
    const std::optional<std::string> found = FindOnPath(executable);
    if (!found) {
        error_ = std::string(executable) + " is not installed (it is not on PATH)";
        return false;
    }
    if (compositor == Compositor::westonWithXwayland && !FindOnPath("Xwayland")) {
        error_ = "Xwayland is not installed (it is not on PATH)";
        return false;
    }
    if (geteuid() == 0) {
        const passwd* user = getpwnam("nobody");
        if (user == nullptr || !FindOnPath("setpriv")) {
            error_ = "running as root, and there is no user \"nobody\" or no setpriv to run " + std::string(executable) +
                     " as another user";
            return false;
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
    }
    // A compositor started while many programs start at once may crash or
    // hang on its way up; that is no fault of what the tests look at, so
    // it gets a fresh start, with every try's reason kept for the message.
    std::string reasons;
    for (int attempt = 1; attempt <= startTries; ++attempt) {
        const Try outcome = StartOnce(*found, width, height);
        if (outcome == Try::up) {
            return true;
        }
        if (outcome == Try::cannotRun) {
            return false;
        }
        reasons += (attempt > 1 ? "; try " : "try ") + std::to_string(attempt) + ": " + error_;
        Stop();
    }
    error_ = NameOf(compositor) + " never came up in " + std::to_string(startTries) + " tries (" + reasons + ")";
    return false;
}

HeadlessCompositor::Try HeadlessCompositor::StartOnce(const std::string& found, int width, int height) {
    const Compositor compositor = which_;
    socket_.clear();
    xDisplay_.clear();
    process_.emplace();
    bus_.emplace();
    std::string folder = (std::filesystem::temp_directory_path() / "velmora-compositor-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        error_ = "cannot make a runtime folder for the compositor";
        return Try::cannotRun;
    }
    runtimeDir_ = folder;
    std::string program = found;
    std::vector<std::string> arguments;
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtimeDir_, "HOME=" + runtimeDir_};
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    switch (compositor) {
        case Compositor::weston:
        case Compositor::westonWithXwayland:
            // No idle time: the desktop shell would lock the screen over
            // the window in a long run.
            arguments = {"--backend=headless-backend.so", "--socket=" + std::string(socketName),
                         "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                         "--idle-time=0", "--no-config", "--log=" + runtimeDir_ + "/weston.log"};
            if (compositor == Compositor::westonWithXwayland) {
                arguments.push_back("--xwayland");
            }
            break;
        case Compositor::cage:
            // cage shows what its one command opens, and ends with it; a
            // command that opens nothing keeps it up for other clients. cage
            // leaves its command running when it ends, so the command goes
            // with it.
            arguments = {"--", FindOnPath("setpriv").value_or("/usr/bin/setpriv"), "--pdeathsig", "TERM",
                         FindOnPath("sleep").value_or("/bin/sleep"), "infinity"};
            environment.insert(environment.end(), {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                                   "WLR_LIBINPUT_NO_DEVICES=1"});
            break;
        case Compositor::sway: {
            const std::string config = runtimeDir_ + "/config";
            std::ofstream(config) << "output HEADLESS-1 resolution " << size << "\nxwayland disable\n";
            arguments = {"-c", config};
            environment.insert(environment.end(), {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                                   "WLR_LIBINPUT_NO_DEVICES=1"});
            break;
        }
        case Compositor::kwin: {
            // kwin_wayland carries a file capability, which an unprivileged
            // user cannot take on here; a copy has none. Its own platform
            // plugin wants the program's own name.
            const std::string bin = runtimeDir_ + "/bin";
            std::error_code error;
            std::filesystem::create_directory(bin, error);
            program = bin + "/kwin_wayland";
            std::filesystem::copy_file(found, program, error);
            if (error) {
                error_ = "cannot copy kwin_wayland: " + error.message();
                return Try::cannotRun;
            }
            chmod(bin.c_str(), 0755);
            chmod(program.c_str(), 0755);
            arguments = {"--virtual", "--width", std::to_string(width), "--height", std::to_string(height),
                         "--socket", socketName, "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"};
            environment.push_back("KWIN_COMPOSE=Q");  // QPainter: no GL needed
            break;
        }
        case Compositor::mutter:
            arguments = {"--headless", "--wayland", "--no-x11", "--wayland-display=" + std::string(socketName),
                         "--virtual-monitor", size};
            break;
    }
    if (uid_ && (chown(runtimeDir_.c_str(), *uid_, *gid_) != 0 || chmod(runtimeDir_.c_str(), 0700) != 0 ||
                 (std::filesystem::exists(runtimeDir_ + "/config") &&
                  chown((runtimeDir_ + "/config").c_str(), *uid_, *gid_) != 0))) {
        error_ = "cannot hand the runtime folder to the user the compositor runs as";
        return Try::cannotRun;
    }
    if (compositor == Compositor::mutter || compositor == Compositor::kwin) {
        // A session bus of their own: mutter will not start without one.
        const std::optional<std::string> daemon = FindOnPath("dbus-daemon");
        if (!daemon) {
            error_ = "dbus-daemon is not installed (it is not on PATH)";
            return Try::cannotRun;
        }
        const std::string address = "unix:path=" + runtimeDir_ + "/bus";
        std::vector<std::string> command =
            AsTheUser(*daemon, {"--session", "--nofork", "--nopidfile", "--address=" + address});
        const std::string first = command.front();
        command.erase(command.begin());
        if (!bus_->Start(first, {.arguments = command, .unset = OtherDisplays(), .extra = environment,
                                 .capturedFd = 3, .quiet = true})) {
            error_ = bus_->Error();
            return Try::cannotRun;
        }
        const auto deadline = std::chrono::steady_clock::now() + startLimit;
        while (!std::filesystem::exists(runtimeDir_ + "/bus")) {
            if (const std::optional<int> status = bus_->WaitForExit(0ms)) {
                error_ = "its session bus " + DescribeStatus(*status) + " while starting";
                return Try::didNotComeUp;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                error_ = "its session bus did not come up within " + std::to_string(startLimit.count()) + " seconds";
                return Try::didNotComeUp;
            }
            std::this_thread::sleep_for(20ms);
        }
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    }
    std::vector<std::string> command = AsTheUser(program, arguments);
    const std::string first = command.front();
    command.erase(command.begin());
    // Held until weston has its display number, and let go then.
    std::optional<StaleXDisplaysHeld> held;
    if (compositor == Compositor::westonWithXwayland) {
        held.emplace();
    }
    // Only what the compositor needs: a desktop session's variables would
    // lead it elsewhere. Its output is not read: cage writes a line a frame.
    if (!process_->Start(first, {.arguments = command, .unset = OtherDisplays(), .extra = environment,
                                 .capturedFd = 3, .quiet = true})) {
        error_ = process_->Error();
        return Try::cannotRun;
    }
    return WaitUntilReady() ? Try::up : Try::didNotComeUp;
}

bool HeadlessCompositor::WaitUntilReady() {
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    const auto withTheLog = [this](std::string said) {
        const std::string log = ReadFile(runtimeDir_ + "/weston.log");
        return log.empty() ? said : said + "; the end of its log: " + Tail(log);
    };
    while (std::chrono::steady_clock::now() < deadline) {
        if (const std::optional<int> status = process_->WaitForExit(0ms)) {
            error_ = withTheLog(NameOf(which_) + " " + DescribeStatus(*status) + " while starting");
            return false;
        }
        socket_ = which_ == Compositor::cage ? FindSocket(runtimeDir_)
                                             : (std::filesystem::exists(runtimeDir_ + "/" + socketName) ? socketName : "");
        if (!socket_.empty() && !Listening(runtimeDir_ + "/" + socket_)) {
            socket_.clear();
        }
        if (which_ == Compositor::westonWithXwayland) {
            xDisplay_ = XwaylandDisplay(ReadFile(runtimeDir_ + "/weston.log"));
        }
        if (!socket_.empty() && (which_ != Compositor::westonWithXwayland || !xDisplay_.empty())) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    error_ = withTheLog(NameOf(which_) + " did not come up within " + std::to_string(startLimit.count()) + " seconds");
    return false;
}

std::vector<std::string> HeadlessCompositor::ClientEnvironment() const {
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtimeDir_, "WAYLAND_DISPLAY=" + socket_};
    if (!xDisplay_.empty()) {
        environment.push_back("DISPLAY=" + xDisplay_);
    }
    return environment;
}

bool HeadlessCompositor::StartClient(ChildProcess& child, const std::string& program, ChildOptions options,
                                     std::string& error) const {
    std::vector<std::string> extra = ClientEnvironment();
    extra.insert(extra.end(), options.extra.begin(), options.extra.end());
    options.extra = extra;
    std::string runnable = program;
    if (uid_) {
        // The build may lie where that user cannot reach (a checkout in
        // root's home); a copy in the runtime folder it owns is in reach.
        const std::string bin = runtimeDir_ + "/bin";
        runnable = bin + "/" + std::filesystem::path(program).filename().string();
        std::error_code failed;
        std::filesystem::create_directory(bin, failed);
        chmod(bin.c_str(), 0755);
        std::filesystem::copy_file(program, runnable, std::filesystem::copy_options::overwrite_existing, failed);
        if (failed || chmod(runnable.c_str(), 0755) != 0) {
            error = "cannot copy " + program + " where the compositor's user can run it";
            return false;
        }
    }
    std::vector<std::string> command = AsTheUser(runnable, options.arguments);
    const std::string first = command.front();
    command.erase(command.begin());
    options.arguments = command;
    if (!child.Start(first, options)) {
        error = child.Error();
        return false;
    }
    return true;
}

Display* HeadlessCompositor::ConnectToXwayland(std::string& error) const {
    if (xDisplay_.empty()) {
        error = NameOf(which_) + " runs no Xwayland";
        return nullptr;
    }
    // Xwayland lets in only the clients of the user it runs as, which it
    // tells by the connecting process's effective ids.
    const bool swap = uid_.has_value();
    if (swap && (setegid(*gid_) != 0 || seteuid(*uid_) != 0)) {
        error = "cannot take on the compositor's user";
        if (setegid(0) != 0) {
            error += ", nor take back the root group";
        }
        return nullptr;
    }
    Display* display = XOpenDisplay(xDisplay_.c_str());
    if (swap && (seteuid(0) != 0 || setegid(0) != 0)) {
        error = "cannot take back the root user";
        if (display != nullptr) {
            XCloseDisplay(display);
        }
        return nullptr;
    }
    if (display == nullptr) {
        error = "cannot connect to weston's Xwayland on " + xDisplay_ + "; the end of weston's log: " +
                Tail(ReadFile(runtimeDir_ + "/weston.log"));
    }
    return display;
}

std::optional<std::string> HeadlessCompositor::GrabPpm(std::string& error) const {
    if (which_ != Compositor::cage && which_ != Compositor::sway) {
        error = NameOf(which_) + " lets no other program read its output";
        return std::nullopt;
    }
    const std::optional<std::string> grim = FindOnPath("grim");
    if (!grim) {
        error = "grim is not installed (it is not on PATH)";
        return std::nullopt;
    }
    ChildProcess child;
    if (!child.Start(*grim, {.arguments = {"-t", "ppm", "-"}, .unset = OtherDisplays(), .extra = ClientEnvironment(),
                             .capturedFd = STDOUT_FILENO})) {
        error = child.Error();
        return std::nullopt;
    }
    const std::optional<int> status = child.WaitForExit(20s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        error = "grim " + (status ? DescribeStatus(*status) : std::string("did not finish"));
        return std::nullopt;
    }
    return child.Output();
}

void HeadlessCompositor::Stop() {
    // One that hangs is killed with its ChildProcess.
    for (std::optional<ChildProcess>* child : {&process_, &bus_}) {
        if (*child) {
            (*child)->Signal(SIGTERM);
            (*child)->WaitForExit(5s);
        }
    }
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
        runtimeDir_.clear();
    }
}

}  // namespace velmora::xclient
