#include "platform/x11/shared_memory_present.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <vector>

#include "canvas/frame_ring.h"
#include "platform/quit_request.h"
#include "platform/shm_frames.h"
#include "platform/x11/compositor_damage.h"
#include "platform/x11/sdl_display.h"
#include "platform/x11/x11_connection.h"

namespace velmora::x11 {

static_assert(defaultImages <= FrameRing::maxImages, "the canvas keeps a target for each image of the ring");

namespace {

class SharedMemoryPresent final : public Present, ShmFrames::Server {
public:
    explicit SharedMemoryPresent(int images) : images_(static_cast<std::size_t>(images)) {}

    // The server would let go of the segments as the connection closes,
    // some time after: told first, and waited for, they are gone from the
    // system when the present is.
    ~SharedMemoryPresent() override {
        if (xcb_ != nullptr && !connection_.Broken()) {
            for (const Image& image : images_) {
                if (image.segment != 0) {
                    xcb_shm_detach(xcb_, image.segment);
                }
            }
            connection_.Sync();
        }
        for (Image& image : images_) {
            if (image.memory != nullptr) {
                shmdt(image.memory);
            }
            // A present that failed to open may not have got that far.
            Remove(image);
        }
    }

    bool Open(SDL_Window* window) {
        if (!connection_.Open(window, &xcb_shm_id) || !connection_.ReadsOurByteOrder() ||
            !connection_.Has(xcb_shm_id)) {
            return false;
        }
        xcb_ = connection_.Xcb();
        completion_ = xcb_get_extension_data(xcb_, &xcb_shm_id)->first_event + XCB_SHM_COMPLETION;
        for (Image& image : images_) {
            if (!Make(image)) {
                return false;
            }
        }
        damage_.Start(window, connection_);
        // The server may not share memory with us: it refuses the attach.
        const bool synced = connection_.Sync();
        TakeAnswers(Read::queued);
        for (Image& image : images_) {
            // Gone from the system as soon as both sides have let go, even if
            // the program is killed.
            Remove(image);
        }
        return synced && State() == Health::working;
    }

    int Images() const override { return static_cast<int>(images_.size()); }

    bool Attach(RunCanvas& canvas) override {
        const WindowOnServer& window = connection_.Window();
        const PixelFormat& format = connection_.Format();
        std::vector<PixelTarget> targets(images_.size());
        for (std::size_t i = 0; i < images_.size(); ++i) {
            targets[i] = {images_[i].memory, window.width, window.height,
                          static_cast<std::int32_t>(connection_.BytesPerRow()) / format.bytesPerPixel, format, true};
        }
        // The server copies every pixel inside the clip: boxes around the
        // moved edges leave out the span's unchanged middle.
        canvas.SetDamage(RunCanvas::Damage::edgeBoxes, RunCanvas::defaultBands);
        frames_.Start(canvas, targets);
        return true;
    }

    bool Show() override {
        if (!frames_.Started() || State() != Health::working) {
            return false;
        }
        const bool shown = frames_.Show();
        waits_ = frames_.Waits();
        // A frame that failed goes to whichever way takes over.
        return shown && State() == Health::working;
    }

    Health State() const override { return connection_.State(); }
    std::string Error() const override { return connection_.Error(); }
    bool NothingToRead() override { return connection_.NothingToRead(); }

private:
    struct Image {
        int id = -1;  // the segment, to the system
        xcb_shm_seg_t segment = 0;  // the segment, to the server
        void* memory = nullptr;
        bool removed = false;  // marked to go once both sides let go
    };

    // A segment lives on in the system, whoever made it, until it is
    // removed: every segment made is, whatever happens after.
    static void Remove(Image& image) {
        if (image.id >= 0 && !image.removed) {
            shmctl(image.id, IPC_RMID, nullptr);
            image.removed = true;
        }
    }

    // The server reads the segment only; a refused attach comes back as an
    // error, which Open waits for.
    bool Make(Image& image) {
        const std::size_t bytes = connection_.BytesPerRow() * static_cast<std::size_t>(connection_.Window().height);
        image.id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (image.id < 0) {
            return false;
        }
        void* memory = shmat(image.id, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            Remove(image);
            return false;
        }
        image.memory = memory;
        image.segment = connection_.NewId();
        xcb_shm_attach(xcb_, image.segment, static_cast<std::uint32_t>(image.id), 1);
        return true;
    }

