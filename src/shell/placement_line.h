// The window placement as the client and velmora-shell pass it over their socket, and the
// rule that fits a remembered placement to the monitors of this run. No GTK: the client and
// its tests use it too.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/bridge/window_placement.h"

namespace velmora::shell {

// The smallest content the window may be given (the pages are laid out for it).
constexpr std::int32_t kMinimumWidth = 750;
constexpr std::int32_t kMinimumHeight = 450;
// How much of a remembered window must lie on one monitor for the place to be kept: enough to
// grab its title bar.
constexpr std::int32_t kVisibleWidth = 64;
constexpr std::int32_t kVisibleHeight = 32;

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// "<word> <left> <top> <width> <height> <0|1>"
inline std::string placement_line(std::string_view word, const bridge::WindowPlacement& p) {
    return std::string(word) + ' ' + std::to_string(p.left) + ' ' + std::to_string(p.top) + ' ' +
           std::to_string(p.width) + ' ' + std::to_string(p.height) + ' ' +
           (p.maximized ? '1' : '0');
}

// The five numbers after the word; nullopt for anything else (a missing or extra field, a
// number out of range, a state other than 0 and 1).
inline std::optional<bridge::WindowPlacement> parse_placement(std::string_view fields) {
    std::int32_t numbers[5] = {};
    const char* at = fields.data();
    const char* const end = fields.data() + fields.size();
    for (std::int32_t& number : numbers) {
        while (at != end && *at == ' ') {
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, number);
        if (error != std::errc() || next == at) {
            return std::nullopt;
        }
        at = next;
    }
    if (at != end || (numbers[4] != 0 && numbers[4] != 1)) {
        return std::nullopt;
    }
    return bridge::WindowPlacement{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4] == 1};
}

inline std::int64_t overlap(std::int64_t a,
                            std::int64_t a_size,
                            std::int64_t b,
                            std::int64_t b_size) {
    return std::max<std::int64_t>(0, std::min(a + a_size, b + b_size) - std::max(a, b));
}

// A remembered placement fitted to this run's monitors: nullopt when the rectangle is off
// every monitor (one was unplugged, the screen got smaller), else the rectangle with its size
// at least the minimum and at most the monitor that holds most of it.
inline std::optional<bridge::WindowPlacement> fit_to_monitors(bridge::WindowPlacement p,
                                                              std::span<const Rect> monitors) {
    if (p.width <= 0 || p.height <= 0) {
        return std::nullopt;
    }
    const Rect* home = nullptr;
    std::int64_t most = 0;
    for (const Rect& m : monitors) {
        const std::int64_t across = overlap(p.left, p.width, m.x, m.width);
        const std::int64_t down = overlap(p.top, p.height, m.y, m.height);
        if (across >= std::min(kVisibleWidth, p.width) &&
            down >= std::min(kVisibleHeight, p.height) && across * down > most) {
            most = across * down;
            home = &m;
        }
    }
    if (home == nullptr) {
        return std::nullopt;
    }
    p.width = std::max(kMinimumWidth, std::min(p.width, home->width));
    p.height = std::max(kMinimumHeight, std::min(p.height, home->height));
    return p;
}

}  // namespace velmora::shell
