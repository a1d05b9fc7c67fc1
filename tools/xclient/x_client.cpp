#include "xclient/x_client.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace velmora::xclient {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Because(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

std::string NameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

std::vector<std::string> EditedEnvironment(const std::vector<std::string>& unset,
                                           const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = NameOf(variable);
        bool drop = false;
        for (const std::string& u : unset) {
            drop = drop || name == u;
        }
        for (const std::string& e : extra) {
            drop = drop || name == NameOf(e);
        }
        if (!drop) {
            result.push_back(variable);
        }
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The descriptors a child is set up with, all opened by the parent.
struct ChildEnds {
    int output;    // write end of the output pipe
    int captured;  // where the child finds it
    int failure;   // write end of the pipe that reports a failed exec
    int quiet;     // /dev/null, or -1
};

// Runs in the forked child, so only async-signal-safe calls: everything else
// was prepared before the fork.
[[noreturn]] void ExecChild(ChildEnds ends, pid_t parent, char** argv, char** envp) {
    // A child must not outlive the test or benchmark that started it, even
    // one that is killed; the check closes the race with a parent that
    // ended before the request.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(127);
    }
    // As a terminal starts it: a test run started in the background of a
    // script has SIGINT ignored, which the child would inherit, and a test
    // that sends it SIGINT would then test nothing.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGINT, &byDefault, nullptr);
    if (ends.quiet >= 0) {
        dup2(ends.quiet, STDOUT_FILENO);
        dup2(ends.quiet, STDERR_FILENO);
    }
    if (ends.failure == ends.captured) {
        // Keep it out of the way of the captured descriptor.
        ends.failure = fcntl(ends.failure, F_DUPFD_CLOEXEC, ends.captured + 1);
    }
    if (ends.output == ends.captured) {
        fcntl(ends.output, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
        dup2(ends.output, ends.captured);  // the copy is without close-on-exec
    }
    execve(argv[0], argv, envp);
    const int why = errno;
    [[maybe_unused]] const ssize_t ignored = write(ends.failure, &why, sizeof why);
    _exit(127);
}

// While one of these lives, X errors are recorded instead of ending the
// process the way Xlib's default handler does: a window can vanish between
// any two requests. Xlib's handler is one per process and takes no user
// data, hence the static; the helpers here are for one thread.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);  // errors of earlier requests are not ours
        first_ = 0;
        previous_ = XSetErrorHandler(Record);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }

    // X's words for the first error so far, if there was one.
    std::optional<std::string> Error() {
        XSync(display_, False);
        if (first_ == 0) {
            return std::nullopt;
        }
        char text[256] = {};
        XGetErrorText(display_, first_, text, sizeof text);
        return std::string(text);
    }

private:
    static int Record(Display*, XErrorEvent* event) {
        if (first_ == 0) {
            first_ = event->error_code;
        }
        return 0;
    }

    static inline int first_ = 0;
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

