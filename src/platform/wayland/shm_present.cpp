#include "platform/wayland/shm_present.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/quit_request.h"
#include "platform/shm_frames.h"
#include "platform/wayland/frame_watch.h"

namespace velmora::wayland {

static_assert(defaultBuffers <= FrameRing::maxImages, "the canvas keeps a target for each buffer");

namespace {

// wl_shm's codes for the two formats every compositor must offer.
constexpr std::uint32_t formatArgb8888 = WL_SHM_FORMAT_ARGB8888;
constexpr std::uint32_t formatXrgb8888 = WL_SHM_FORMAT_XRGB8888;
// Bands of rows the canvas puts one rectangle of changes around. Every
// damage request costs the client a message of its own, which outweighs
// what the compositor saves on a tighter region: measured with `make bench`
// on headless sway, two bands ran about 12 % faster than sixteen, and as
// fast as one, which damages more. The ceiling loops agree (one box or two
// within a per cent; boxes around the moved edges, 11 or 22 of them, 10 to
// 35 % slower).
constexpr std::int32_t damageBands = 2;

// libwayland's last message, kept for the line that says why the window
// was lost: "wl_surface@3: error 2: ..." for a protocol error.
char libraryWords[512] = "";

void KeepTheLibrarysWords(const char* format, va_list arguments) {
    std::vsnprintf(libraryWords, sizeof libraryWords, format, arguments);
    const std::size_t length = std::strlen(libraryWords);
    if (length > 0 && libraryWords[length - 1] == '\n') {
        libraryWords[length - 1] = '\0';
    }
}

// A protocol error names the object whose request the compositor refused.
// An error on the display itself that names no request of ours is the
// compositor's own failure: a request it ran out of memory for, or an
// "implementation" error, which is also how waypipe gives up a connection
// whose link has dropped. Neither says anything about what we asked, so it
// is a connection that broke.
bool TheCompositorRefusedARequest(wl_display* display) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
    const bool onTheDisplay = interface != nullptr && std::strcmp(interface->name, wl_display_interface.name) == 0;
    return !(onTheDisplay && (code == WL_DISPLAY_ERROR_IMPLEMENTATION || code == WL_DISPLAY_ERROR_NO_MEMORY));
}

std::string WhyItEnded(wl_display* display) {
    const int error = wl_display_get_error(display);
    if (error == EPROTO && TheCompositorRefusedARequest(display)) {
        std::string why = "the compositor refused a request";
        if (libraryWords[0] != '\0') {
            why.append(" (").append(libraryWords).append(")");
        }
        return why;
    }
    if (error == 0 || error == EPROTO || error == EPIPE || error == ECONNRESET) {
        return "the connection to the compositor broke";
    }
    return std::string("the connection to the compositor broke: ") + std::strerror(error);
}

bool WaylandWindow(SDL_Window* window, wl_display*& display, wl_surface*& surface) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) {
        return false;
    }
    display = info.info.wl.display;
    surface = info.info.wl.surface;
    return display != nullptr && surface != nullptr;
}

// Everything that speaks to libwayland: the present's own event queue, the
// wl_shm global bound on it, the pool and its buffers (whose release events
// therefore come to that queue and never to SDL's), the frame callbacks
// (asked for through a wrapper of the surface on that queue), and the
// frames.
class ShmPresent final : public Present, ShmFrames::Server {
public:
    ShmPresent() = default;

    ~ShmPresent() override {
        if (frameCallback_ != nullptr) {
            wl_callback_destroy(frameCallback_);
        }
        if (surfaceOnQueue_ != nullptr) {
            wl_proxy_wrapper_destroy(surfaceOnQueue_);
        }
        for (BufferSlot& slot : slots_) {
            if (slot.buffer != nullptr) {
                wl_buffer_destroy(slot.buffer);
            }
        }
        if (pool_ != nullptr) {
            wl_shm_pool_destroy(pool_);
        }
        if (shm_ != nullptr) {
            wl_shm_destroy(shm_);
        }
        if (memory_ != MAP_FAILED) {
            munmap(memory_, memorySize_);
        }
        if (displayOnQueue_ != nullptr) {
            wl_proxy_wrapper_destroy(displayOnQueue_);
        }
        if (display_ != nullptr && !failed_) {
            wl_display_flush(display_);
        }
        if (queue_ != nullptr) {
            wl_event_queue_destroy(queue_);
        }
    }

