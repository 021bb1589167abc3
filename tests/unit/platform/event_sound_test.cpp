// The default sound: requests return at once and the end does not hang, with no sound server.
#include <chrono>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "velmora/platform/linux/xdg_desktop.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(EventSound, RequestsNeverWaitForTheSoundSystemNorDoesTheEnd) {
    // a sound server that is not there (and no sound card in a test machine)
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-test-pulse", 1);
    std::optional<XdgDesktop> desktop(std::in_place);
    const auto started = Clock::now();
    for (int i = 0; i < 50; ++i) {
        desktop->play_default_sound();  // a burst, as a finished batch of torrents gives
    }
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(100));
    const auto ending = Clock::now();
    desktop.reset();
    EXPECT_LT(Clock::now() - ending, std::chrono::milliseconds(1500));
    // a desktop that never played starts no worker and ends at once
    const auto unused = Clock::now();
    { XdgDesktop idle; }
    EXPECT_LT(Clock::now() - unused, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace velmora::platform
