/*
 * Shows a moving box through shared-memory buffers on a Wayland surface borrowed from SDL. Open
 * builds the state in order: SDL window, private event queue, wl_shm, one mapping cut into
 * buffers, first commit. Each Frame then reads release events, picks a buffer the compositor has
 * given back, draws and commits. The held flags tie the two sides together: a commit sets one, a
 * release event clears it. Frame needs an Open that returned true.
 */
#include "plain_shm_loop.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace velmora {

struct PlainShmLoop::Wayland {
    struct Slot {
        Wayland* owner = nullptr;
        wl_buffer* buffer = nullptr;
        std::uint32_t* pixels = nullptr;
        // True from the commit until the compositor's release event; while it is set, the pixels
        // must not be written.
        bool held = false;
    };

    bool sdlStarted = false;
    SDL_Window* window = nullptr;
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    wl_event_queue* queue = nullptr;
    wl_display* wrapper = nullptr;
    wl_shm* shm = nullptr;
    wl_shm_pool* pool = nullptr;
    void* memory = MAP_FAILED;
    std::size_t size = 0;
    // Fixed storage, because each buffer's listener keeps a pointer to its slot. The array's size
    // is also the limit Open puts on the number of buffers.
    std::array<Slot, 8> slots{};
    int buffers = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t box = 0;
    std::int32_t frame = 0;
    int next = 0;
    std::int64_t waits = 0;

    // Also cleans up after an Open that stopped halfway, so each step checks that its object was
    // made. Proxies go before the queue they are attached to, and all of them before SDL, which
    // owns the display connection.
    ~Wayland() {
        for (Slot& slot : slots) {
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
            munmap(memory, size);
        }
        if (wrapper != nullptr) {
            wl_proxy_wrapper_destroy(wrapper);
        }
        if (queue != nullptr) {
            wl_event_queue_destroy(queue);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        if (sdlStarted) {
            SDL_Quit();
        }
    }

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<Wayland*>(data);
        if (self->shm == nullptr && std::strcmp(interface, wl_shm_interface.name) == 0) {
            self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        }
    }
    // Does nothing, but libwayland calls through the listener table, so the entry has to exist.
    static void Removed(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{Global, Removed};
    static void Release(void* data, wl_buffer*) { static_cast<Slot*>(data)->held = false; }
    static constexpr wl_buffer_listener bufferListener{Release};

    // Moves events from the socket to this queue and runs their handlers; with block set, it
    // sleeps until the socket has something to read. False means the connection failed.
    bool Read(bool block) {
        // The prepare call is refused while events are still queued, so those are dispatched
        // first. Once it succeeds, each path must either read or cancel, or a later reader could
        // wait for this one.
        while (wl_display_prepare_read_queue(display, queue) != 0) {
            if (wl_display_dispatch_queue_pending(display, queue) < 0) {
                return false;
            }
        }
        // EAGAIN only says the socket is full; the unsent requests stay buffered for a later
        // flush.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd in{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&in, 1, block ? -1 : 0) > 0) {
            if (wl_display_read_events(display) < 0) {
                return false;
            }
        } else {
            wl_display_cancel_read(display);
        }
        return wl_display_dispatch_queue_pending(display, queue) >= 0;
    }

    // Searches round the ring from next, so buffers are taken in turn: with 3 buffers and next at
    // 2 it tries 2, 0, 1. Gives -1 when all are held.
    int Free() const {
        for (int k = 0; k < buffers; ++k) {
            const int i = (next + k) % buffers;
            if (!slots[static_cast<std::size_t>(i)].held) {
                return i;
            }
        }
        return -1;
    }
};

// Constructor and destructor are defined here because unique_ptr needs the complete Wayland type
// to delete it.
PlainShmLoop::PlainShmLoop() = default;
PlainShmLoop::~PlainShmLoop() = default;

std::int64_t PlainShmLoop::Waits() const { return wayland_ != nullptr ? wayland_->waits : 0; }