    bool Open(SDL_Window* window, int buffers) {
        if (buffers < 1 || buffers > FrameRing::maxImages || !WaylandWindow(window, display_, surface_)) {
            return false;
        }
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window, &width, &height);
        if (width <= 0 || height <= 0) {
            return false;
        }
        width_ = width;
        height_ = height;
        buffers_ = buffers;
        damageInBufferPixels_ =
            wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
        return FindSharedMemory() && MakeBuffers() && WatchTheFrames();
    }

    int Images() const override { return buffers_; }

    bool Attach(RunCanvas& canvas) override {
        canvas.SetDamage(RunCanvas::Damage::bandBoxes, damageBands);
        std::array<PixelTarget, FrameRing::maxImages> targets{};
        for (int i = 0; i < buffers_; ++i) {
            targets[static_cast<std::size_t>(i)] = Target(i);
        }
        frames_.Start(canvas, std::span<const PixelTarget>(targets.data(), static_cast<std::size_t>(buffers_)));
        return true;
    }

    bool Show() override {
        if (failed_ || !frames_.Started()) {
            return false;
        }
        failed_ = !frames_.Show();
        waits_ = frames_.Waits();
        return !failed_;
    }

    // The connection is SDL's too: when it breaks, no other way can show
    // anything either.
    Health State() const override {
        return failed_ || wl_display_get_error(display_) != 0 ? Health::windowGone : Health::working;
    }

    std::string Error() const override { return WhyItEnded(display_); }

    // Nothing read already waits on SDL's queue, and nothing for it waits on
    // the socket. What the socket holds is read here, as the frames' own
    // reading (for the releases, every few frames) reads it too: each
    // event goes onto its own queue, the releases onto the present's, and
    // SDL's queue is asked again.
    bool NothingToRead() override {
        if (failed_ || wl_display_prepare_read(display_) != 0) {
            return false;  // events read already wait on SDL's queue
        }
        pollfd socket{wl_display_get_fd(display_), POLLIN, 0};
        if (poll(&socket, 1, 0) == 0) {
            wl_display_cancel_read(display_);
            return true;
        }
        if (wl_display_read_events(display_) < 0 || wl_display_prepare_read(display_) != 0) {
            return false;
        }
        wl_display_cancel_read(display_);
        return true;
    }

    // Blocks in poll on the connection: the compositor draws nothing of the
    // window, so nothing but what it sends can change that. Our own queue's
    // events (a late release) are dispatched on the way; the callback coming
    // back ends the wait, and so does anything read for SDL (a close
    // request, say, which SDL then hands out as ever), or the user's signal
    // (which SDL turns into a quit when it reads its events), whenever it
    // comes. The poll ends after a second anyway, so that SDL looks. Once a
    // signal has come, there is no waiting.
    bool WaitWhileUnseen() override {
        constexpr int lookAgainAfter = 1000;  // milliseconds
        if (!watch_.Unseen() || failed_ || quit::Asked()) {
            return false;
        }
        for (;;) {
            if (wl_display_prepare_read(display_) != 0) {
                return true;  // SDL's queue holds events
            }
            wl_display_cancel_read(display_);
            while (wl_display_prepare_read_queue(display_, queue_) != 0) {
                if (wl_display_dispatch_queue_pending(display_, queue_) < 0) {
                    failed_ = true;
                    return true;
                }
            }
            if (!watch_.Unseen()) {
                wl_display_cancel_read(display_);
                return true;
            }
            if (!Flush()) {
                wl_display_cancel_read(display_);
                failed_ = true;
                return true;
            }
            const quit::Wait waited = quit::Poll(wl_display_get_fd(display_), POLLIN, lookAgainAfter);
            if (waited != quit::Wait::ready) {
                wl_display_cancel_read(display_);
                failed_ = waited == quit::Wait::failed;
                return true;
            }
            if (wl_display_read_events(display_) < 0 || wl_display_dispatch_queue_pending(display_, queue_) < 0) {
                failed_ = true;
                return true;
            }
        }
    }