// Depth first, `depth` levels below `parent`: under a window manager the
// program's window is a child of the manager's frame.
std::optional<Window> FindViewable(Display* display, Window parent, const std::string& title, int depth) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            XWindowAttributes attributes;
            if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(name);
        }
        if (!found && depth > 0) {
            found = FindViewable(display, children[i], title, depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// One colour channel of a stored pixel: where it sits and how many bits it has.
struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel ChannelOf(unsigned long mask) {
    Channel channel;
    while (mask != 0 && (mask & 1ul) == 0) {
        mask >>= 1;
        ++channel.shift;
    }
    while ((mask & 1ul) != 0) {
        mask >>= 1;
        ++channel.bits;
    }
    return channel;
}

// The channel as 8 bits: its top 8 when it has more, its own bits at the top
// of the byte when it has fewer.
std::uint32_t EightBitsOf(unsigned long pixel, Channel channel) {
    if (channel.bits == 0) {
        return 0;
    }
    const unsigned long value = (pixel >> channel.shift) & ((1ul << channel.bits) - 1);
    return static_cast<std::uint32_t>(channel.bits >= 8 ? value >> (channel.bits - 8) : value << (8 - channel.bits));
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (outputFd_ >= 0) {
        close(outputFd_);
    }
}

bool ChildProcess::Start(const std::string& program, const ChildOptions& options) {
    if (pid_ > 0) {
        error_ = "this child was started already";
        return false;
    }
    std::vector<std::string> environment = EditedEnvironment(options.unset, options.extra);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv = Pointers(argvStrings);
    std::vector<char*> envp = Pointers(environment);

    int output[2];
    int failure[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        error_ = Because("pipe");
        return false;
    }
    if (pipe2(failure, O_CLOEXEC) != 0) {
        error_ = Because("pipe");
        close(output[0]);
        close(output[1]);
        return false;
    }
    const int quiet = options.quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ExecChild({output[1], options.capturedFd, failure[1], quiet}, parent, argv.data(), envp.data());
    }
    const std::string forkError = pid < 0 ? Because("fork") : "";
    close(output[1]);
    close(failure[1]);
    if (quiet >= 0) {
        close(quiet);
    }
    if (pid < 0) {
        error_ = forkError;
        close(output[0]);
        close(failure[0]);
        return false;
    }
    pid_ = pid;
    outputFd_ = output[0];
    fcntl(outputFd_, F_SETFL, O_NONBLOCK);

    // The failure pipe closes unread when the exec succeeds; otherwise it
    // brings the exec's errno.
    int why = 0;
    ssize_t got = 0;
    while ((got = read(failure[0], &why, sizeof why)) < 0 && errno == EINTR) {
    }
    close(failure[0]);
    if (got > 0) {
        error_ = "cannot run " + program + ": " + std::strerror(why);
        WaitForExit(5s);
        return false;
    }
    return true;
}

bool ChildProcess::Reaped() {
    if (!status_ && pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
    }
    return status_.has_value();
}

void ChildProcess::ReadOutput(std::chrono::milliseconds wait) {
    if (outputFd_ < 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    pollfd ready{outputFd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(outputFd_, buffer, sizeof buffer);
        if (got > 0) {
            output_.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            if (got == 0) {  // every writer has closed it
                close(outputFd_);
                outputFd_ = -1;
            }
            return;
        }
    }
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0 && !Reaped()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            break;
        }
        // While the child holds its end of the pipe, output or the close at
        // its exit wakes us: a benchmark's measuring child runs without this
        // process waking every few milliseconds beside it. Without the pipe
        // only polling is left.
        ReadOutput(outputFd_ >= 0 ? std::min(left, 100ms) : std::min(left, 5ms));
    }
    ReadOutput(0ms);
    return status_;
}

bool ChildProcess::WaitForLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find('\n') == std::string::npos && outputFd_ >= 0 && Clock::now() < deadline) {
        ReadOutput(20ms);
    }
    return output_.find('\n') != std::string::npos;
}

void ChildProcess::Signal(int signal) const {
    if (pid_ > 0 && !status_) {
        kill(pid_, signal);
    }
}

const std::string& ChildProcess::Output() {
    ReadOutput(0ms);
    return output_;
}

std::string DescribeStatus(int status) {
    std::ostringstream out;
    if (WIFEXITED(status)) {
        out << "exited with code " << WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out << "was killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
    } else {
        out << "ended with status " << status;
    }
    return out.str();
}

std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool Xvfb::Start(int width, int height, const std::vector<std::string>& options) {
    return Start(width, height, 24, options);
}

