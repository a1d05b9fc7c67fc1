#include "platform/web/canvas_present.h"

#include <SDL.h>
#include <emscripten.h>

namespace velmora::web {

namespace {

// The whole surface, seen by the page as image data over the module's own
// memory, so that putting a rectangle copies only that rectangle, once.
// Made again when the surface or the memory under it changes.
// clang-format off
EM_JS(void, velmora_put_rects, (const void* pixels, int width, int height, const PresentRect* rects, int count), {
    var page = Module['velmoraPage'] || (Module['velmoraPage'] = {});
    if (page.pixels !== pixels || page.buffer !== HEAPU8.buffer || page.width !== width || page.height !== height) {
        page.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height);
        page.context = Module['canvas'].getContext('2d');
        page.pixels = pixels;
        page.buffer = HEAPU8.buffer;
        page.width = width;
        page.height = height;
    }
    var at = rects >> 2;
    for (var i = 0; i < count; i++, at += 4) {
        page.context.putImageData(page.image, 0, 0, HEAP32[at], HEAP32[at + 1], HEAP32[at + 2], HEAP32[at + 3]);
    }
});
// clang-format on

// The canvas's image data is bytes of red, green, blue and opacity, row
// after row with nothing between.
bool IsImageData(const SDL_Surface* surface) {
    const SDL_PixelFormat& format = *surface->format;
    return format.BytesPerPixel == 4 && format.Rshift == 0 && format.Gshift == 8 && format.Bshift == 16 &&
           surface->pitch == surface->w * 4;
}

class CanvasPresent final : public Present {
public:
    explicit CanvasPresent(SDL_Window* window) : window_(window) {}

    int Images() const override { return 1; }

    bool Attach(RunCanvas& canvas) override {
        canvas_ = &canvas;
        return AttachSurface();
    }

    bool Show() override {
        if (canvas_ == nullptr || failed_) {
            return false;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if ((surface != surface_ || surface == nullptr || surface->pixels != surfacePixels_) && !AttachSurface()) {
            return false;
        }
        const std::span<const PresentRect> rects = canvas_->Present(0);
        if (!rects.empty()) {
            velmora_put_rects(surface_->pixels, surface_->w, surface_->h, rects.data(), static_cast<int>(rects.size()));
        }
        return true;
    }

    Health State() const override { return failed_ ? Health::failed : Health::working; }
    std::string Error() const override { return error_; }

private:
    bool AttachSurface() {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || !IsImageData(surface)) {
            error_ = surface == nullptr ? "the window has no surface" : "the window's surface is not the canvas's image data";
            failed_ = true;
            return false;
        }
        surface_ = surface;
        surfacePixels_ = surface->pixels;
        // The fourth byte is the canvas's opacity: every pixel says opaque.
        canvas_->AttachTarget(0, {surface->pixels, surface->w, surface->h, surface->w, PixelFormat{0, 8, 16, 0xFF000000u}});
        return true;
    }

    SDL_Window* window_;
    RunCanvas* canvas_ = nullptr;
    SDL_Surface* surface_ = nullptr;
    void* surfacePixels_ = nullptr;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

std::unique_ptr<Present> OpenCanvasPresent(SDL_Window* window) {
    SDL_Surface* surface = window != nullptr ? SDL_GetWindowSurface(window) : nullptr;
    if (surface == nullptr || !IsImageData(surface)) {
        return nullptr;
    }
    return std::make_unique<CanvasPresent>(window);
}

}  // namespace velmora::web
