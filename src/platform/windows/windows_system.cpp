/*
 * Ties the GDI present and the window's frame change to the hooks the SDL backend calls.
 */
#include "platform/windows/windows_system.h"

#include "platform/windows/gdi_present.h"
#include "platform/windows/windows_window.h"

namespace velmora::windows {

namespace {

class WindowsSystem final : public sdl::WindowSystem {
public:
    WindowsSystem() : WindowSystem("windows") {}

    std::vector<sdl::OpenPresent> Presents() override { return {OpenGdiPresent}; }
    // Rewrites the native window's style, so the window must exist and still be hidden.
    void SetUp(SDL_Window* window) override { RequestDialogFrame(window); }
};

}  // namespace

std::unique_ptr<sdl::WindowSystem> MakeWindowSystem() { return std::make_unique<WindowsSystem>(); }

}  // namespace velmora::windows
