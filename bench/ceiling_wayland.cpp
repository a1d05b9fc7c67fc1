// The Wayland ceiling loop: a window from SDL's Wayland driver, then plain
// libwayland. A few wl_shm buffers; each frame goes into the free buffer
// the compositor let go of longest ago, brought up from the frame it held
// by stores worked out beforehand, and is attached, damaged where it
// differs from the frame before, and committed. Releases already read are
// taken for nothing; the connection is read only when no buffer is free.
#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ceiling_child.h"
#include "ceilings.h"
#include "frame_changes.h"

namespace velmora::bench {

namespace {

// Fixes the length of the slot array, so the asked-for image count is clamped to this before any
// buffer is made.
constexpr int maxBuffers = 8;
// Stores are worked out for a buffer that holds a frame up to this many
// frames old; an older one is written whole.
constexpr int maxLag = 12;
// The loop runs a fixed number of frames: sway 1.7 was seen to crash on a
// window closed soon after it opened.
constexpr double loopSeconds = 1.5;

// wl_surface.attach, damage_buffer and commit, in bytes on the wire.
constexpr std::int64_t attachBytes = 20;
// An 8-byte message header plus four 4-byte integers (x, y, width, height); attach carries three
// arguments after its header, commit none.
constexpr std::int64_t damageBytes = 24;
constexpr std::int64_t commitBytes = 8;

// Holds the window, the connection objects and the buffers. Each slot keeps a pointer back to its
// client, and the buffer listeners keep pointers to the slots, so a client must stay at one
// address once Open has run.
struct Client {
    struct Slot {
        Client* owner = nullptr;
        wl_buffer* buffer = nullptr;
        void* pixels = nullptr;
        bool held = false;
        std::int64_t holds = -1;  // the frame it holds; -1 none yet
        // An order, not a time: the value of the owner's release counter when this buffer last
        // came back. It stays 0 until the first release, so unused buffers are picked ahead of
        // returned ones.
        std::int64_t releasedAt = 0;
    };

    bool sdlStarted = false;
    SDL_Window* window = nullptr;
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    // A queue apart from SDL's own, so dispatching it runs only the listeners set here and leaves
    // the window's events to SDL.
    wl_event_queue* queue = nullptr;
    wl_display* wrapper = nullptr;
    wl_shm* shm = nullptr;
    wl_shm_pool* pool = nullptr;
    // mmap reports failure with MAP_FAILED rather than null, so that value also stands for
    // "nothing mapped" in the destructor.
    void* memory = MAP_FAILED;
    std::size_t size = 0;
    std::array<Slot, maxBuffers> slots{};
    int buffers = 0;
    std::int64_t releases = 0;
    std::string error;

