// Waits for a window with a given title on $DISPLAY, grabs what it shows as a
// PNG and, with --close, asks it to close the way a close box does. Made for
// scripts/screenshot.sh, which runs the program in its own virtual X server.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/png.h"
#include "xclient/x_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* tool = "velmora_grab_window";

bool AllOneColour(const std::vector<std::uint32_t>& colours) {
    for (std::uint32_t colour : colours) {
        if (colour != colours.front()) {
            return false;
        }
    }
    return true;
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

    const std::optional<Window> window = velmora::xclient::FindWindow(display, title, 10s);
    if (!window) {
        return Fail(display, "no window titled \"" + title + "\" appeared within 10 seconds");
    }
    std::string error;
    const std::optional<XWindowAttributes> attributes = velmora::xclient::WindowAttributes(display, *window, error);
    if (!attributes) {
        return Fail(display, "the window went away before it could be grabbed (" + error + ")");
    }

    // A freshly mapped window is blank until the program's first frame lands
    // in it; a picture of one colour is not worth keeping.
    std::optional<std::vector<std::uint32_t>> colours;
    for (const auto deadline = Clock::now() + 5s;; std::this_thread::sleep_for(20ms)) {
        colours = velmora::xclient::GrabColours(display, *window, attributes->width, attributes->height, error);
        if (!colours) {
            return Fail(display, error + " (did it close?)");
        }
        if (!AllOneColour(*colours)) {
            break;
        }
        if (Clock::now() >= deadline) {
            return Fail(display, "the window showed nothing but one colour for 5 seconds");
        }
    }

    // The grab gives colour values; the PNG writer takes pixels in the
    // program's own format.
    const velmora::PixelFormat format{};
    std::vector<std::uint32_t> pixels;
    pixels.reserve(colours->size());
    for (std::uint32_t colour : *colours) {
        pixels.push_back(format.Encode(colour));
    }
    const velmora::Picture picture(pixels.data(), attributes->width, attributes->height, attributes->width, format);
    if (auto writeError = velmora::WritePng(output, picture)) {
        return Fail(display, *writeError);
    }
    if (close) {
        if (const auto sendError = velmora::xclient::SendDeleteRequest(display, *window)) {
            return Fail(display, *sendError);
        }
    }
    XCloseDisplay(display);
    return 0;
}
