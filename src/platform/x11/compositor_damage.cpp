#include "platform/x11/compositor_damage.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <string>

#include "platform/x11/sdl_display.h"

namespace velmora::x11 {

namespace {

using namespace std::chrono_literals;

// How often a running program asks whether a compositing manager has come
// or gone.
constexpr auto askEvery = 1s;

}  // namespace

void CompositorDamage::Start(SDL_Window* window, Display* display, const WindowOnServer& target) {
    display_ = display;
    sdlDisplay_ = DisplayOf(window);
    target_ = target;
    compositing_ = false;
    framesSinceLook_ = 0;
    step_ = Step::off;
    if (sdlDisplay_ == nullptr) {
        return;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(target.screen);
    xcb_connection_t* connection = XGetXCBConnection(sdlDisplay_);
    pending_ = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()).sequence;
    xcb_flush(connection);
    step_ = Step::naming;
}

void CompositorDamage::Look() {
    framesSinceLook_ = 0;
    if (step_ == Step::off) {
        return;
    }
    if (step_ == Step::known) {
        if (std::chrono::steady_clock::now() - asked_ >= askEvery) {
            Ask();
        }
        return;
    }
    xcb_connection_t* connection = XGetXCBConnection(sdlDisplay_);
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const int came = xcb_poll_for_reply(connection, pending_, &reply, &error);
    // Reading for the answer may have read SDL's events too.
    NoteReadThroughXcb(sdlDisplay_);
    if (came == 0) {
        return;
    }
    std::free(error);
    if (step_ == Step::naming) {
        atom_ = reply != nullptr ? static_cast<xcb_intern_atom_reply_t*>(reply)->atom : 0;
        std::free(reply);
        if (atom_ == 0) {
            step_ = Step::off;
            return;
        }
        Ask();
        return;
    }
    compositing_ = reply != nullptr && static_cast<xcb_get_selection_owner_reply_t*>(reply)->owner != 0;
    std::free(reply);
    step_ = Step::known;
    if (compositing_ && !ready_ && !unable_) {
        ready_ = MakeReady();
        unable_ = !ready_;
    }
}

void CompositorDamage::Ask() {
    xcb_connection_t* connection = XGetXCBConnection(sdlDisplay_);
    pending_ = xcb_get_selection_owner(connection, static_cast<xcb_atom_t>(atom_)).sequence;
    xcb_flush(connection);
    asked_ = std::chrono::steady_clock::now();
    step_ = Step::asking;
}

// The server takes a client's requests of an extension only once the
// client has said which version of it it speaks: DamageAdd came with
// DAMAGE 1.1, regions with XFIXES 2. These wait for the server, once.
bool CompositorDamage::MakeReady() {
    int events = 0;
    int errors = 0;
    int major = 0;
    int minor = 0;
    if (!XDamageQueryExtension(display_, &events, &errors) || !XDamageQueryVersion(display_, &major, &minor) ||
        (major < 1 || (major == 1 && minor < 1))) {
        return false;
    }
    if (!XFixesQueryExtension(display_, &events, &errors) || !XFixesQueryVersion(display_, &major, &minor) ||
        major < 2) {
        return false;
    }
    XRectangle whole{0, 0, static_cast<unsigned short>(target_.width), static_cast<unsigned short>(target_.height)};
    region_ = XFixesCreateRegion(display_, &whole, 1);
    return region_ != 0;
}

// Into Xlib's buffer, behind the frame's put or copy: one write carries both.
void CompositorDamage::Add() { XDamageAdd(display_, target_.window, region_); }

}  // namespace velmora::x11