bool Xvfb::Start(int width, int height, int depth, const std::vector<std::string>& options) {
    const std::optional<std::string> program = FindOnPath("Xvfb");
    if (!program) {
        error_ = "Xvfb is not installed (it is not on PATH)";
        return false;
    }
    // Xvfb picks a display number nobody uses itself, and writes it on
    // descriptor 3 once it accepts connections.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::vector<std::string> arguments = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (!process_.Start(*program, {.arguments = arguments,
                                   .capturedFd = 3,
                                   .quiet = true})) {
        error_ = process_.Error();
        return false;
    }
    if (!process_.WaitForLine(20s)) {
        // A closed pipe means the server is on its way out; give it a moment
        // to say how it ended.
        const std::optional<int> status = process_.WaitForExit(1s);
        error_ = status ? "Xvfb " + DescribeStatus(*status) + " without giving a display number"
                        : std::string("Xvfb gave no display number within 20 seconds");
        Kill();
        return false;
    }
    const std::string& number = process_.Output();
    name_.assign(1, ':').append(number, 0, number.find('\n'));
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) {
        error_ = "cannot connect to the Xvfb on " + name_;
        Kill();
        return false;
    }
    return true;
}

void Xvfb::CloseConnection() {
    // Ours goes first: Xlib ends a process whose server vanishes under a
    // connection.
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

void Xvfb::Stop() {
    CloseConnection();
    process_.Signal(SIGTERM);
    process_.WaitForExit(5s);  // a server that hangs is killed with its ChildProcess
}

void Xvfb::Kill() {
    CloseConnection();
    process_.Signal(SIGKILL);
    process_.WaitForExit(5s);
}

std::optional<Window> FindWindow(Display* display, const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        std::optional<Window> found;
        {
            // A window that vanishes mid-search fails its own requests only.
            ErrorTrap trap(display);
            found = FindViewable(display, DefaultRootWindow(display), title, 3);
        }
        if (found || Clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<XWindowAttributes> WindowAttributes(Display* display, Window window, std::string& error) {
    ErrorTrap trap(display);
    XWindowAttributes attributes;
    const Status got = XGetWindowAttributes(display, window, &attributes);
    if (const std::optional<std::string> failed = trap.Error(); failed || got == 0) {
        error = "cannot read the window's attributes: " + failed.value_or("no reply");
        return std::nullopt;
    }
    return attributes;
}

std::optional<ColourPrecision> WindowPrecision(Display* display, Window window, std::string& error) {
    const std::optional<XWindowAttributes> attributes = WindowAttributes(display, window, error);
    if (!attributes) {
        return std::nullopt;
    }
    const Visual& visual = *attributes->visual;
    return ColourPrecision{std::min(ChannelOf(visual.red_mask).bits, 8), std::min(ChannelOf(visual.green_mask).bits, 8),
                           std::min(ChannelOf(visual.blue_mask).bits, 8)};
}

std::optional<std::vector<std::uint32_t>> GrabColours(Display* display, Window window, int width, int height,
                                                      std::string& error) {
    return GrabColours(display, window, 0, 0, width, height, error);
}

std::optional<std::vector<std::uint32_t>> GrabColours(Display* display, Window window, int left, int top, int width,
                                                      int height, std::string& error) {
    ErrorTrap trap(display);
    XImage* image = XGetImage(display, window, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (const std::optional<std::string> failed = trap.Error(); failed || image == nullptr) {
        if (image != nullptr) {
            XDestroyImage(image);
        }
        error = "cannot grab the window: " + failed.value_or("no image");
        return std::nullopt;
    }
    const Channel red = ChannelOf(image->red_mask);
    const Channel green = ChannelOf(image->green_mask);
    const Channel blue = ChannelOf(image->blue_mask);
    std::vector<std::uint32_t> colours;
    colours.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            colours.push_back(EightBitsOf(pixel, red) | (EightBitsOf(pixel, green) << 8) |
                              (EightBitsOf(pixel, blue) << 16));
        }
    }
    XDestroyImage(image);
    return colours;
}

std::vector<long> CardinalProperty(Display* display, Window window, const char* name, long longest) {
    const Atom property = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, property, 0, longest, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            const long* longs = reinterpret_cast<const long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

std::optional<std::string> SendDeleteRequest(Display* display, Window window) {
    ErrorTrap trap(display);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    if (const std::optional<std::string> failed = trap.Error()) {
        return "cannot send the delete request: " + *failed;
    }
    return std::nullopt;
}

}  // namespace velmora::xclient
