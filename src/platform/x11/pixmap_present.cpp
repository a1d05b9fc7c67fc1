#include "platform/x11/pixmap_present.h"

#include <SDL.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

#include "canvas/changed_runs.h"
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
    // The server frees the pixmap and the graphics contexts with the
    // connection. The picture goes as the canvas wrote it, so a server
    // that reads pixels in the other byte order is left to SDL's surface,
    // which turns them.
    bool Open(SDL_Window* window) {
        if (!connection_.Open(window) || !connection_.ReadsOurByteOrder()) {
            return false;
        }
        xcb_ = connection_.Xcb();
        const WindowOnServer& target = connection_.Window();
        const std::size_t bytesPerPixel = static_cast<std::size_t>(connection_.Format().bytesPerPixel);
        rowPixels_ = connection_.BytesPerRow() / bytesPerPixel;
        pixels_.Make(connection_.Format().bytesPerPixel, rowPixels_ * static_cast<std::size_t>(target.height));
        // A band goes in as few requests as the server takes: its header and
        // whole rows, each at least one.
        constexpr std::size_t putHeader = 24;
        rowsPerPut_ = (std::max<std::size_t>)(1, (connection_.MaxRequestBytes() - putHeader) / connection_.BytesPerRow());
        constexpr std::size_t fillHeader = 12;
        rectsPerFill_ = (connection_.MaxRequestBytes() - fillHeader) / sizeof(xcb_rectangle_t);
        pixmap_ = connection_.NewId();
        xcb_create_pixmap(xcb_, static_cast<std::uint8_t>(target.depth), pixmap_, target.window,
                          static_cast<std::uint16_t>(target.width), static_cast<std::uint16_t>(target.height));
        pixmapGc_ = connection_.NewId();
        const std::uint32_t noExposures = 0;
        xcb_create_gc(xcb_, pixmapGc_, pixmap_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        damage_.Start(window, connection_);
        return connection_.Sync() && State() == Health::working;
    }

    int Images() const override { return 1; }

    bool Attach(RunCanvas& canvas) override {
        const WindowOnServer& target = connection_.Window();
        const PixelFormat& format = connection_.Format();
        // Only the rows kept as plain pixels are sent from here.
        canvas.AttachTarget(0, {pixels_.Data(), target.width, target.height, static_cast<std::int32_t>(rowPixels_),
                                format, false, true});
        canvas_ = &canvas;
        // Boxes around the moved edges: the copy is the server's, and a
        // third of the pixels of one box around each band's changes. Once
        // the frames' own requests had been made lean, measured on Xvfb
        // without MIT-SHM (the program's VELMORA_FPS line, in turn), 35 800
        // frames a second against 34 200 with band boxes (before, band
        // boxes had been quicker, 45 800 against 42 700).
        canvas.SetDamage(RunCanvas::Damage::edgeBoxes, RunCanvas::defaultBands);
        runs_.reserve(canvas.MaxChangedRuns());
        unanswered_.reserve(inFlight / askEvery);
        plainRows_.reserve(static_cast<std::size_t>(canvas.Height()));
        joiner_.Reserve(canvas.MaxChangedRuns());
        rects_.reserve(canvas.MaxChangedRuns());
        colours_.reserve(canvas.MaxChangedRuns());
        return true;
    }

    // The server keeps the picture in the pixmap, so a frame sends what
    // changed in it as runs, not pixels: rectangles of one colour, one
    // request a colour, from the canvas's runs. Rows the canvas keeps as
    // plain pixels go as image bands, copied into the requests at once. Then one copy, clipped to what changed on screen, shows the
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
        const WindowOnServer& target = connection_.Window();
        SendFills(joiner_.Join(runs_));
        for (std::size_t i = 0; i < plainRows_.size();) {
            // Rows next to one another go as one band.
            std::size_t end = i + 1;
            while (end < plainRows_.size() && plainRows_[end] == plainRows_[end - 1] + 1) {
                ++end;
            }
            PutRows(plainRows_[i], plainRows_[end - 1] + 1);
            i = end;
        }
        connection_.ClipTo(rects);
        const auto width = static_cast<std::uint16_t>(target.width);
        const auto height = static_cast<std::uint16_t>(target.height);
        xcb_copy_area(xcb_, pixmap_, target.window, connection_.Context(), 0, 0, 0, 0, width, height);
        damage_.FrameShown();
        connection_.Send();
        // Reading costs a system call that finds nothing nearly every frame;
        // the errors can wait a few frames.
        if (++framesSinceRead_ >= readEvery) {
            framesSinceRead_ = 0;
            connection_.TakeEverything();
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
    // the answer to a close request behind them. So every `askEvery`th
    // frame ends with a request the server answers at once and at no cost,
    // and the answers say how far it has got. Such a frame waits only when
    // the answer asked `inFlight` frames before is still to come: the way
    // to the server holds about a round trip's worth. Measured over a link
    // of 50 ms each way and 10 Mbit/s (tests/remote_test.cpp's), 32 frames
    // keep it 73 % busy, 48 and more all of it. An answer every frame cost
    // a local server without MIT-SHM more than the frames' own requests:
    // one every fourth frame, in turn on Xvfb (VELMORA_FPS), 39 500 frames
    // a second against 33 500; every eighth, no more.
    // False when the program is to end and the server has not answered:
    // the frame is left out then.
    bool AskForAnAnswer() {
        if (++framesSinceAsked_ < askEvery) {
            return true;
        }
        framesSinceAsked_ = 0;
        constexpr std::size_t answersInFlight = inFlight / askEvery;
        if (unanswered_.size() >= answersInFlight) {
            TakeAnswers();
            if (unanswered_.size() >= answersInFlight && !WaitForTheOldestAnswer()) {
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
        // No answer from a connection still whole: the signal came first.
        if (connection_.WaitForTheAnswer(unanswered_.front()) == nullptr && !connection_.Broken()) {
            return false;
        }
        unanswered_.erase(unanswered_.begin());
        TakeAnswers();
        return true;
    }

    // Rows `top` to `bottom` (not included) of the picture into the pixmap.
    void PutRows(std::int32_t top, std::int32_t bottom) {
        const WindowOnServer& target = connection_.Window();
        const auto* bytes = static_cast<const std::uint8_t*>(pixels_.Data());
        while (top < bottom) {
            const auto rows = static_cast<std::int32_t>((std::min)(rowsPerPut_, static_cast<std::size_t>(bottom - top)));
            const std::size_t size = static_cast<std::size_t>(rows) * connection_.BytesPerRow();
            const std::uint8_t* sent = bytes + static_cast<std::size_t>(top) * connection_.BytesPerRow();
            xcb_put_image(xcb_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, pixmapGc_, static_cast<std::uint16_t>(target.width),
                          static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0,
                          static_cast<std::uint8_t>(target.depth), static_cast<std::uint32_t>(size), sent);
            top += rows;
        }
    }

    // A graphics context for each of the last few colours filled with, so
    // that a frame of the usual two colours changes none.
    struct Fill {
        ColourValue colour = 0;
        xcb_gcontext_t gc = 0;
    };
    static constexpr int readEvery = 64;
    static constexpr std::size_t inFlight = 48;
    static constexpr int askEvery = 4;

    xcb_gcontext_t ContextFor(ColourValue colour) {
        for (const Fill& fill : fills_) {
            if (fill.gc != 0 && fill.colour == colour) {
                return fill.gc;
            }
        }
        Fill& reused = fills_[nextFill_];
        nextFill_ = (nextFill_ + 1) % fills_.size();
        const std::uint32_t pixel = connection_.Format().Encode(colour);
        if (reused.gc == 0) {
            reused.gc = connection_.NewId();
            const std::uint32_t values[] = {pixel, 0};  // in the order of their bits: no exposures
            xcb_create_gc(xcb_, reused.gc, pixmap_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
        } else {
            xcb_change_gc(xcb_, reused.gc, XCB_GC_FOREGROUND, &pixel);
        }
        reused.colour = colour;
        return reused.gc;
    }

    // One request for each colour, its rectangles in the order they came
    // (more only when they would not fit in one).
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
                    rects_.push_back({static_cast<std::int16_t>(fill.rect.x), static_cast<std::int16_t>(fill.rect.y),
                                      static_cast<std::uint16_t>(fill.rect.width),
                                      static_cast<std::uint16_t>(fill.rect.height)});
                }
            }
            const xcb_gcontext_t gc = ContextFor(colour);
            for (std::size_t first = 0; first < rects_.size(); first += rectsPerFill_) {
                const std::size_t count = (std::min)(rectsPerFill_, rects_.size() - first);
                xcb_poly_fill_rectangle(xcb_, pixmap_, gc, static_cast<std::uint32_t>(count), rects_.data() + first);
            }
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
    std::vector<xcb_rectangle_t> rects_;
    std::vector<ColourValue> colours_;
    std::array<Fill, 4> fills_{};
    std::size_t nextFill_ = 0;
    int framesSinceRead_ = 0;
    int framesSinceAsked_ = 0;
    Pixels pixels_;
    std::size_t rowPixels_ = 0;  // from one row of the picture to the next
    std::size_t rowsPerPut_ = 1;
    std::size_t rectsPerFill_ = 1;
    xcb_pixmap_t pixmap_ = 0;
    xcb_gcontext_t pixmapGc_ = 0;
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
