#include "platform/x11/shared_memory_present.h"

#include <SDL.h>

#if defined(SDL_VIDEO_DRIVER_X11)

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <array>

#include "canvas/frame_ring.h"
#include "platform/x11/x11_connection.h"

namespace velmora::x11 {

namespace {

// Three images: with two, a frame often finds both still being read; a
// fourth measured no faster.
constexpr int ringImages = 3;

class SharedMemoryPresent final : public Present {
public:
    ~SharedMemoryPresent() override {
        Display* display = connection_.X();
        if (display != nullptr) {
            for (Image& image : images_) {
                if (image.attached) {
                    XShmDetach(display, &image.segment);
                }
            }
            XSync(display, False);
        }
        for (Image& image : images_) {
            if (image.picture != nullptr) {
                image.picture->data = nullptr;  // ours to detach, not Xlib's to free
                XDestroyImage(image.picture);
            }
            if (image.segment.shmaddr != nullptr) {
                shmdt(image.segment.shmaddr);
            }
        }
    }

    bool Open(SDL_Window* window) {
        if (!connection_.Open(window) || !connection_.ReadsOurByteOrder() || !XShmQueryExtension(connection_.X())) {
            return false;
        }
        completion_ = XShmGetEventBase(connection_.X()) + ShmCompletion;
        for (Image& image : images_) {
            if (!Make(image)) {
                return false;
            }
        }
        // The server may not share memory with us: it refuses the attach.
        connection_.Sync();
        for (Image& image : images_) {
            // Gone from the system as soon as both sides have let go, even if
            // the program is killed.
            shmctl(image.segment.shmid, IPC_RMID, nullptr);
        }
        return State() == Health::working;
    }

    const char* Name() const override { return "X11 shared memory"; }
    int Images() const override { return ringImages; }

    bool Attach(RunCanvas& canvas) override {
        const WindowOnServer& window = connection_.Window();
        const PixelFormat& format = connection_.Format();
        std::array<PixelTarget, ringImages> targets{};
        for (std::size_t i = 0; i < images_.size(); ++i) {
            targets[i] = {images_[i].picture->data, window.width, window.height,
                          images_[i].picture->bytes_per_line / format.bytesPerPixel, format, true};
        }
        ring_.Start(canvas, targets);
        return true;
    }

    bool Show(bool whole) override {
        if (!ring_.Started() || State() != Health::working) {
            return false;
        }
        // While an image is free, only completions Xlib has read already are
        // taken: reading the connection costs a system call a frame.
        TakeCompletions(ring_.ImagesHeld() < ring_.Images() ? QueuedAlready : QueuedAfterReading);
        int image = ring_.FreeImage();
        if (image < 0) {
            image = WaitForAnImage();
        }
        if (State() != Health::working) {
            return false;  // the frame goes to whichever way takes over
        }
        const std::span<const PresentRect> rects = ring_.Fill(image, whole);
        if (!rects.empty()) {
            Put(image, rects);
        }
        return true;
    }

    Health State() const override { return connection_.State(); }
    std::string Error() const override { return connection_.Error(); }
    bool NothingToRead() override { return connection_.NothingToRead(); }

private:
    struct Image {
        XShmSegmentInfo segment{};
        XImage* picture = nullptr;
        bool attached = false;
    };

    bool Make(Image& image) {
        Display* display = connection_.X();
        const WindowOnServer& window = connection_.Window();
        image.segment.shmid = -1;
        image.picture = XShmCreateImage(display, window.visual, static_cast<unsigned int>(window.depth), ZPixmap,
                                        nullptr, &image.segment, static_cast<unsigned int>(window.width),
                                        static_cast<unsigned int>(window.height));
        if (image.picture == nullptr) {
            return false;
        }
        const auto bytes = static_cast<std::size_t>(image.picture->bytes_per_line) * static_cast<std::size_t>(window.height);
        image.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (image.segment.shmid < 0) {
            return false;
        }
        void* memory = shmat(image.segment.shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(image.segment.shmid, IPC_RMID, nullptr);
            return false;
        }
        image.segment.shmaddr = static_cast<char*>(memory);
        image.picture->data = image.segment.shmaddr;
        image.segment.readOnly = True;
        if (!XShmAttach(display, &image.segment)) {
            shmctl(image.segment.shmid, IPC_RMID, nullptr);
            return false;
        }
        image.attached = true;
        return true;
    }

    // One request shows the frame: the whole image, clipped to what changed.
    void Put(int index, std::span<const PresentRect> rects) {
        const WindowOnServer& window = connection_.Window();
        connection_.ClipTo(rects);
        XShmPutImage(connection_.X(), window.window, connection_.Context(), images_[static_cast<std::size_t>(index)].picture,
                     0, 0, 0, 0, static_cast<unsigned int>(window.width), static_cast<unsigned int>(window.height), True);
        connection_.Send();
    }

    // Every image is still out: one round trip brings every completion due.
    // An image whose put the server refused gets none, and is free all the
    // same once the server has answered everything sent before.
    int WaitForAnImage() {
        ++waits_;
        connection_.Sync();
        TakeCompletions(QueuedAlready);
        if (ring_.FreeImage() < 0) {
            ring_.ReleaseAll();
        }
        return ring_.FreeImage();
    }

    void TakeCompletions(int mode) {
        Display* display = connection_.X();
        while (XEventsQueued(display, mode) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != completion_) {
                continue;
            }
            const auto& done = reinterpret_cast<const XShmCompletionEvent&>(event);
            for (std::size_t i = 0; i < images_.size(); ++i) {
                if (images_[i].segment.shmseg == done.shmseg) {
                    ring_.Release(static_cast<int>(i));
                }
            }
        }
    }

    Connection connection_;
    FrameRing ring_;
    std::array<Image, ringImages> images_{};
    int completion_ = 0;
};

}  // namespace

std::unique_ptr<Present> OpenSharedMemoryPresent(SDL_Window* window) {
    auto present = std::make_unique<SharedMemoryPresent>();
    if (!present->Open(window)) {
        return nullptr;
    }
    return present;
}

}  // namespace velmora::x11

#else

namespace velmora::x11 {

std::unique_ptr<Present> OpenSharedMemoryPresent(SDL_Window*) { return nullptr; }

}  // namespace velmora::x11

#endif
