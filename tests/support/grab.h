#pragma once

// GoogleTest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/frames.h"
#include "xclient/x_client.h"

namespace velmora::test {

// The window's colour values, or none and a failed test when it cannot be
// grabbed: an empty picture is never one of the frames, so the caller's own
// check fails too, with this message before it.
inline std::vector<std::uint32_t> GrabColours(Display* display, Window window, int width, int height) {
    std::string error;
    std::optional<std::vector<std::uint32_t>> colours = xclient::GrabColours(display, window, width, height, error);
    if (!colours) {
        ADD_FAILURE() << error;
        return {};
    }
    return std::move(*colours);
}

// How much of each colour channel the window's pixels keep, or the full 8
// bits and a failed test when its visual cannot be read.
inline ChannelBits KeptBits(Display* display, Window window) {
    std::string error;
    const std::optional<xclient::ColourPrecision> precision = xclient::WindowPrecision(display, window, error);
    if (!precision) {
        ADD_FAILURE() << error;
        return {};
    }
    return {precision->red, precision->green, precision->blue};
}

}  // namespace velmora::test
