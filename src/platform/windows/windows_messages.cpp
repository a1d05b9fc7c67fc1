// Where the Windows program's messages go when it has no console. Linked
// into the program itself, not through a library, so the linker never
// leaves it out for want of a caller: nothing calls it, it works from its
// static object's construction before main and destruction after it.
#include <SDL.h>
#include <windows.h>

#include <iostream>
#include <sstream>
#include <string>

namespace velmora {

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

// Set up before main and torn down after main returns.
const KeptErrors keptErrors;

}  // namespace

}  // namespace velmora
