#pragma once

#include <cstdint>
#include <string>

#include "canvas/run_canvas.h"

namespace velmora {

// One way the canvas's frames reach the window: memory the display server
// reads itself (X11 shared memory, Wayland wl_shm buffers), a picture kept
// in the server (an X11 pixmap), the toolkit's own window surface, or the
// page's canvas in a browser. The backend opens one when the window opens
// and the frame never asks which it is; when one fails with the window
// still there, the next way takes over.
class Present {
public:
    enum class Health {
        working,
        // This way stopped working (the server refused an image, say) but the
        // window is still there: another way may take over.
        failed,
        // The window, or the connection to its display, is gone: nothing can
        // take over.
        windowGone,
    };

    virtual ~Present() = default;

    // How many images the canvas must be made for, 1 to RunCanvas::maxTargets.
    virtual int Images() const = 0;
    // Makes the present's images the canvas's targets; the next Show writes
    // them whole. The canvas must have been made the window's inner size for
    // Images() targets, and must outlive the present. False, with Error()
    // saying why, when they cannot be.
    virtual bool Attach(RunCanvas& canvas) = 0;
    // Hands the canvas's picture to the window: what the canvas says changed
    // on screen since the frame shown last (all of it, once the canvas no
    // longer takes the screen to show that frame: RunCanvas::ForgetShown).
    // The request has left the program when this returns. False once
    // Health() is not working. Once a signal has asked the program to end, a
    // frame that would have to wait for the display is left out instead
    // (true, nothing shown): the display may have stopped answering.
    virtual bool Show() = 0;
    virtual Health State() const = 0;
    // Why it is not working, in words that fit after "velmora: lost the
    // window: " or "velmora: cannot open the window: ".
    virtual std::string Error() const = 0;
    // True when the toolkit's connection to the display holds nothing it has
    // not read yet, so that the frame's event poll need not read it; false
    // whenever that is not known.
    virtual bool NothingToRead() { return false; }
    // While the display shows the window to nobody, as far as this way can
    // tell, waits until it shows it again, or until there is something for
    // the toolkit to read, a signal has come or a second has passed; true
    // when it waited, so that the toolkit's events are read next (and, with
    // none, this is asked again). False at once otherwise, once a signal has
    // asked the program to end, and always for a way that cannot tell.
    virtual bool WaitWhileUnseen() { return false; }

    // How many frames found every image still being read by the server,
    // and waited for one.
    std::int64_t Waits() const { return waits_; }

protected:
    Present() = default;
    Present(const Present&) = delete;
    Present& operator=(const Present&) = delete;

    std::int64_t waits_ = 0;
};

}  // namespace velmora