    // Also runs after an Open that stopped halfway, hence a test before each step. The order
    // matters: the proxies go before the queue they are assigned to, and all of them before SDL
    // closes the connection, which belongs to SDL.
    ~Client() {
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
        auto* self = static_cast<Client*>(data);
        if (self->shm == nullptr && std::strcmp(interface, wl_shm_interface.name) == 0) {
            self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        }
    }
    static void Removed(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{Global, Removed};
    // Runs only while the private queue is dispatched, so a buffer's state changes at known points
    // in the loop and never while it is being written.
    static void Release(void* data, wl_buffer*) {
        auto* slot = static_cast<Slot*>(data);
        slot->held = false;
        slot->releasedAt = ++slot->owner->releases;
    }
    static constexpr wl_buffer_listener bufferListener{Release};

    // On failure it leaves a message in `error` and whatever was already made to the destructor.
    bool Open(std::int32_t width, std::int32_t height, int count) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error = std::string("SDL did not start: ") + SDL_GetError();
            return false;
        }
        sdlStarted = true;
        window = SDL_CreateWindow("Velmora ceiling", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, 0);
        SDL_SysWMinfo info;
        // SDL reads the version from the struct to know its layout, so it must be filled in before
        // SDL_GetWindowWMInfo.
        SDL_VERSION(&info.version);
        if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
            info.subsystem != SDL_SYSWM_WAYLAND) {
            error = "no window on SDL's Wayland driver";
            return false;
        }
        display = info.info.wl.display;
        surface = info.info.wl.surface;
        queue = wl_display_create_queue(display);
        wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        // Objects inherit the queue of the proxy that makes them. Setting it on a wrapper before
        // the registry exists puts the registry, and then the shm, pool and buffers, on the
        // private queue without moving SDL's display off its own.
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        wl_registry* registry = wl_display_get_registry(wrapper);
        wl_registry_add_listener(registry, &registryListener, this);
        // Global runs inside this round trip, so `shm` is set on return if the compositor
        // announced it.
        wl_display_roundtrip_queue(display, queue);
        wl_registry_destroy(registry);
        if (shm == nullptr) {
            error = "the compositor offers no wl_shm";
            return false;
        }
        const std::size_t each = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        size = each * static_cast<std::size_t>(count);
        const int fd = memfd_create("ceiling", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
            (memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
            if (fd >= 0) {
                close(fd);
            }
            error = "no shared memory for the buffers";
            return false;
        }
        pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
        // The pool request holds its own duplicate of the descriptor and the mapping outlives it,
        // so ours can be closed at once.
        close(fd);
        for (int i = 0; i < count; ++i) {
            Slot& slot = slots[static_cast<std::size_t>(i)];
            slot.owner = this;
            slot.pixels = static_cast<std::uint8_t*>(memory) + each * static_cast<std::size_t>(i);
            slot.buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(each * static_cast<std::size_t>(i)),
                                                    width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
            wl_buffer_add_listener(slot.buffer, &bufferListener, &slot);
        }
        buffers = count;
        // Buffer creation has no reply; a protocol error over the pool or a buffer shows up as a
        // failed round trip here.
        if (wl_display_roundtrip_queue(display, queue) < 0) {
            error = "the compositor refused the buffers";
            return false;
        }
        return true;
    }

    // Reads the connection, waiting for something to come.
    bool Read() {
        // Preparing a read fails while the queue still holds undispatched events, so these are run
        // first. Once it succeeds, the read must be either carried out or cancelled, which each
        // path below does.
        while (wl_display_prepare_read_queue(display, queue) != 0) {
            if (wl_display_dispatch_queue_pending(display, queue) < 0) {
                return false;
            }
        }
        // Commits still sitting in the output buffer must go out before the wait, or the
        // compositor may have nothing to answer. EAGAIN only means the socket is full for now.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd in{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&in, 1, -1) > 0) {
            if (wl_display_read_events(display) < 0) {
                return false;
            }
        } else {
            wl_display_cancel_read(display);
        }
        // What arrived may belong to SDL's queue, so success does not promise a release; the
        // caller looks for a free buffer again and repeats.
        return wl_display_dispatch_queue_pending(display, queue) >= 0;
    }

    // The free buffer let go of longest ago; -1 when every one is held.
    int Free() const {
        int best = -1;
        for (int i = 0; i < buffers; ++i) {
            const Slot& slot = slots[static_cast<std::size_t>(i)];
            // The strict comparison leaves ties to the lowest index, so the first frames go into
            // buffers 0, 1, 2 and so on.
            if (!slot.held && (best < 0 || slot.releasedAt < slots[static_cast<std::size_t>(best)].releasedAt)) {
                best = i;
            }
        }
        return best;
    }

    bool Flush() {
        // A full socket is waited on until it takes more, so a frame's requests have all been
        // handed over when this returns true.
        while (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                return false;
            }
            pollfd out{wl_display_get_fd(display), POLLOUT, 0};
            poll(&out, 1, -1);
        }
        return true;
    }
};

}  // namespace

