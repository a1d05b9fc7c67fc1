#include "platform/wayland/wayland_present.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_WAYLAND)
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "canvas/frame_ring.h"
#include "platform/wayland/wayland_ring_end.h"

namespace velmora {

namespace {

// wl_shm's codes for the two formats every compositor must offer.
constexpr std::uint32_t formatArgb8888 = WL_SHM_FORMAT_ARGB8888;
constexpr std::uint32_t formatXrgb8888 = WL_SHM_FORMAT_XRGB8888;
// Bands of rows the canvas puts one rectangle of changes around.
constexpr std::int32_t damageBands = 2;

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

}  // namespace

// Everything that speaks to libwayland: the program's own event queue, the
// wl_shm global bound on it, the pool and its buffers (whose release events
// therefore come to that queue and never to SDL's), and the ring.
struct WaylandPresent::Connection final : WaylandRingEnd::Connection {
    struct BufferSlot {
        Connection* owner = nullptr;
        int index = 0;
        wl_buffer* buffer = nullptr;
    };

    wl_display* display = nullptr;
    wl_surface* surface = nullptr;  // SDL's; we only send it requests
    wl_event_queue* queue = nullptr;
    wl_display* displayOnQueue = nullptr;  // a wrapper: what is made through it lands on our queue
    wl_shm* shm = nullptr;
    wl_shm_pool* pool = nullptr;
    bool hasXrgb = false;
    bool hasArgb = false;
    std::uint32_t format = formatXrgb8888;

    std::int32_t width = 0;
    std::int32_t height = 0;
    int buffers = 0;
    void* memory = MAP_FAILED;
    std::size_t memorySize = 0;
    std::array<BufferSlot, FrameRing::maxImages> slots{};
    bool damageInBufferPixels = true;

    WaylandRingEnd end{*this};
    FrameRing ring;
    bool failed = false;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() {
        for (BufferSlot& slot : slots) {
            if (slot.buffer != nullptr) {
                wl_buffer_destroy(slot.buffer);
            }
        }
        if (pool != nullptr) {
            wl_shm_pool_destroy(pool);
        }
        if (shm != nullptr) {
            wl_shm_destroy(shm);
        }
        if (memory != MAP_FAILED) {
            munmap(memory, memorySize);
        }
        if (displayOnQueue != nullptr) {
            wl_proxy_wrapper_destroy(displayOnQueue);
        }
        if (display != nullptr && !failed) {
            wl_display_flush(display);
        }
        if (queue != nullptr) {
            wl_event_queue_destroy(queue);
        }
    }

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Connection*>(data);
        if (self->shm == nullptr && std::strcmp(interface, wl_shm_interface.name) == 0 && version >= 1) {
            self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        }
    }
    static void GlobalRemoved(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{Global, GlobalRemoved};

    static void Format(void* data, wl_shm*, std::uint32_t format) {
        auto* self = static_cast<Connection*>(data);
        self->hasXrgb = self->hasXrgb || format == formatXrgb8888;
        self->hasArgb = self->hasArgb || format == formatArgb8888;
    }
    static constexpr wl_shm_listener shmListener{Format};

    static void Release(void* data, wl_buffer*) {
        auto* slot = static_cast<BufferSlot*>(data);
        slot->owner->end.Released(slot->index);
    }
    static constexpr wl_buffer_listener bufferListener{Release};

    // The compositor's globals and wl_shm's formats, on our queue only.
    bool FindSharedMemory() {
        queue = wl_display_create_queue(display);
        if (queue == nullptr) {
            return false;
        }
        displayOnQueue = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        if (displayOnQueue == nullptr) {
            return false;
        }
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(displayOnQueue), queue);
        wl_registry* registry = wl_display_get_registry(displayOnQueue);
        if (registry == nullptr) {
            return false;
        }
        wl_registry_add_listener(registry, &registryListener, this);
        const bool listed = wl_display_roundtrip_queue(display, queue) >= 0 && shm != nullptr &&
                            wl_shm_add_listener(shm, &shmListener, this) == 0 &&
                            wl_display_roundtrip_queue(display, queue) >= 0;
        wl_registry_destroy(registry);
        if (!listed || (!hasXrgb && !hasArgb)) {
            return false;
        }
        format = hasXrgb ? formatXrgb8888 : formatArgb8888;
        return true;
    }

