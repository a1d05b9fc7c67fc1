#include "platform/x11/compositor_damage.h"

#include <X11/Xlib-xcb.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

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

void CompositorDamage::Start(SDL_Window* window, Connection& connection) {
    connection_ = &connection;
    sdlDisplay_ = DisplayOf(window);
    compositing_ = false;
    framesSinceLook_ = 0;
    step_ = Step::off;
    if (sdlDisplay_ == nullptr) {
        return;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(connection.Window().screen);
    xcb_connection_t* sdls = XGetXCBConnection(sdlDisplay_);
    pending_ = xcb_intern_atom(sdls, 0, static_cast<std::uint16_t>(name.size()), name.c_str()).sequence;
    xcb_flush(sdls);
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
// DAMAGE 1.1, regions with XFIXES 2. Both questions go at once, and this
// waits for the answers, once.
bool CompositorDamage::MakeReady() {
    Connection& connection = *connection_;
    if (!connection.Has(xcb_damage_id) || !connection.Has(xcb_xfixes_id)) {
        return false;
    }
    xcb_connection_t* xcb = connection.Xcb();
    const unsigned int damageAsked = xcb_damage_query_version(xcb, 1, 1).sequence;
    const unsigned int fixesAsked = xcb_xfixes_query_version(xcb, 2, 0).sequence;
    const auto damage = connection.WaitFor<xcb_damage_query_version_reply_t>(damageAsked);
    const auto fixes = connection.WaitFor<xcb_xfixes_query_version_reply_t>(fixesAsked);
    if (damage == nullptr || fixes == nullptr || fixes->major_version < 2 ||
        (damage->major_version < 1 || (damage->major_version == 1 && damage->minor_version < 1))) {
        return false;
    }
    const WindowOnServer& window = connection.Window();
    const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(window.width), static_cast<std::uint16_t>(window.height)};
    region_ = connection.NewId();
    xcb_xfixes_create_region(xcb, region_, 1, &whole);
    return true;
}

// Behind the frame's put or copy: one write carries both.
void CompositorDamage::Add() { xcb_damage_add(connection_->Xcb(), connection_->Window().window, region_); }

}  // namespace velmora::x11
