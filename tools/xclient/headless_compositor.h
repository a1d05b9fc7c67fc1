#pragma once

// Wayland compositors for the tests, each on its headless backend with
// software rendering: weston (with or without its Xwayland), cage, sway,
// KWin and mutter. Like the rest of the helpers here, it reports failures
// as results and knows nothing of a test framework.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "xclient/x_client.h"

namespace velmora::xclient {

enum class Compositor { weston, westonWithXwayland, cage, sway, kwin, mutter };

// "weston", "cage", ...: for messages and test names.
std::string NameOf(Compositor compositor);
// The Debian package that brings it, for a message when it is missing.
std::string PackageOf(Compositor compositor);

class HeadlessCompositor {
public:
    HeadlessCompositor() = default;
    HeadlessCompositor(const HeadlessCompositor&) = delete;
    HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;
    ~HeadlessCompositor() { Stop(); }

    // One output of `width` x `height` (cage's is always 1280 x 720).
    // Compositors will not run as root, so a root caller gets them run as
    // the user "nobody", in a runtime folder of that user's. A compositor
    // that ends or hangs while starting is started afresh, up to three
    // times in all. False, with Error() saying why (each try's reason and
    // the end of weston's log), when the compositor is not installed or
    // never comes up, each try given 30 seconds. Once per object.
    bool Start(Compositor compositor, int width = 1280, int height = 1024);
    const std::string& Error() const { return error_; }
    Compositor Which() const { return which_; }

    // What a client needs to reach the compositor: XDG_RUNTIME_DIR and
    // WAYLAND_DISPLAY, and DISPLAY for weston's Xwayland; "NAME=value" each.
    std::vector<std::string> ClientEnvironment() const;
    // ":N" of weston's Xwayland; empty for every other.
    const std::string& XDisplay() const { return xDisplay_; }
    // The variables that would lead a client elsewhere.
    static std::vector<std::string> OtherDisplays();

    // Starts `program` as the user the compositor runs as (weston's
    // Xwayland lets no other user's clients in), from a copy that user can
    // reach, with `options.extra` after the compositor's
    // ClientEnvironment(). False, and `error` says why, when it cannot.
    bool StartClient(ChildProcess& child, const std::string& program, ChildOptions options,
                     std::string& error) const;
    // A connection of this process to weston's Xwayland, made as the
    // compositor's user; nullptr, and `error` says why, when there is none.
    // The caller closes it.
    Display* ConnectToXwayland(std::string& error) const;
    // The whole output as PPM through grim, which only wlroots compositors
    // (cage, sway) serve; nothing and a reason elsewhere.
    std::optional<std::string> GrabPpm(std::string& error) const;
    // The compositor's own process (for weston, the one Xwayland belongs to).
    int Pid() const { return process_ ? process_->Pid() : -1; }

    // Ends the compositor with SIGTERM and waits for it.
    void Stop();

private:
    // How one try at starting went: up, or failed in a way another try
    // would repeat (nothing was run), or failed once it ran.
    enum class Try { up, cannotRun, didNotComeUp };
    Try StartOnce(const std::string& found, int width, int height);
    bool WaitUntilReady();
    std::vector<std::string> AsTheUser(const std::string& program, const std::vector<std::string>& arguments) const;

    Compositor which_ = Compositor::weston;
    // Made anew for each try, as a ChildProcess runs one child only.
    std::optional<ChildProcess> bus_;
    std::optional<ChildProcess> process_;
    std::optional<uid_t> uid_;
    std::optional<gid_t> gid_;
    std::string runtimeDir_;
    std::string socket_;
    std::string xDisplay_;
    std::string error_;
};

}  // namespace velmora::xclient