    bool MakeBuffers() {
        const std::size_t stride = static_cast<std::size_t>(width) * 4;
        const std::size_t each = stride * static_cast<std::size_t>(height);
        memorySize = each * static_cast<std::size_t>(buffers);
        if (memorySize > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
        const int fd = memfd_create("velmora-frames", MFD_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        if (ftruncate(fd, static_cast<off_t>(memorySize)) != 0) {
            close(fd);
            return false;
        }
        memory = mmap(nullptr, memorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return false;
        }
        pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(memorySize));
        close(fd);  // the request carries its own copy
        if (pool == nullptr) {
            return false;
        }
        for (int i = 0; i < buffers; ++i) {
            BufferSlot& slot = slots[static_cast<std::size_t>(i)];
            slot.owner = this;
            slot.index = i;
            slot.buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(each * static_cast<std::size_t>(i)),
                                                    width, height, static_cast<std::int32_t>(stride), format);
            if (slot.buffer == nullptr) {
                return false;
            }
            wl_buffer_add_listener(slot.buffer, &bufferListener, &slot);
        }
        // The pool and the buffers must exist on the compositor's side
        // before the first frame; a refusal shows here, not mid-run.
        return wl_display_roundtrip_queue(display, queue) >= 0;
    }

    PixelTarget Target(int i) const {
        const std::size_t each = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        void* pixels = static_cast<std::uint8_t*>(memory) + each * static_cast<std::size_t>(i);
        // Both formats store 0xAARRGGBB in a native 32-bit word; with
        // ARGB8888 every pixel says it is opaque.
        const std::uint32_t opaque = format == formatArgb8888 ? 0xFF000000u : 0u;
        return PixelTarget{pixels, width, height, width, PixelFormat{16, 8, 0, opaque}, true};
    }

