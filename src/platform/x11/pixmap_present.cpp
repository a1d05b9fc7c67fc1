#include "platform/x11/pixmap_present.h"

#include <SDL.h>

#if defined(SDL_VIDEO_DRIVER_X11)

#include <X11/Xutil.h>

#include <bit>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace velmora::x11 {

namespace {

class PixmapPresent final : public Present {
public:
    ~PixmapPresent() override {
        if (picture_ != nullptr) {
            picture_->data = nullptr;  // our vector's
            XDestroyImage(picture_);
        }
        Display* display = connection_.X();
        if (display != nullptr && pixmap_ != 0) {
            XFreePixmap(display, pixmap_);
        }
        if (display != nullptr && pixmapGc_ != nullptr) {
            XFreeGC(display, pixmapGc_);
        }
    }

    bool Open(SDL_Window* window) {
        if (!connection_.Open(window)) {
            return false;
        }
        Display* display = connection_.X();
        const WindowOnServer& target = connection_.Window();
        const auto width = static_cast<unsigned int>(target.width);
        const auto height = static_cast<unsigned int>(target.height);
        const int pad = connection_.Format().bytesPerPixel * 8;
        picture_ = XCreateImage(display, target.visual, static_cast<unsigned int>(target.depth), ZPixmap, 0, nullptr,
                                width, height, pad, 0);
        if (picture_ == nullptr) {
            return false;
        }
        // Written in this machine's byte order; Xlib turns it into the
        // server's when it sends it.
        picture_->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        if (XInitImage(picture_) == 0) {
            return false;
        }
        pixels_.assign(static_cast<std::size_t>(picture_->bytes_per_line) * height, 0);
        picture_->data = pixels_.data();
        pixmap_ = XCreatePixmap(display, target.window, width, height, static_cast<unsigned int>(target.depth));
        XGCValues values{};
        values.graphics_exposures = False;
        pixmapGc_ = XCreateGC(display, pixmap_, GCGraphicsExposures, &values);
        connection_.Sync();
        return pixmapGc_ != nullptr && State() == Health::working;
    }

    const char* Name() const override { return "X11 pixmap"; }
    int Images() const override { return 1; }

    bool Attach(RunCanvas& canvas) override {
        const WindowOnServer& target = connection_.Window();
        const PixelFormat& format = connection_.Format();
        canvas.AttachTarget(0, {pixels_.data(), target.width, target.height,
                                picture_->bytes_per_line / format.bytesPerPixel, format});
        canvas_ = &canvas;
        return true;
    }

    // Xlib copies the image into its requests at once, so the one image is
    // free again as soon as the frame is sent: nothing is waited for. The
    // flush reads whatever errors came back.
    bool Show(bool whole) override {
        if (canvas_ == nullptr || State() != Health::working) {
            return false;
        }
        if (whole) {
            canvas_->ForgetShown();
        }
        const std::span<const PresentRect> rects = canvas_->Present(0);
        if (!rects.empty()) {
            Display* display = connection_.X();
            const WindowOnServer& target = connection_.Window();
            for (const PresentRect& rect : rects) {
                XPutImage(display, pixmap_, pixmapGc_, picture_, rect.x, rect.y, rect.x, rect.y,
                          static_cast<unsigned int>(rect.width), static_cast<unsigned int>(rect.height));
            }
            connection_.ClipTo(rects);
            XCopyArea(display, pixmap_, target.window, connection_.Context(), 0, 0,
                      static_cast<unsigned int>(target.width), static_cast<unsigned int>(target.height), 0, 0);
            XFlush(display);
        }
        return State() == Health::working;
    }

    Health State() const override { return connection_.State(); }
    std::string Error() const override { return connection_.Error(); }
    bool NothingToRead() override { return connection_.NothingToRead(); }

private:
    Connection connection_;
    RunCanvas* canvas_ = nullptr;
    XImage* picture_ = nullptr;
    std::vector<char> pixels_;
    Pixmap pixmap_ = 0;
    GC pixmapGc_ = nullptr;
};

}  // namespace

std::unique_ptr<Present> OpenPixmapPresent(SDL_Window* window) {
    auto present = std::make_unique<PixmapPresent>();
    if (!present->Open(window)) {
        return nullptr;
    }
    return present;
}

}  // namespace velmora::x11

#else

namespace velmora::x11 {

std::unique_ptr<Present> OpenPixmapPresent(SDL_Window*) { return nullptr; }

}  // namespace velmora::x11

#endif
