// What only the Windows build needs: the window's frame, and where messages go
// when the program has no console.
#include "platform/sdl_windows.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <iostream>
#include <sstream>
#include <string>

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

namespace {

// A windowed program has a standard error only when whoever started it gave
// it one: a redirect, a pipe, or a console it inherited.
bool HasStandardError() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Started from the desktop, the program has no standard error, and a failed
// start would pass unseen. Then whatever it writes to std::cerr is kept, and
// shown in a message box as the process ends, after main has released
// everything. SDL's message box needs no SDL_Init, so that works whether
// SDL started or not.
class KeptErrors {
public:
    KeptErrors() {
        if (!HasStandardError()) {
            previous_ = std::cerr.rdbuf(&kept_);
        }
    }
    ~KeptErrors() {
        if (previous_ == nullptr) {
            return;
        }
        std::cerr.rdbuf(previous_);
        std::string text = kept_.str();
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (!text.empty()) {
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Velmora", text.c_str(), nullptr);
        }
    }
    KeptErrors(const KeptErrors&) = delete;
    KeptErrors& operator=(const KeptErrors&) = delete;

private:
    std::stringbuf kept_;
    std::streambuf* previous_ = nullptr;
};

// Set up before main (this file is always linked in: the window code calls
// it) and torn down after main returns.
const KeptErrors keptErrors;

}  // namespace

}  // namespace velmora
