#include "canvas/frame_ring.h"

#include <algorithm>

namespace velmora {

void FrameRing::Start(RunCanvas& canvas, RingEnd& end, std::span<const PixelTarget> images) {
    canvas_ = &canvas;
    end_ = &end;
    images_ = std::min(static_cast<int>(images.size()), std::min(canvas.Targets(), maxImages));
    for (int i = 0; i < images_; ++i) {
        canvas.AttachTarget(i, images[static_cast<std::size_t>(i)]);
    }
    inFlight_.fill(false);
    next_ = 0;
    waits_ = 0;
}

void FrameRing::Stop() {
    canvas_ = nullptr;
    end_ = nullptr;
    images_ = 0;
    inFlight_.fill(false);
}

int FrameRing::FreeImage() const {
    for (int k = 0; k < images_; ++k) {
        const int image = (next_ + k) % images_;
        if (!inFlight_[static_cast<std::size_t>(image)]) {
            return image;
        }
    }
    return -1;
}

bool FrameRing::Show(bool whole) {
    if (canvas_ == nullptr || images_ == 0) {
        return false;
    }
    // Releases that have arrived are taken without waiting; only when every
    // image is still being read does the frame wait for one.
    if (!end_->CollectReleases(*this, false)) {
        return false;
    }
    int image = FreeImage();
    if (image < 0) {
        ++waits_;
        if (!end_->CollectReleases(*this, true)) {
            return false;
        }
        image = FreeImage();
        if (image < 0) {
            return false;
        }
    }
    if (whole) {
        canvas_->ForgetShown();
    }
    const std::span<const PresentRect> rects = canvas_->Present(image);
    next_ = (image + 1) % images_;
    if (rects.empty()) {
        return true;  // the screen already shows this picture; nothing to read
    }
    inFlight_[static_cast<std::size_t>(image)] = true;
    return end_->HandOver(image, rects);
}

void FrameRing::Release(int image) {
    if (image >= 0 && image < images_) {
        inFlight_[static_cast<std::size_t>(image)] = false;
    }
}

void FrameRing::ReleaseAll() { inFlight_.fill(false); }

int FrameRing::ImagesInFlight() const {
    return static_cast<int>(std::count(inFlight_.begin(), inFlight_.begin() + images_, true));
}

}  // namespace velmora
