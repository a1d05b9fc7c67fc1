#include "platform/sdl/surface_present.h"

#include <SDL.h>

#include <utility>
#include <vector>

namespace velmora::sdl {

namespace {

// The canvas writes 32-bit pixels of 8 bits a channel.
bool StoresEightBitChannels(const SDL_PixelFormat& format) {
    return format.BytesPerPixel == 4 && format.Rmask == 0xFFu << format.Rshift &&
           format.Gmask == 0xFFu << format.Gshift && format.Bmask == 0xFFu << format.Bshift;
}

// The bits that make a pixel opaque: the alpha channel, or the one byte no
// colour uses. A surface without alpha ignores that byte, but whatever reads
// the pixels as they are (a page's canvas, a screenshot) takes it for the
// pixel's opacity.
std::uint32_t OpaqueBits(const SDL_PixelFormat& format) {
    if (format.Amask != 0 || format.BytesPerPixel != 4) {
        return format.Amask;
    }
    const std::uint32_t colours = format.Rmask | format.Gmask | format.Bmask;
    std::uint32_t spare = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8) {
        if ((colours & (0xFFu << shift)) == 0) {
            spare |= 0xFFu << shift;
        }
    }
    return spare;
}

class SurfacePresent final : public Present {
public:
    SurfacePresent(SDL_Window* window, std::function<bool()> nothingToRead)
        : window_(window), nothingToRead_(std::move(nothingToRead)) {}

    ~SurfacePresent() override {
        if (ownPicture_ != nullptr) {
            SDL_FreeSurface(ownPicture_);
        }
    }

    int Images() const override { return 1; }

    bool Attach(RunCanvas& canvas) override {
        canvas_ = &canvas;
        // SDL sends each rectangle in a request of its own: few of them.
        canvas.SetDamage(RunCanvas::Damage::bandBoxes, RunCanvas::defaultBands);
        rects_.resize(canvas.MaxRects());
        return AttachSurface();
    }

    // A new surface, or one that went away, is fetched and written whole.
    bool Show() override {
        if (canvas_ == nullptr || failed_) {
            return false;
        }
        if (SurfaceReplaced() && !AttachSurface()) {
            return false;
        }
        const std::span<const PresentRect> rects = canvas_->Present(0);
        // A surface that went away since (SDL changed how it presents) is
        // fetched anew at the next frame.
        stale_ = !rects.empty() && !Update(rects);
        return true;
    }

    Health State() const override { return failed_ ? Health::failed : Health::working; }
    std::string Error() const override { return error_; }
    bool NothingToRead() override { return nothingToRead_(); }

private:
    bool AttachSurface() {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) {
            return Fail("the window has no surface");
        }
        SDL_Surface* target = surface;
        if (!StoresEightBitChannels(*surface->format)) {
            // As big as the window's surface, whichever SDL hands out now.
            if (ownPicture_ != nullptr && (ownPicture_->w != surface->w || ownPicture_->h != surface->h)) {
                SDL_FreeSurface(ownPicture_);
                ownPicture_ = nullptr;
            }
            if (ownPicture_ == nullptr) {
                ownPicture_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
                if (ownPicture_ == nullptr) {
                    return Fail("the picture could not be allocated");
                }
            }
            target = ownPicture_;
        }
        surface_ = surface;
        surfacePixels_ = surface->pixels;
        converting_ = target != surface;
        const SDL_PixelFormat& format = *target->format;
        // SDL's surface is, on X11, an image the server reads.
        canvas_->AttachTarget(0, {static_cast<std::uint32_t*>(target->pixels), target->w, target->h, target->pitch / 4,
                                  PixelFormat{format.Rshift, format.Gshift, format.Bshift, OpaqueBits(format)}, true});
        stale_ = false;
        return true;
    }

    // SDL can hand out a new window surface without an event that says so
    // (a size change not yet polled); its pixels are not the ones the canvas
    // wrote.
    bool SurfaceReplaced() const {
        if (stale_) {
            return true;
        }
        const SDL_Surface* surface = SDL_GetWindowSurface(window_);
        return surface != surface_ || surface == nullptr || surface->pixels != surfacePixels_;
    }

    // Hands only the rectangles that changed to the window system, after
    // converting them from our own picture when the window's pixels are not
    // 32-bit. False when the surface went away.
    bool Update(std::span<const PresentRect> rects) {
        for (std::size_t i = 0; i < rects.size(); ++i) {
            rects_[i] = SDL_Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
            if (converting_ && SDL_BlitSurface(ownPicture_, &rects_[i], surface_, &rects_[i]) != 0) {
                return false;
            }
        }
        return SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects.size())) == 0;
    }

    bool Fail(const char* what) {
        const char* reason = SDL_GetError();
        error_ = reason != nullptr && reason[0] != '\0' ? reason : what;
        failed_ = true;
        return false;
    }

    SDL_Window* window_;
    std::function<bool()> nothingToRead_;
    RunCanvas* canvas_ = nullptr;
    // The window surface the canvas's pixels were last attached to.
    SDL_Surface* surface_ = nullptr;
    void* surfacePixels_ = nullptr;
    // Our own 32-bit picture, only when the window surface has another layout.
    SDL_Surface* ownPicture_ = nullptr;
    bool converting_ = false;
    bool stale_ = false;
    bool failed_ = false;
    // Room for the most rectangles a present can hand over, made once.
    std::vector<SDL_Rect> rects_;
    std::string error_;
};

}  // namespace

std::unique_ptr<Present> OpenSurfacePresent(SDL_Window* window, std::function<bool()> nothingToRead) {
    if (window == nullptr || SDL_GetWindowSurface(window) == nullptr) {
        return nullptr;
    }
    return std::make_unique<SurfacePresent>(window, std::move(nothingToRead));
}

}  // namespace velmora::sdl
