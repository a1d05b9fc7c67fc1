/*
 * Shares out a few images by two records for each: a held flag and the number of the frame it last
 * carried. After Start, FreeImage proposes an image, Fill presents into it and marks it held, and
 * the releases clear flags. They leave the numbers alone, which therefore order both reuse and
 * letting go.
 */
#include "canvas/frame_ring.h"

#include <algorithm>

namespace velmora {

void FrameRing::Start(RunCanvas& canvas, std::span<const PixelTarget> images) {
    canvas_ = &canvas;
    // The smallest of three limits, so an index below `images_` fits the span, the canvas's
    // targets and both arrays.
    images_ = std::min(static_cast<int>(images.size()), std::min(canvas.Targets(), maxImages));
    for (int i = 0; i < images_; ++i) {
        canvas.AttachTarget(i, images[static_cast<std::size_t>(i)]);
    }
    held_.fill(false);
    handedAt_.fill(0);
    frames_ = 0;
}

int FrameRing::FreeImage() const {
    int found = -1;
    for (int image = 0; image < images_; ++image) {
        const auto i = static_cast<std::size_t>(image);
        // Images not yet handed over have number 0 and go first, the lowest index winning a tie.
        // With numbers 3, 1, 2 and image 1 held, image 2 is found.
        if (!held_[i] && (found < 0 || handedAt_[i] < handedAt_[static_cast<std::size_t>(found)])) {
            found = image;
        }
    }
    return found;
}

std::span<const PresentRect> FrameRing::Fill(int image) {
    if (canvas_ == nullptr || image < 0 || image >= images_ || held_[static_cast<std::size_t>(image)]) {
        return {};
    }
    const std::span<const PresentRect> rects = canvas_->Present(image);
    // With no rectangles the image stays free and keeps its old number.
    if (!rects.empty()) {
        held_[static_cast<std::size_t>(image)] = true;
        handedAt_[static_cast<std::size_t>(image)] = ++frames_;
    }
    return rects;
}

bool FrameRing::Release(int image) {
    if (image < 0 || image >= images_ || !held_[static_cast<std::size_t>(image)]) {
        return false;
    }
    held_[static_cast<std::size_t>(image)] = false;
    return true;
}

bool FrameRing::ReleaseThrough(int image) {
    if (image < 0 || image >= images_ || !held_[static_cast<std::size_t>(image)]) {
        return false;
    }
    const std::uint64_t handed = handedAt_[static_cast<std::size_t>(image)];
    for (int i = 0; i < images_; ++i) {
        // With numbers 3, 1, 2, releasing through image 2 frees images 1 and 2, while image 0
        // stays held.
        if (handedAt_[static_cast<std::size_t>(i)] <= handed) {
            held_[static_cast<std::size_t>(i)] = false;
        }
    }
    return true;
}

void FrameRing::ReleaseAll() { held_.fill(false); }

int FrameRing::ImagesHeld() const {
    return static_cast<int>(std::count(held_.begin(), held_.begin() + images_, true));
}

int FrameRing::OldestHeld() const {
    int found = -1;
    for (int image = 0; image < images_; ++image) {
        const auto i = static_cast<std::size_t>(image);
        if (held_[i] && (found < 0 || handedAt_[i] < handedAt_[static_cast<std::size_t>(found)])) {
            found = image;
        }
    }
    return found;
}

}  // namespace velmora
