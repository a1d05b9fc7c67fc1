#include "platform/x11/compositor_damage.h"

#if defined(SDL_VIDEO_DRIVER_X11)

#include <X11/Xlib-xcb.h>
#include <X11/extensions/damageproto.h>
#include <xcb/damage.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <string>

// Last: for the display's request buffer, and the macros it brings would
// break the standard headers.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace velmora::x11 {

namespace {

using namespace std::chrono_literals;

// How often a running program asks whether a compositing manager has come
// or gone.
constexpr auto askEvery = 1s;

// The answer to the request of `sequence`, if it has come: true, with
// `reply` (nullptr when the server refused it), once it is here, without
// waiting for it.
bool AnswerCame(xcb_connection_t* connection, unsigned int sequence, void*& reply) {
    xcb_generic_error_t* error = nullptr;
    reply = nullptr;
    if (xcb_poll_for_reply(connection, sequence, &reply, &error) == 0) {
        return false;
    }
    std::free(error);
    return true;
}

}  // namespace

void CompositorDamage::Start(Display* display, const WindowOnServer& window) {
    display_ = display;
    window_ = window;
    compositing_ = false;
    framesSinceLook_ = 0;
    xcb_connection_t* connection = XGetXCBConnection(display);
    // The extensions are asked after first, so that their answers are in
    // by the time the atom's is.
    xcb_prefetch_extension_data(connection, &xcb_damage_id);
    xcb_prefetch_extension_data(connection, &xcb_xfixes_id);
    const std::string name = "_NET_WM_CM_S" + std::to_string(window.screen);
    pending_[0] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()).sequence;
    step_ = Step::extensions;
}

void CompositorDamage::Look() {
    framesSinceLook_ = 0;
    xcb_connection_t* connection = XGetXCBConnection(display_);
    void* reply = nullptr;
    switch (step_) {
        case Step::off:
            break;
        case Step::extensions: {
            if (!AnswerCame(connection, pending_[0], reply)) {
                break;
            }
            atom_ = reply != nullptr ? static_cast<xcb_intern_atom_reply_t*>(reply)->atom : 0;
            std::free(reply);
            // Asked before the atom, so answered already: these do not wait.
            const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
            const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
            if (atom_ == 0 || damage == nullptr || damage->present == 0 || fixes == nullptr || fixes->present == 0) {
                step_ = Step::off;
                break;
            }
            damageOpcode_ = damage->major_opcode;
            // The server takes a client's requests of an extension only
            // once it has said which version it speaks.
            pending_[0] = xcb_damage_query_version(connection, 1, 1).sequence;
            pending_[1] = xcb_xfixes_query_version(connection, 2, 0).sequence;
            step_ = Step::versions;
            break;
        }
        case Step::versions: {
            if (!AnswerCame(connection, pending_[0], reply)) {
                break;
            }
            // DamageAdd came with DAMAGE 1.1, regions with XFIXES 2.
            const auto* damage = static_cast<xcb_damage_query_version_reply_t*>(reply);
            const bool adds = damage != nullptr && (damage->major_version > 1 ||
                                                    (damage->major_version == 1 && damage->minor_version >= 1));
            std::free(reply);
            AnswerCame(connection, pending_[1], reply);  // answered after the first
            const auto* fixes = static_cast<xcb_xfixes_query_version_reply_t*>(reply);
            const bool regions = fixes != nullptr && fixes->major_version >= 2;
            std::free(reply);
            if (!adds || !regions) {
                step_ = Step::off;
                break;
            }
            region_ = xcb_generate_id(connection);
            const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(window_.width),
                                        static_cast<std::uint16_t>(window_.height)};
            xcb_xfixes_create_region(connection, region_, 1, &whole);
            Ask();
            break;
        }
        case Step::asking:
            if (!AnswerCame(connection, pending_[0], reply)) {
                break;
            }
            compositing_ = reply != nullptr && static_cast<xcb_get_selection_owner_reply_t*>(reply)->owner != 0;
            std::free(reply);
            step_ = Step::known;
            break;
        case Step::known:
            if (std::chrono::steady_clock::now() - asked_ >= askEvery) {
                Ask();
            }
            break;
    }
}

void CompositorDamage::Ask() {
    pending_[0] = xcb_get_selection_owner(XGetXCBConnection(display_), atom_).sequence;
    asked_ = std::chrono::steady_clock::now();
    step_ = Step::asking;
}

// Into Xlib's own buffer, behind the frame's put or copy: one write carries
// both. XCB would send it apart, in a write of its own.
void CompositorDamage::Add() {
    Display* dpy = display_;  // the name Xlib's request macro uses
    LockDisplay(dpy);
    xDamageAddReq* request = nullptr;
    GetReq(DamageAdd, request);
    request->reqType = damageOpcode_;
    request->damageReqType = X_DamageAdd;
    request->drawable = static_cast<CARD32>(window_.window);
    request->region = region_;
    UnlockDisplay(dpy);
    SyncHandle();
}

}  // namespace velmora::x11

#endif
