// The main window's place on the desktop, which the pages keep from one run to the next.
#pragma once

#include <cstdint>

namespace velmora::bridge {

// The window's normal (not maximised) rectangle in desktop pixels, left and top of its frame,
// width and height of its content; and whether it is maximised over that rectangle.
struct WindowPlacement {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 750;
    std::int32_t height = 450;
    bool maximized = false;

    bool operator==(const WindowPlacement&) const = default;
};

}  // namespace velmora::bridge
