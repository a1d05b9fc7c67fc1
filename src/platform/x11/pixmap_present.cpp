#include "platform/x11/pixmap_present.h"

#include <SDL.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

#include "canvas/changed_runs.h"
#include "platform/quit_request.h"
#include "platform/x11/compositor_damage.h"
#include "platform/x11/x11_connection.h"

namespace velmora::x11 {

namespace {

// The picture's pixels, 16 or 32 bits each as the window's are, row after
// row: the canvas writes them as pixels of that width.
class Pixels {
public:
    void Make(int bytesPerPixel, std::size_t count) {
        narrow_.assign(bytesPerPixel == 2 ? count : 0, 0);
        wide_.assign(bytesPerPixel == 2 ? 0 : count, 0);
    }
    void* Data() { return narrow_.empty() ? static_cast<void*>(wide_.data()) : static_cast<void*>(narrow_.data()); }

private:
    std::vector<std::uint16_t> narrow_;
    std::vector<std::uint32_t> wide_;
};

class PixmapPresent final : public Present {
public:
    ~PixmapPresent() override {
        if (picture_ != nullptr) {
            picture_->data = nullptr;  // ours
            XDestroyImage(picture_);
        }
        Display* display = connection_.X();
        if (display != nullptr && pixmap_ != 0) {
            XFreePixmap(display, pixmap_);
        }
        if (display != nullptr && pixmapGc_ != nullptr) {
            XFreeGC(display, pixmapGc_);
        }
        for (const Fill& fill : fills_) {
            if (display != nullptr && fill.gc != nullptr) {
                XFreeGC(display, fill.gc);
            }
        }
    }

    bool Open(SDL_Window* window) {
        if (!connection_.Open(window)) {
            return false;
        }
        Display* display = connection_.X();
        const WindowOnServer& target = connection_.Window();
        const auto width = static_cast<unsigned int>(target.width);
        const auto height = static_cast<unsigned int>(target.height);
        const int pad = connection_.Format().bytesPerPixel * 8;
        picture_ = XCreateImage(display, target.visual, static_cast<unsigned int>(target.depth), ZPixmap, 0, nullptr,
                                width, height, pad, 0);
        if (picture_ == nullptr) {
            return false;
        }
        // Written in this machine's byte order; Xlib turns it into the
        // server's when it sends it.
        picture_->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        if (XInitImage(picture_) == 0) {
            return false;
        }
        pixels_.Make(connection_.Format().bytesPerPixel,
                     static_cast<std::size_t>(picture_->bytes_per_line / connection_.Format().bytesPerPixel) * height);
        picture_->data = static_cast<char*>(pixels_.Data());
        pixmap_ = XCreatePixmap(display, target.window, width, height, static_cast<unsigned int>(target.depth));
        XGCValues values{};
        values.graphics_exposures = False;
        pixmapGc_ = XCreateGC(display, pixmap_, GCGraphicsExposures, &values);
        xcb_ = XGetXCBConnection(display);
        damage_.Start(window, display, target);
        connection_.Sync();
        return pixmapGc_ != nullptr && State() == Health::working;
    }

    int Images() const override { return 1; }

    bool Attach(RunCanvas& canvas) override {
        const WindowOnServer& target = connection_.Window();
        const PixelFormat& format = connection_.Format();
        // Only the rows kept as plain pixels are sent from here.
        canvas.AttachTarget(0, {pixels_.Data(), target.width, target.height,
                                picture_->bytes_per_line / format.bytesPerPixel, format, false, true});
        canvas_ = &canvas;
        // One box around each band's changes. Boxes around the moved edges
        // copy a third of the pixels, but the server then waits for the
        // client, and every frame's write must wake it: measured on Xvfb
        // without MIT-SHM (the program's VELMORA_FPS line, in turn), 45 800
        // frames a second with band boxes, 42 700 with edge boxes.
        canvas.SetDamage(RunCanvas::Damage::bandBoxes, RunCanvas::defaultBands);
        runs_.reserve(canvas.MaxChangedRuns());
        unanswered_.reserve(inFlight);
        plainRows_.reserve(static_cast<std::size_t>(canvas.Height()));
        joiner_.Reserve(canvas.MaxChangedRuns());
        rects_.reserve(canvas.MaxChangedRuns());
        colours_.reserve(canvas.MaxChangedRuns());
        return true;
    }