private:
    struct BufferSlot {
        ShmPresent* owner = nullptr;
        int index = 0;
        wl_buffer* buffer = nullptr;
    };

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<ShmPresent*>(data);
        if (self->shm_ == nullptr && std::strcmp(interface, wl_shm_interface.name) == 0 && version >= 1) {
            self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        }
    }
    static void GlobalRemoved(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{Global, GlobalRemoved};

    static void Format(void* data, wl_shm*, std::uint32_t format) {
        auto* self = static_cast<ShmPresent*>(data);
        self->hasXrgb_ = self->hasXrgb_ || format == formatXrgb8888;
        self->hasArgb_ = self->hasArgb_ || format == formatArgb8888;
    }
    static constexpr wl_shm_listener shmListener{Format};

    static void Release(void* data, wl_buffer*) {
        auto* slot = static_cast<BufferSlot*>(data);
        slot->owner->frames_.Released(slot->index);
    }
    static constexpr wl_buffer_listener bufferListener{Release};

    static void FrameDone(void* data, wl_callback* callback, std::uint32_t) {
        auto* self = static_cast<ShmPresent*>(data);
        wl_callback_destroy(callback);
        self->frameCallback_ = nullptr;
        self->watch_.Done();
    }
    static constexpr wl_callback_listener frameListener{FrameDone};

    // Frame callbacks made through this wrapper come to our queue: SDL
    // never sees them, and the frame's own reading dispatches them.
    bool WatchTheFrames() {
        surfaceOnQueue_ = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface_));
        if (surfaceOnQueue_ == nullptr) {
            return false;
        }
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(surfaceOnQueue_), queue_);
        return true;
    }

    // The compositor's globals and wl_shm's formats, on our queue only.
    bool FindSharedMemory() {
        queue_ = wl_display_create_queue(display_);
        if (queue_ == nullptr) {
            return false;
        }
        displayOnQueue_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
        if (displayOnQueue_ == nullptr) {
            return false;
        }
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(displayOnQueue_), queue_);
        wl_registry* registry = wl_display_get_registry(displayOnQueue_);
        if (registry == nullptr) {
            return false;
        }
        wl_registry_add_listener(registry, &registryListener, this);
        const bool listed = wl_display_roundtrip_queue(display_, queue_) >= 0 && shm_ != nullptr &&
                            wl_shm_add_listener(shm_, &shmListener, this) == 0 &&
                            wl_display_roundtrip_queue(display_, queue_) >= 0;
        wl_registry_destroy(registry);
        if (!listed || (!hasXrgb_ && !hasArgb_)) {
            return false;
        }
        format_ = hasXrgb_ ? formatXrgb8888 : formatArgb8888;
        return true;
    }

    bool MakeBuffers() {
        const std::size_t stride = static_cast<std::size_t>(width_) * 4;
        const std::size_t each = stride * static_cast<std::size_t>(height_);
        memorySize_ = each * static_cast<std::size_t>(buffers_);
        if (memorySize_ > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
        const int fd = memfd_create("velmora-frames", MFD_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        if (ftruncate(fd, static_cast<off_t>(memorySize_)) != 0) {
            close(fd);
            return false;
        }
        memory_ = mmap(nullptr, memorySize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory_ == MAP_FAILED) {
            close(fd);
            return false;
        }
        pool_ = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(memorySize_));
        close(fd);  // the request carries its own copy
        if (pool_ == nullptr) {
            return false;
        }
        for (int i = 0; i < buffers_; ++i) {
            BufferSlot& slot = slots_[static_cast<std::size_t>(i)];
            slot.owner = this;
            slot.index = i;
            slot.buffer = wl_shm_pool_create_buffer(pool_, static_cast<std::int32_t>(each * static_cast<std::size_t>(i)),
                                                    width_, height_, static_cast<std::int32_t>(stride), format_);
            if (slot.buffer == nullptr) {
                return false;
            }
            wl_buffer_add_listener(slot.buffer, &bufferListener, &slot);
        }
        // The pool and the buffers must exist on the compositor's side
        // before the first frame; a refusal shows here, not mid-run.
        return wl_display_roundtrip_queue(display_, queue_) >= 0;
    }

    PixelTarget Target(int i) const {
        const std::size_t each = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
        void* pixels = static_cast<std::uint8_t*>(memory_) + each * static_cast<std::size_t>(i);
        // Both formats store 0xAARRGGBB in a native 32-bit word. The fourth
        // byte says opaque in either: with XRGB8888 the compositor ignores
        // it, but a screenshot tool that saves the buffer as it is would
        // otherwise save a transparent window. The lines are not asked for
        // early: on sway that ran at 0.96 of the frames without
        // (docs/canvas-tuning.md), where on X11 it gains.
        return PixelTarget{pixels, width_, height_, width_, PixelFormat{16, 8, 0, 0xFF000000u}};
    }

    // Flushes everything sent so far, waiting while the socket is full,
    // unless the user asks the program to end: what is left unsent then
    // stays, for nobody.
    bool Flush() {
        while (wl_display_flush(display_) < 0) {
            if (errno != EAGAIN) {
                return false;
            }
            switch (quit::Poll(wl_display_get_fd(display_), POLLOUT, -1)) {
                case quit::Wait::failed:
                    return false;
                case quit::Wait::quit:
                    return true;
                default:
                    break;
            }
        }
        return true;
    }

    // Attaches buffer `buffer` to the surface, damages `rects` of it,
    // commits and flushes.
    bool HandOver(int buffer, std::span<const PresentRect> rects) override {
        if (watch_.Committing()) {
            frameCallback_ = wl_surface_frame(surfaceOnQueue_);
            if (frameCallback_ == nullptr) {
                watch_.NotAsked();
            } else {
                wl_callback_add_listener(frameCallback_, &frameListener, this);
            }
        }
        wl_surface_attach(surface_, slots_[static_cast<std::size_t>(buffer)].buffer, 0, 0);
        if (damageInBufferPixels_) {
            for (const PresentRect& rect : rects) {
                wl_surface_damage_buffer(surface_, rect.x, rect.y, rect.width, rect.height);
            }
        } else {
            // Before version 4 damage is in surface units, which a buffer
            // scale would change: the whole surface, then.
            wl_surface_damage(surface_, 0, 0, std::numeric_limits<std::int32_t>::max(),
                              std::numeric_limits<std::int32_t>::max());
        }
        wl_surface_commit(surface_);
        return Flush();
    }

    // Dispatches the present's own event queue after reading as `read`
    // says: the releases come to it, and SDL's events stay on SDL's queue.
    bool TakeAnswers(Read read) override {
        int dispatched = wl_display_dispatch_queue_pending(display_, queue_);
        if (dispatched < 0) {
            return false;
        }
        if (read == Read::queued) {
            return true;
        }
        const bool block = read == Read::waiting;
        while (wl_display_prepare_read_queue(display_, queue_) != 0) {
            const int more = wl_display_dispatch_queue_pending(display_, queue_);
            if (more < 0) {
                return false;
            }
            dispatched += more;
        }
        // Whatever we have sent must be out before we wait for an answer.
        if (!Flush()) {
            wl_display_cancel_read(display_);
            return false;
        }
        // A wait ends when the user asks the program to end, having read
        // nothing: the frame then waits no more.
        const quit::Wait waited = quit::Poll(wl_display_get_fd(display_), POLLIN, block && dispatched == 0 ? -1 : 0);
        if (waited == quit::Wait::ready) {
            // Reads every queue's events: SDL's stay on its queue for its
            // own pumping.
            if (wl_display_read_events(display_) < 0) {
                return false;
            }
        } else {
            wl_display_cancel_read(display_);
            if (waited == quit::Wait::failed) {
                return false;
            }
        }
        return wl_display_dispatch_queue_pending(display_, queue_) >= 0;
    }

    bool QuitAsked() const override { return quit::Asked(); }

    wl_display* display_ = nullptr;
    wl_surface* surface_ = nullptr;  // SDL's; we only send it requests
    wl_surface* surfaceOnQueue_ = nullptr;  // a wrapper of it, for the frame callbacks
    wl_callback* frameCallback_ = nullptr;  // the outstanding one, if any
    FrameWatch watch_;
    wl_event_queue* queue_ = nullptr;
    wl_display* displayOnQueue_ = nullptr;  // a wrapper: what is made through it lands on our queue
    wl_shm* shm_ = nullptr;
    wl_shm_pool* pool_ = nullptr;
    bool hasXrgb_ = false;
    bool hasArgb_ = false;
    std::uint32_t format_ = formatXrgb8888;

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    int buffers_ = 0;
    void* memory_ = MAP_FAILED;
    std::size_t memorySize_ = 0;
    std::array<BufferSlot, FrameRing::maxImages> slots_{};
    bool damageInBufferPixels_ = true;

    ShmFrames frames_{*this};
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<Present> OpenShmPresent(SDL_Window* window, int buffers) {
    auto present = std::make_unique<ShmPresent>();
    if (!present->Open(window, buffers)) {
        return nullptr;
    }
    return present;
}

bool ConnectionBroken(SDL_Window* window) {
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    return WaylandWindow(window, display, surface) && wl_display_get_error(display) != 0;
}

std::string WhyTheConnectionEnded(SDL_Window* window) {
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    return WaylandWindow(window, display, surface) ? WhyItEnded(display) : "the connection to the compositor broke";
}

void TakeTheLibrarysMessages() { wl_log_set_handler_client(KeepTheLibrarysWords); }

}  // namespace velmora::wayland
