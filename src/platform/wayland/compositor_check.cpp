/*
 * Connects to the Wayland compositor ahead of SDL and reports whether SDL's driver could run on
 * it. AskTheCompositor settles what it can from the environment, then opens a short-lived
 * connection of its own, on which one roundtrip calls Global for the announced interfaces and
 * fills a Globals on the stack. Missing turns those flags into the first reason found, after the
 * connection is closed.
 */
#include "platform/wayland/compositor_check.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmora::wayland {

namespace {

// The globals SDL's driver binds without asking whether they are there.
struct Globals {
    bool compositor = false;
    bool shm = false;
    bool shell = false;
    bool seat = false;
};

void Global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    Globals& globals = *static_cast<Globals*>(data);
    const auto is = [interface](const char* name) { return std::strcmp(interface, name) == 0; };
    // Runs once per announced global, so each flag is or-ed with its old value: wl_shm arriving
    // after wl_seat must not clear seat.
    globals.compositor = globals.compositor || is("wl_compositor");
    globals.shm = globals.shm || is("wl_shm");
    globals.shell = globals.shell || is("xdg_wm_base");
    globals.seat = globals.seat || is("wl_seat");
}

// Nothing here needs undoing, but libwayland aborts on an event whose listener entry is null.
void GlobalRemoved(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener registryListener{Global, GlobalRemoved};

bool Set(const char* value) { return value != nullptr && value[0] != '\0'; }

// What a compositor that answers lacks for SDL, or empty.
std::string Missing(const Globals& globals) {
    // A compositor with no seat (weston's headless backend) crashes SDL 2.26
    // inside SDL_Init.
    if (!globals.seat) {
        return "no seat (wl_seat), without which SDL's Wayland driver cannot start";
    }
    if (!globals.compositor || !globals.shm) {
        return "no surfaces or shared memory (wl_compositor, wl_shm)";
    }
    if (!globals.shell) {
        return "no desktop windows (xdg_wm_base)";
    }
    return "";
}

}  // namespace

CompositorAnswer AskTheCompositor() {
    // wl_display_connect would take over the inherited descriptor and unset the variable, and
    // disconnecting would close it, leaving SDL none; so the answer is given without connecting.
    if (Set(std::getenv("WAYLAND_SOCKET"))) {
        return {CompositorAnswer::Kind::usable, ""};
    }
    const char* variable = std::getenv("WAYLAND_DISPLAY");
    const bool named = Set(variable);
    // libwayland's own default, as it looks for it.
    const std::string name = named ? variable : "wayland-0";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An absolute name such as /tmp/wl-1 is itself the socket's path and needs no runtime
    // directory.
    if (name[0] != '/' && (runtime == nullptr || runtime[0] != '/')) {
        // libwayland would say on standard error that it has nowhere to look.
        if (!named) {
            return {CompositorAnswer::Kind::unset, "WAYLAND_DISPLAY is not set"};
        }
        return {CompositorAnswer::Kind::nobodyThere,
                "WAYLAND_DISPLAY is " + name + ", but XDG_RUNTIME_DIR, where its socket would be, is not set"};
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        if (!named) {
            return {CompositorAnswer::Kind::unset, "WAYLAND_DISPLAY is not set"};
        }
        return {CompositorAnswer::Kind::nobodyThere, "no Wayland compositor answers at " + name};
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    bool listed = false;
    if (registry != nullptr) {
        wl_registry_add_listener(registry, &registryListener, &globals);
        // Returns once the compositor has handled the registry request, by which time its globals
        // have been announced; negative means the connection failed.
        listed = wl_display_roundtrip(display) >= 0;
        wl_registry_destroy(registry);
    }
    wl_display_disconnect(display);
    if (!listed) {
        return {CompositorAnswer::Kind::nobodyThere, "the Wayland compositor at " + name + " broke the connection"};
    }
    const std::string missing = Missing(globals);
    if (!missing.empty()) {
        return {CompositorAnswer::Kind::lacking, "the Wayland compositor at " + name + " offers " + missing};
    }
    return {CompositorAnswer::Kind::usable, ""};
}

}  // namespace velmora::wayland