    // The server keeps the picture in the pixmap, so a frame sends what
    // changed in it as runs, not pixels: rectangles of one colour, one
    // request a colour, from the canvas's runs. Rows the canvas keeps as
    // plain pixels go as image bands, which Xlib copies into its requests
    // at once. Then one copy, clipped to what changed on screen, shows the
    // whole frame. What comes back is an answer a frame and the errors,
    // read every so often.
    bool Show() override {
        if (canvas_ == nullptr || State() != Health::working) {
            return false;
        }
        // Room for this frame on the way to the server first: once a signal
        // has asked the program to end, a frame that would wait is left out.
        if (!AskForAnAnswer()) {
            return true;
        }
        canvas_->ChangedRuns(0, runs_, plainRows_);
        const std::span<const PresentRect> rects = canvas_->Present(0);
        if (rects.empty()) {
            return true;
        }
        Display* display = connection_.X();
        const WindowOnServer& target = connection_.Window();
        SendFills(joiner_.Join(runs_));
        for (std::size_t i = 0; i < plainRows_.size();) {
            // Rows next to one another go as one band.
            std::size_t end = i + 1;
            while (end < plainRows_.size() && plainRows_[end] == plainRows_[end - 1] + 1) {
                ++end;
            }
            const std::int32_t top = plainRows_[i];
            XPutImage(display, pixmap_, pixmapGc_, picture_, 0, top, 0, top, static_cast<unsigned int>(target.width),
                      static_cast<unsigned int>(plainRows_[end - 1] + 1 - top));
            i = end;
        }
        connection_.ClipTo(rects);
        XCopyArea(display, pixmap_, target.window, connection_.Context(), 0, 0,
                  static_cast<unsigned int>(target.width), static_cast<unsigned int>(target.height), 0, 0);
        damage_.FrameShown();
        // A flush would also read the connection, a system call that finds
        // nothing nearly every frame; the errors can wait a few frames.
        if (++framesSinceRead_ >= readEvery) {
            framesSinceRead_ = 0;
            XFlush(display);
        } else {
            xcb_flush(xcb_);
        }
        return State() == Health::working;
    }

    Health State() const override { return connection_.State(); }
    std::string Error() const override { return connection_.Error(); }
    bool NothingToRead() override { return connection_.NothingToRead(); }

private:
    // Nothing comes back for the frames themselves, so nothing would stop
    // the program drawing faster than the server takes them in: on a slow
    // link, seconds of frames would wait on the way, and the picture and
    // the answer to a close request behind them. So each frame ends with a
    // request the server answers at once and at no cost, and the answers
    // say how far it has got. A frame waits only when the oldest of the
    // last `inFlight` is still unanswered: the way to the server holds
    // about a round trip's worth. Measured over a link of 50 ms each way
    // and 10 Mbit/s (tests/remote_test.cpp's), 32 frames keep it 73 % busy,
    // 48 and more all of it; on a local server without MIT-SHM 48 cost
    // nothing (28 600 frames a second against 27 300 unbounded, in turn).
    // False when the program is to end and the server has not answered:
    // the frame is left out then.
    bool AskForAnAnswer() {
        if (unanswered_.size() >= inFlight) {
            TakeAnswers();
            if (unanswered_.size() >= inFlight && !WaitForTheOldestAnswer()) {
                return false;
            }
        }
        unanswered_.push_back(xcb_get_input_focus(xcb_).sequence);
        return true;
    }

    // The answers XCB has read already, oldest first.
    void TakeAnswers() {
        auto answered = unanswered_.begin();
        while (answered != unanswered_.end() && TakeAnswer(*answered)) {
            ++answered;
        }
        unanswered_.erase(unanswered_.begin(), answered);
    }

