// One BitBlt a frame from the canvas's own bitmap into the window.
#include "platform/windows/gdi_present.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::windows {

namespace {

// Wine's ntdll says which Wine it is; the one of Windows has no such export.
bool RunsUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HWND WindowHandle(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
        return nullptr;
    }
    return info.info.win.window;
}

// 32 bits a pixel, rows from the top: blue, green, red and a byte Windows
// ignores, the canvas's own default layout.
HBITMAP MakeBitmap(HDC dc, LONG width, LONG height, void** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

std::string WithCode(const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

// A memory device context with a bitmap of its own selected into it.
struct MemoryPicture {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;

    bool Make(HDC compatibleWith, LONG width, LONG height) {
        dc = CreateCompatibleDC(compatibleWith);
        bitmap = dc != nullptr ? MakeBitmap(compatibleWith, width, height, &bits) : nullptr;
        previous = bitmap != nullptr ? SelectObject(dc, bitmap) : nullptr;
        // A bitmap that cannot be selected gives null; only a region says HGDI_ERROR.
        return previous != nullptr && bits != nullptr;
    }
    ~MemoryPicture() {
        if (previous != nullptr) {
            SelectObject(dc, previous);
        }
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
        if (dc != nullptr) {
            DeleteDC(dc);
        }
    }
};

class GdiPresent final : public Present {
public:
    explicit GdiPresent(HWND window) : window_(window) {}
    GdiPresent(const GdiPresent&) = delete;
    GdiPresent& operator=(const GdiPresent&) = delete;

    ~GdiPresent() override {
        if (windowDc_ != nullptr) {
            // The device context is the window's own, and SDL's too: its
            // framebuffer, should it take over, copies through it unclipped.
            SelectClipRgn(windowDc_, nullptr);
            ReleaseDC(window_, windowDc_);
        }
        if (screenDc_ != nullptr) {
            ReleaseDC(nullptr, screenDc_);
        }
    }

    bool Open() {
        // Kept for the life of the present, which only a window whose class
        // gives each window a device context of its own allows (SDL's does);
        // a shared one goes back to the system after each use.
        if ((GetClassLongPtrW(window_, GCL_STYLE) & CS_OWNDC) == 0) {
            return false;
        }
        RECT inner{};
        if (GetClientRect(window_, &inner) == 0 || inner.right <= 0 || inner.bottom <= 0) {
            return false;
        }
        width_ = inner.right;
        height_ = inner.bottom;
        windowDc_ = GetDC(window_);
        if (windowDc_ == nullptr || !picture_.Make(windowDc_, width_, height_)) {
            return false;
        }
        if (RunsUnderWine()) {
            screenDc_ = GetDC(nullptr);
            if (screenDc_ == nullptr || !probe_.Make(screenDc_, 1, 1)) {
                return false;
            }
        }
        return true;
    }

    int Images() const override { return 1; }

    bool Attach(RunCanvas& canvas) override {
        if (canvas.Drawing().Width() != width_ || canvas.Drawing().Height() != height_) {
            health_ = Health::failed;
            error_ = "the window's inner area is not the canvas size";
            return false;
        }
        // Written and read by this process alone: BitBlt has copied it
        // before it returns.
        canvas.AttachTarget({picture_.bits, width_, height_, width_, PixelFormat{}, false});
        canvas_ = &canvas;
        region_.resize((sizeof(RGNDATAHEADER) + canvas.MaxRects() * sizeof(RECT) + sizeof(DWORD) - 1) /
                       sizeof(DWORD));
        return true;
    }

    bool Show() override {
        if (health_ != Health::working || canvas_ == nullptr) {
            return false;
        }
        if (screenDc_ != nullptr) {
            WaitForTheServer();
        }
        const std::span<const PresentRect> rects = canvas_->Present();
        if (rects.empty()) {
            return true;
        }
        RECT box{width_, height_, 0, 0};
        if (!ClipTo(rects, box)) {
            return Copied(false);
        }
        return Copied(BitBlt(windowDc_, box.left, box.top, box.right - box.left, box.bottom - box.top, picture_.dc,
                             box.left, box.top, SRCCOPY) != 0);
    }

    Health State() const override { return health_; }
    std::string Error() const override { return error_; }

private:
    // Wine hands the window's picture to the X server as shared memory when
    // the program next reads its messages, and goes on without waiting for
    // the server to read it. Reading a pixel of the screen is answered only
    // once the server has done everything asked of it before, that put
    // included; only then may the next frame overwrite the picture.
    void WaitForTheServer() { BitBlt(probe_.dc, 0, 0, 1, 1, screenDc_, 0, 0, SRCCOPY); }

    // Limits the window's drawing to `rects`, and gives the box around them.
    bool ClipTo(std::span<const PresentRect> rects, RECT& box) {
        auto* data = reinterpret_cast<RGNDATA*>(region_.data());
        auto* out = reinterpret_cast<RECT*>(data->Buffer);
        for (const PresentRect& rect : rects) {
            *out = RECT{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
            box.left = std::min(box.left, out->left);
            box.top = std::min(box.top, out->top);
            box.right = std::max(box.right, out->right);
            box.bottom = std::max(box.bottom, out->bottom);
            ++out;
        }
        data->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(rects.size()),
                                  static_cast<DWORD>(rects.size() * sizeof(RECT)), box};
        // Made in one call from the list: under Wine that costs half of
        // combining the bands into a kept region one at a time.
        const auto size = static_cast<DWORD>(sizeof(RGNDATAHEADER) + data->rdh.nRgnSize);
        const HRGN clip = ExtCreateRegion(nullptr, size, data);
        if (clip == nullptr) {
            return false;
        }
        const bool selected = SelectClipRgn(windowDc_, clip) != ERROR;
        DeleteObject(clip);
        return selected;
    }

    bool Copied(bool copied) {
        if (copied) {
            return true;
        }
        error_ = WithCode("Windows did not draw on it");
        health_ = Health::failed;
        if (IsWindow(window_) == 0) {
            error_ = "it was destroyed";
            health_ = Health::windowGone;
        }
        return false;
    }

    HWND window_;
    HDC windowDc_ = nullptr;
    LONG width_ = 0;
    LONG height_ = 0;
    MemoryPicture picture_;
    // Under Wine only: the screen, and the pixel read from it.
    HDC screenDc_ = nullptr;
    MemoryPicture probe_;
    RunCanvas* canvas_ = nullptr;
    // The clip region's rectangles, room for as many as a present returns.
    std::vector<DWORD> region_;
    Health health_ = Health::working;
    std::string error_;
};

}  // namespace

std::unique_ptr<Present> OpenGdiPresent(SDL_Window* window) {
    const HWND handle = WindowHandle(window);
    if (handle == nullptr) {
        return nullptr;
    }
    auto present = std::make_unique<GdiPresent>(handle);
    if (!present->Open()) {
        return nullptr;
    }
    return present;
}

}  // namespace velmora::windows