    // Flushes everything sent so far, waiting while the socket is full.
    bool Flush() {
        while (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                return false;
            }
            pollfd out{wl_display_get_fd(display), POLLOUT, 0};
            if (poll(&out, 1, -1) < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    bool Commit(int image, std::span<const PresentRect> rects) override {
        wl_surface_attach(surface, slots[static_cast<std::size_t>(image)].buffer, 0, 0);
        if (damageInBufferPixels) {
            for (const PresentRect& rect : rects) {
                wl_surface_damage_buffer(surface, rect.x, rect.y, rect.width, rect.height);
            }
        } else {
            // Before version 4 damage is in surface units, which a buffer
            // scale would change: the whole surface, then.
            wl_surface_damage(surface, 0, 0, std::numeric_limits<std::int32_t>::max(),
                              std::numeric_limits<std::int32_t>::max());
        }
        wl_surface_commit(surface);
        return Flush();
    }

    bool Dispatch(bool block) override {
        int dispatched = wl_display_dispatch_queue_pending(display, queue);
        if (dispatched < 0) {
            return false;
        }
        while (wl_display_prepare_read_queue(display, queue) != 0) {
            const int more = wl_display_dispatch_queue_pending(display, queue);
            if (more < 0) {
                return false;
            }
            dispatched += more;
        }
        // Whatever we have sent must be out before we wait for an answer.
        if (!Flush()) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd in{wl_display_get_fd(display), POLLIN, 0};
        const int ready = poll(&in, 1, block && dispatched == 0 ? -1 : 0);
        if (ready > 0) {
            // Reads every queue's events: SDL's stay on its queue for its
            // own pumping.
            if (wl_display_read_events(display) < 0) {
                return false;
            }
        } else {
            wl_display_cancel_read(display);
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
        return wl_display_dispatch_queue_pending(display, queue) >= 0;
    }
};

WaylandPresent::WaylandPresent(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

WaylandPresent::~WaylandPresent() = default;

std::unique_ptr<WaylandPresent> WaylandPresent::Start(SDL_Window* window, std::int32_t width, std::int32_t height,
                                                      int buffers) {
    auto connection = std::make_unique<Connection>();
    if (buffers < 1 || buffers > FrameRing::maxImages || width <= 0 || height <= 0 ||
        !WaylandWindow(window, connection->display, connection->surface)) {
        return nullptr;
    }
    connection->width = width;
    connection->height = height;
    connection->buffers = buffers;
    connection->damageInBufferPixels =
        wl_proxy_get_version(reinterpret_cast<wl_proxy*>(connection->surface)) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
    if (!connection->FindSharedMemory() || !connection->MakeBuffers()) {
        return nullptr;
    }
    return std::unique_ptr<WaylandPresent>(new WaylandPresent(std::move(connection)));
}

bool WaylandPresent::ConnectionBroken(SDL_Window* window) {
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    return WaylandWindow(window, display, surface) && wl_display_get_error(display) != 0;
}

int WaylandPresent::Buffers() const { return connection_->buffers; }
std::int32_t WaylandPresent::Width() const { return connection_->width; }
std::int32_t WaylandPresent::Height() const { return connection_->height; }

void WaylandPresent::Attach(RunCanvas& canvas) {
    // Every damage request costs the client a message of its own, which
    // outweighs what the compositor saves on a tighter region: measured
    // with `make bench` on headless sway, two bands ran about 12 % faster
    // than sixteen, and as fast as one, which damages more.
    canvas.SetBandCount(damageBands);
    std::array<PixelTarget, FrameRing::maxImages> targets{};
    for (int i = 0; i < connection_->buffers; ++i) {
        targets[static_cast<std::size_t>(i)] = connection_->Target(i);
    }
    connection_->ring.Start(canvas, connection_->end,
                            std::span<const PixelTarget>(targets.data(), static_cast<std::size_t>(connection_->buffers)));
}

bool WaylandPresent::Show(bool whole) {
    if (connection_->failed || !connection_->ring.Started()) {
        return false;
    }
    if (!connection_->ring.Show(whole)) {
        connection_->failed = true;
    }
    return !connection_->failed;
}

bool WaylandPresent::Failed() const {
    return connection_->failed || wl_display_get_error(connection_->display) != 0;
}

// The frame's own reading (for the releases) moves whatever the compositor
// sent for SDL onto SDL's queue, so the socket need not be asked again.
bool WaylandPresent::NothingToRead() const {
    wl_display* display = connection_->display;
    if (connection_->failed || wl_display_prepare_read(display) != 0) {
        return false;  // events read already wait on SDL's queue
    }
    wl_display_cancel_read(display);
    return true;
}

std::string WaylandPresent::Error() const {
    const int error = wl_display_get_error(connection_->display);
    if (error == EPROTO) {
        return "the compositor refused a request";
    }
    if (error == 0 || error == EPIPE || error == ECONNRESET) {
        return "the connection to the compositor broke";
    }
    return std::string("the connection to the compositor broke: ") + std::strerror(error);
}

std::int64_t WaylandPresent::Waits() const { return connection_->ring.Waits(); }

}  // namespace velmora

#else  // an SDL without its Wayland driver: SDL's own path everywhere

namespace velmora {

struct WaylandPresent::Connection {};

WaylandPresent::WaylandPresent(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
WaylandPresent::~WaylandPresent() = default;
std::unique_ptr<WaylandPresent> WaylandPresent::Start(SDL_Window*, std::int32_t, std::int32_t, int) { return nullptr; }
bool WaylandPresent::ConnectionBroken(SDL_Window*) { return false; }
int WaylandPresent::Buffers() const { return 0; }
std::int32_t WaylandPresent::Width() const { return 0; }
std::int32_t WaylandPresent::Height() const { return 0; }
void WaylandPresent::Attach(RunCanvas&) {}
bool WaylandPresent::Show(bool) { return false; }
bool WaylandPresent::Failed() const { return true; }
bool WaylandPresent::NothingToRead() const { return false; }
std::string WaylandPresent::Error() const { return "there is no Wayland here"; }
std::int64_t WaylandPresent::Waits() const { return 0; }

}  // namespace velmora

#endif