    bool TakeAnswer(unsigned int sequence) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(xcb_, sequence, &reply, &error) == 0) {
            return false;
        }
        if (reply == nullptr && error == nullptr) {
            connection_.NoteBroken();
        }
        std::free(reply);
        std::free(error);
        return true;
    }

    // Until the oldest answer comes, the connection breaks or a signal asks
    // the program to end (false then: a server that has stopped answering
    // would keep the wait going).
    bool WaitForTheOldestAnswer() {
        ++waits_;
        xcb_flush(xcb_);
        while (!TakeAnswer(unanswered_.front())) {
            const quit::Wait waited = quit::Poll(xcb_get_file_descriptor(xcb_), POLLIN, -1);
            if (waited == quit::Wait::quit) {
                return false;
            }
            if (waited == quit::Wait::failed) {
                connection_.NoteBroken();
                break;
            }
        }
        unanswered_.erase(unanswered_.begin());
        TakeAnswers();
        return true;
    }

    // A graphics context for each of the last few colours filled with, so
    // that a frame of the usual two colours changes none.
    struct Fill {
        ColourValue colour = 0;
        GC gc = nullptr;
    };
    static constexpr int readEvery = 64;
    static constexpr std::size_t inFlight = 48;

    GC ContextFor(ColourValue colour) {
        for (const Fill& fill : fills_) {
            if (fill.gc != nullptr && fill.colour == colour) {
                return fill.gc;
            }
        }
        Fill& reused = fills_[nextFill_];
        nextFill_ = (nextFill_ + 1) % fills_.size();
        const unsigned long pixel = connection_.Format().Encode(colour);
        if (reused.gc == nullptr) {
            XGCValues values{};
            values.graphics_exposures = False;
            values.foreground = pixel;
            reused.gc = XCreateGC(connection_.X(), pixmap_, GCGraphicsExposures | GCForeground, &values);
        } else {
            XSetForeground(connection_.X(), reused.gc, pixel);
        }
        reused.colour = colour;
        return reused.gc;
    }

    // One request for each colour, its rectangles in the order they came.
    void SendFills(std::span<const FillRect> fills) {
        colours_.clear();
        for (const FillRect& fill : fills) {
            if (std::find(colours_.begin(), colours_.end(), fill.colour) == colours_.end()) {
                colours_.push_back(fill.colour);
            }
        }
        for (const ColourValue colour : colours_) {
            rects_.clear();
            for (const FillRect& fill : fills) {
                if (fill.colour == colour) {
                    rects_.push_back({static_cast<short>(fill.rect.x), static_cast<short>(fill.rect.y),
                                      static_cast<unsigned short>(fill.rect.width),
                                      static_cast<unsigned short>(fill.rect.height)});
                }
            }
            XFillRectangles(connection_.X(), pixmap_, ContextFor(colour), rects_.data(), static_cast<int>(rects_.size()));
        }
    }

    Connection connection_;
    xcb_connection_t* xcb_ = nullptr;
    std::vector<unsigned int> unanswered_;
    CompositorDamage damage_;
    RunCanvas* canvas_ = nullptr;
    std::vector<RunCanvas::ChangedRun> runs_;
    std::vector<std::int32_t> plainRows_;
    RunJoiner joiner_;
    std::vector<XRectangle> rects_;
    std::vector<ColourValue> colours_;
    std::array<Fill, 4> fills_{};
    std::size_t nextFill_ = 0;
    int framesSinceRead_ = 0;
    XImage* picture_ = nullptr;
    Pixels pixels_;
    Pixmap pixmap_ = 0;
    GC pixmapGc_ = nullptr;
};

}  // namespace

std::unique_ptr<Present> OpenPixmapPresent(SDL_Window* window) {
    auto present = std::make_unique<PixmapPresent>();
    if (!present->Open(window)) {
        return nullptr;
    }
    return present;
}

}  // namespace velmora::x11