// Builds the tables of stores and damage for all frames first, so that a timed step only looks
// them up, writes and sends.
int RunWaylandCeiling(const CeilingLoop& loop) {
    const FrameChanges changes;
    Client client;
    const int count = std::clamp(loop.images, 1, maxBuffers);
    if (!client.Open(changes.Width(), changes.Height(), count)) {
        return ReportError(client.error);
    }
    const PixelFormat format{};
    const std::int32_t pitch = changes.Width();
    // byLag[lag - 1][f]: the stores that bring a buffer holding frame f - lag
    // to frame f; whole[f] writes all of frame f.
    std::vector<std::vector<std::vector<Store>>> byLag(maxLag, std::vector<std::vector<Store>>(FrameChanges::frames));
    std::vector<std::vector<Store>> whole(FrameChanges::frames);
    std::vector<std::vector<PresentRect>> damage(FrameChanges::frames);
    for (int f = 0; f < FrameChanges::frames; ++f) {
        for (int lag = 1; lag <= maxLag; ++lag) {
            // Adding the frame count keeps the index from going negative: for f = 2 and lag = 5
            // the buffer holds frame 357.
            byLag[static_cast<std::size_t>(lag - 1)][static_cast<std::size_t>(f)] =
                StoresFor(changes.Changes((f - lag + FrameChanges::frames) % FrameChanges::frames, f), format, pitch);
        }
        whole[static_cast<std::size_t>(f)] = StoresFor(changes.Changes(-1, f), format, pitch);
        // Damage is measured against the frame on screen, whatever the buffer's age; the stores
        // depend on the frame the buffer itself holds. Frame 0 follows frame 359.
        const int shown = (f + FrameChanges::frames - 1) % FrameChanges::frames;
        damage[static_cast<std::size_t>(f)] = changes.Damage(shown, f, loop.shape, loop.bands);
    }
    LoopCounts counts;
    std::int64_t frame = 0;
    bool first = true;
    auto step = [&]() {
        if (frame % FrameChanges::frames == 0) {
            // The window's own events (a ping, a configure) now and then.
            SDL_Event event;
            while (SDL_PollEvent(&event) != 0) {
            }
        }
        // Dispatches only what is already queued, without touching the socket.
        if (wl_display_dispatch_queue_pending(client.display, client.queue) < 0) {
            return false;
        }
        int image = client.Free();
        if (image < 0) {
            // Counts frames that had to wait, not reads: one wait may take several.
            ++counts.waits;
            while (image < 0) {
                if (!client.Read()) {
                    return false;
                }
                image = client.Free();
            }
        }
        Client::Slot& slot = client.slots[static_cast<std::size_t>(image)];
        const auto angle = static_cast<std::size_t>(frame % FrameChanges::frames);
        const std::int64_t lag = frame - slot.holds;
        const std::vector<Store>& stores =
            slot.holds < 0 || lag > maxLag ? whole[angle] : byLag[static_cast<std::size_t>(lag - 1)][angle];
        MakeStores(stores, slot.pixels, 4);
        slot.holds = frame;
        wl_surface_attach(client.surface, slot.buffer, 0, 0);
        // Nothing has been shown yet, so the usual damage against frame 359 would not cover the
        // window.
        if (first) {
            wl_surface_damage_buffer(client.surface, 0, 0, changes.Width(), changes.Height());
            first = false;
        } else {
            for (const PresentRect& rect : damage[angle]) {
                wl_surface_damage_buffer(client.surface, rect.x, rect.y, rect.width, rect.height);
            }
        }
        wl_surface_commit(client.surface);
        // From here the compositor may read the pixels, so the buffer is out of Free's reach until
        // its release is dispatched.
        slot.held = true;
        const auto rects = static_cast<std::int64_t>(damage[angle].size());
        counts.rects += rects;
        // Attach and commit, plus one damage request per rectangle: three rectangles make 5
        // requests and 20 + 8 + 72 = 100 bytes.
        counts.requests += 2 + rects;
        counts.bytes += attachBytes + commitBytes + damageBytes * rects;
        ++frame;
        return client.Flush();
    };
    LoopFigures figures;
    const bool ran = TimeLoop(step, [&] { return counts; }, true, loopSeconds, figures);
    return ran ? ReportLoop(figures) : ReportError("the connection to the compositor broke");
}

}  // namespace velmora::bench
