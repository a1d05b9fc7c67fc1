// The Windows window's frame: a close box and no other.
#include "platform/windows/windows_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

namespace velmora {

namespace windows {

// SDL gives every fixed-size window a minimise box; the program's window has
// a close box only.
void RequestDialogFrame(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
        return;
    }
    HWND handle = info.info.win.window;
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    SetWindowLongPtrW(handle, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    // The frame is drawn from the cached style until told it changed.
    SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace windows

}  // namespace velmora
