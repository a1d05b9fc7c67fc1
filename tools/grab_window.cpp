// Waits for a window with a given title on $DISPLAY, grabs what it shows as a
// PNG and, with --close, asks it to close the way a close box does. Made for
// scripts/screenshot.sh, which runs the program in its own virtual X server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/png.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* tool = "velmora_grab_window";

// The window can vanish between finding and grabbing it; that must come back
// as a failed request, not end this process the way Xlib's default does.
int lastXError = 0;
int RecordXError(Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

// Searches the whole tree: under a window manager the program's window is a
// child of the manager's frame, not of the root.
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

int ShiftOf(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1ul) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The window's pixels in the program's own format, or nothing if the grab
// failed.
std::optional<std::vector<std::uint32_t>> Grab(Display* display, Window window, int width, int height) {
    lastXError = 0;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    XSync(display, False);
    if (image == nullptr || lastXError != 0) {
        if (image != nullptr) {
            XDestroyImage(image);
        }
        return std::nullopt;
    }
    const int redShift = ShiftOf(image->red_mask);
    const int greenShift = ShiftOf(image->green_mask);
    const int blueShift = ShiftOf(image->blue_mask);
    const velmora::PixelFormat format{};
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            pixels.push_back(format.Encode(velmora::Colour(static_cast<std::uint8_t>(pixel >> redShift),
                                                           static_cast<std::uint8_t>(pixel >> greenShift),
                                                           static_cast<std::uint8_t>(pixel >> blueShift))));
        }
    }
    XDestroyImage(image);
    return pixels;
}

bool AllOneColour(const std::vector<std::uint32_t>& pixels) {
    for (std::uint32_t pixel : pixels) {
        if (pixel != pixels.front()) {
            return false;
        }
    }
    return true;
}

void SendDeleteRequest(Display* display, Window window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XSync(display, False);
}

int Fail(Display* display, const std::string& why) {
    std::cerr << tool << ": " << why << '\n';
    if (display != nullptr) {
        XCloseDisplay(display);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool close = false;
    if (!args.empty() && args.front() == "--close") {
        close = true;
        args.erase(args.begin());
    }
    if (args.size() != 2) {
        std::cerr << "usage: " << tool << " [--close] TITLE OUTPUT.png\n";
        return 2;
    }
    const std::string& title = args[0];
    const std::string& output = args[1];

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return Fail(nullptr, std::string("cannot open the display ") + (name != nullptr ? name : "(DISPLAY is not set)"));
    }
    XSetErrorHandler(RecordXError);

    std::optional<Window> window;
    for (const auto deadline = Clock::now() + 10s; !window && Clock::now() < deadline;) {
        window = FindViewable(display, DefaultRootWindow(display), title, 3);
        if (!window) {
            std::this_thread::sleep_for(20ms);
        }
    }
    if (!window) {
        return Fail(display, "no window titled \"" + title + "\" appeared within 10 seconds");
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, *window, &attributes) == 0) {
        return Fail(display, "the window went away before it could be grabbed");
    }

    // A freshly mapped window is blank until the program's first frame lands
    // in it; a picture of one colour is not worth keeping.
    std::optional<std::vector<std::uint32_t>> pixels;
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
        pixels = Grab(display, *window, attributes.width, attributes.height);
        if (!pixels) {
            return Fail(display, "the window could not be grabbed (did it close?)");
        }
        if (!AllOneColour(*pixels)) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (AllOneColour(*pixels)) {
        return Fail(display, "the window showed nothing but one colour for 5 seconds");
    }

    const velmora::Picture picture(pixels->data(), attributes.width, attributes.height, attributes.width,
                                   velmora::PixelFormat{});
    if (auto error = velmora::WritePng(output, picture)) {
        return Fail(display, *error);
    }
    if (close) {
        SendDeleteRequest(display, *window);
    }
    XCloseDisplay(display);
    return 0;
}
