#include "platform/x11/shared_memory_present.h"

#include <SDL.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <cstdlib>
#include <vector>

#include "canvas/frame_ring.h"
#include "platform/quit_request.h"
#include "platform/shm_frames.h"
#include "platform/x11/compositor_damage.h"
#include "platform/x11/x11_connection.h"

namespace velmora::x11 {

static_assert(defaultImages <= FrameRing::maxImages, "the canvas keeps a target for each image of the ring");

namespace {

// An MIT-SHM completion as it comes off the wire (XCB's event layout).
struct CompletionOnWire {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t drawable;
    std::uint16_t minorEvent;
    std::uint8_t majorEvent;
    std::uint8_t pad1;
    std::uint32_t shmseg;
    std::uint32_t offset;
};

class SharedMemoryPresent final : public Present, ShmFrames::Server {
public:
    explicit SharedMemoryPresent(int images) : images_(static_cast<std::size_t>(images)) {}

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
            // A present that failed to open may not have got that far.
            Remove(image);
        }
    }

    bool Open(SDL_Window* window) {
        if (!connection_.Open(window, true) || !connection_.ReadsOurByteOrder() ||
            !XShmQueryExtension(connection_.X())) {
            return false;
        }
        xcb_ = XGetXCBConnection(connection_.X());
        completion_ = XShmGetEventBase(connection_.X()) + ShmCompletion;
        for (Image& image : images_) {
            if (!Make(image)) {
                return false;
            }
        }
        damage_.Start(window, connection_.X(), connection_.Window());
        // The server may not share memory with us: it refuses the attach.
        connection_.Sync();
        TakeAnswers(Read::queued);
        for (Image& image : images_) {
            // Gone from the system as soon as both sides have let go, even if
            // the program is killed.
            Remove(image);
        }
        return State() == Health::working;
    }

    int Images() const override { return static_cast<int>(images_.size()); }

    bool Attach(RunCanvas& canvas) override {
        const WindowOnServer& window = connection_.Window();
        const PixelFormat& format = connection_.Format();
        std::vector<PixelTarget> targets(images_.size());
        for (std::size_t i = 0; i < images_.size(); ++i) {
            targets[i] = {images_[i].picture->data, window.width, window.height,
                          images_[i].picture->bytes_per_line / format.bytesPerPixel, format, true};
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
        Image() { segment.shmid = -1; }  // no segment yet
        XShmSegmentInfo segment{};
        XImage* picture = nullptr;
        bool attached = false;
        bool removed = false;  // marked to go once both sides let go
    };

    // A segment lives on in the system, whoever made it, until it is
    // removed: every segment made is, whatever happens after.
    static void Remove(Image& image) {
        if (image.segment.shmid >= 0 && !image.removed) {
            shmctl(image.segment.shmid, IPC_RMID, nullptr);
            image.removed = true;
        }
    }

    bool Make(Image& image) {
        Display* display = connection_.X();
        const WindowOnServer& window = connection_.Window();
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
            Remove(image);
            return false;
        }
        image.segment.shmaddr = static_cast<char*>(memory);
        image.picture->data = image.segment.shmaddr;
        image.segment.readOnly = True;
        if (!XShmAttach(display, &image.segment)) {
            Remove(image);
            return false;
        }
        image.attached = true;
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
        XShmPutImage(connection_.X(), window.window, connection_.Context(), images_[static_cast<std::size_t>(index)].picture,
                     0, 0, 0, 0, static_cast<unsigned int>(window.width), static_cast<unsigned int>(window.height),
                     ask ? True : False);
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
        bool took = TakeWhatCame();
        if (read == Read::waiting && !took && State() == Health::working) {
            if (xcb_connection_has_error(xcb_) != 0) {
                connection_.NoteBroken();
                return false;
            }
            const quit::Wait waited = quit::Poll(xcb_get_file_descriptor(xcb_), POLLIN, -1);
            if (waited == quit::Wait::failed) {
                connection_.NoteBroken();
                return false;
            }
            took = waited == quit::Wait::ready && TakeWhatCame();
        }
        if (xcb_connection_has_error(xcb_) != 0) {
            connection_.NoteBroken();
        }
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

    void Take(xcb_generic_event_t* event) {
        if (event->response_type == 0) {
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
            connection_.NoteError(error->error_code, error->major_code, error->resource_id);
        } else if ((event->response_type & 0x7F) == completion_) {
            const auto* done = reinterpret_cast<const CompletionOnWire*>(event);
            for (std::size_t i = 0; i < images_.size(); ++i) {
                if (images_[i].segment.shmseg == done->shmseg) {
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
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(ConnectionNumber(info.info.x11.display), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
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