bool PlainShmLoop::Open(std::int32_t width, std::int32_t height, int buffers, std::int32_t box) {
    wayland_ = std::make_unique<Wayland>();
    Wayland& w = *wayland_;
    if (buffers < 1 || buffers > static_cast<int>(w.slots.size())) {
        error_ = "too many buffers";
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error_ = std::string("SDL did not start: ") + SDL_GetError();
        return false;
    }
    w.sdlStarted = true;
    w.window = SDL_CreateWindow("Velmora", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, 0);
    SDL_SysWMinfo info;
    // SDL reads the version in info to know which layout the caller was built with, so it must be
    // filled in before the query.
    SDL_VERSION(&info.version);
    if (w.window == nullptr || SDL_GetWindowWMInfo(w.window, &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_WAYLAND) {
        error_ = "no window on SDL's Wayland driver";
        return false;
    }
    w.display = info.info.wl.display;
    w.surface = info.info.wl.surface;
    w.queue = wl_display_create_queue(w.display);
    // Objects made through the wrapper start out on the private queue, and so do the objects made
    // from them. Their events then reach Read and not SDL's own dispatching, with no gap in which
    // one could land on the default queue.
    w.wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(w.display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(w.wrapper), w.queue);
    wl_registry* registry = wl_display_get_registry(w.wrapper);
    wl_registry_add_listener(registry, &Wayland::registryListener, &w);
    // The globals are announced during this round trip, so shm is set by the time it returns if
    // the compositor has one.
    wl_display_roundtrip_queue(w.display, w.queue);
    wl_registry_destroy(registry);
    if (w.shm == nullptr) {
        error_ = "the compositor offers no wl_shm";
        return false;
    }
    // Four bytes a pixel: at 640 by 480 a buffer takes 1228800 bytes, and buffer 2 starts at byte
    // 2457600 of the mapping.
    const std::size_t each = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    w.size = each * static_cast<std::size_t>(buffers);
    const int fd = memfd_create("shm-loop", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(w.size)) != 0 ||
        (w.memory = mmap(nullptr, w.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
        if (fd >= 0) {
            close(fd);
        }
        error_ = "no shared memory for the buffers";
        return false;
    }
    std::memset(w.memory, 0, w.size);
    w.pool = wl_shm_create_pool(w.shm, fd, static_cast<std::int32_t>(w.size));
    // The descriptor can go now: the mapping keeps the memory alive, and libwayland has its own
    // duplicate to send.
    close(fd);
    for (int i = 0; i < buffers; ++i) {
        Wayland::Slot& slot = w.slots[static_cast<std::size_t>(i)];
        slot.owner = &w;
        slot.pixels = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(w.memory) + each * static_cast<std::size_t>(i));
        slot.buffer = wl_shm_pool_create_buffer(w.pool, static_cast<std::int32_t>(each * static_cast<std::size_t>(i)),
                                                width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(slot.buffer, &Wayland::bufferListener, &slot);
    }
    w.buffers = buffers;
    w.width = width;
    w.height = height;
    w.box = box;
    // Makes the server handle the pool and buffer requests now, so that a protocol error shows up
    // here and not in a timed frame.
    if (wl_display_roundtrip_queue(w.display, w.queue) < 0) {
        error_ = "the compositor refused the buffers";
        return false;
    }
    // The first frame whole, so the window maps.
    wl_surface_attach(w.surface, w.slots[0].buffer, 0, 0);
    wl_surface_damage_buffer(w.surface, 0, 0, width, height);
    wl_surface_commit(w.surface);
    w.slots[0].held = true;
    // The remainder keeps next in range with a single buffer, where it gives 0.
    w.next = 1 % buffers;
    return wl_display_flush(w.display) >= 0 || errno == EAGAIN;
}

bool PlainShmLoop::Frame() {
    Wayland& w = *wayland_;
    SDL_Event event;
    SDL_PollEvent(&event);
    if (!w.Read(false)) {
        return false;
    }
    int image = w.Free();
    if (image < 0) {
        // Counted once per frame, however many reads it takes before a buffer comes free.
        ++w.waits;
        while (image < 0) {
            if (!w.Read(true)) {
                return false;
            }
            image = w.Free();
        }
    }
    Wayland::Slot& slot = w.slots[static_cast<std::size_t>(image)];
    // The box walks along a row of the window, a new colour each frame.
    const std::int32_t span = w.width - w.box;
    // Seven pixels a frame, wrapping before the box would cross the right edge: with a width of
    // 640 and a box of 64, span is 576, and frame 83 gives 581 % 576 = 5.
    const std::int32_t x = (w.frame * 7) % span;
    const std::int32_t y = (w.height - w.box) / 2;
    const std::uint32_t colour = 0x00FF00u ^ static_cast<std::uint32_t>(w.frame & 0xFF);
    for (std::int32_t row = y; row < y + w.box; ++row) {
        std::uint32_t* line = slot.pixels + static_cast<std::ptrdiff_t>(row) * w.width + x;
        for (std::int32_t column = 0; column < w.box; ++column) {
            line[column] = colour;
        }
    }
    ++w.frame;
    wl_surface_attach(w.surface, slot.buffer, 0, 0);
    wl_surface_damage_buffer(w.surface, x, y, w.box, w.box);
    wl_surface_commit(w.surface);
    // Setting this after the commit cannot overwrite a release, since releases are dispatched only
    // inside Read.
    slot.held = true;
    w.next = (image + 1) % w.buffers;
    return wl_display_flush(w.display) >= 0 || errno == EAGAIN;
}

}  // namespace velmora