    // One request shows the frame: the whole image, clipped to what changed.
    // A completion says that image and every one put before it are free, so
    // every other put asks for one, and so does a put that leaves no image
    // free: a frame that must wait always has one coming. Half the
    // completions are half the reads.
    bool HandOver(int index, std::span<const PresentRect> rects) override {
        const bool ask = !askedLast_ || frames_.AllHeld();
        askedLast_ = ask;
        const WindowOnServer& window = connection_.Window();
        connection_.ClipTo(rects);
        const auto width = static_cast<std::uint16_t>(window.width);
        const auto height = static_cast<std::uint16_t>(window.height);
        xcb_shm_put_image(xcb_, window.window, connection_.Context(), width, height, 0, 0, width, height, 0, 0,
                          static_cast<std::uint8_t>(window.depth), XCB_IMAGE_FORMAT_Z_PIXMAP, ask ? 1 : 0,
                          images_[static_cast<std::size_t>(index)].segment, 0);
        damage_.FrameShown();
        connection_.Send();
        return true;
    }

    // The completions that came in with the last frames' sends are taken for
    // nothing; the connection is read only when every image is out. The
    // oldest image is then the first the server lets go of, so the frame
    // waits for its completion and no longer, the rest of the pipeline
    // still full. An error ends the wait: a refused put sends no
    // completion, and the present has failed then anyway. So does the
    // user's signal, which a server that has stopped answering would
    // otherwise keep waiting.
    bool TakeAnswers(Read read) override {
        if (read == Read::queued) {
            while (xcb_generic_event_t* event = xcb_poll_for_queued_event(xcb_)) {
                Take(event);
            }
            return State() == Health::working;
        }
        // What has come, read without blocking; when nothing has and the
        // frame must wait, the wait for more.
        const bool took = TakeWhatCame();
        if (read == Read::waiting && !took && State() == Health::working) {
            if (connection_.Broken()) {
                return false;
            }
            const quit::Wait waited = quit::Poll(xcb_get_file_descriptor(xcb_), POLLIN, -1);
            if (waited == quit::Wait::failed) {
                connection_.NoteBroken();
                return false;
            }
            if (waited == quit::Wait::ready) {
                TakeWhatCame();
            }
        }
        connection_.Broken();
        return State() == Health::working;
    }

    bool QuitAsked() const override { return quit::Asked(); }

    // Every event the socket holds now; true when there was any.
    bool TakeWhatCame() {
        bool took = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb_)) {
            Take(event);
            took = true;
        }
        return took;
    }

    void Take(xcb_generic_event_t* read) {
        xcb_generic_event_t* event = connection_.Take(read);
        if (event != nullptr && (event->response_type & 0x7F) == completion_) {
            const auto* done = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
            for (std::size_t i = 0; i < images_.size(); ++i) {
                if (images_[i].segment == done->shmseg) {
                    frames_.ReleasedThrough(static_cast<int>(i));
                }
            }
        }
        std::free(event);
    }

    Connection connection_;
    CompositorDamage damage_;
    ShmFrames frames_{*this};
    std::vector<Image> images_;
    xcb_connection_t* xcb_ = nullptr;
    int completion_ = 0;
    bool askedLast_ = false;
};

// A server lets a client share memory only once it knows who the client
// is, and it knows that only on a local socket. Over TCP (a remote display,
// or a local one reached through a forwarded connection) it would refuse
// the images: asking would cost a connection and its round trips for
// nothing.
bool OnALocalSocket(SDL_Window* window) {
    Display* const display = DisplayOf(window);
    if (display == nullptr) {
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.ss_family == AF_UNIX;
}

}  // namespace

std::unique_ptr<Present> OpenSharedMemoryPresent(SDL_Window* window, int images) {
    if (images < 1 || images > FrameRing::maxImages || !OnALocalSocket(window)) {
        return nullptr;
    }
    auto present = std::make_unique<SharedMemoryPresent>(images);
    if (!present->Open(window)) {
        return nullptr;
    }
    return present;
}

}  // namespace velmora::x11
