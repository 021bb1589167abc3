// When the tick hands the heap's free pages back to the system.
#pragma once

#include <cstdint>

namespace velmora::engine {

// The engine frees the alerts of one pass only when the next pass takes its alerts, and the
// page's copies of a tick's events are freed once the page has them, after the tick: pages
// handed back at the end of the busy tick itself would miss all of that. So a release follows
// the tick after the work: under steady load every 10,000 units of work (a torrent update, or
// an add announced), and after a burst (a restore, the first report of thousands of torrents)
// at the first quiet tick, so that what the burst left behind never stays resident. An idle
// session's ticks pay for one only once their few updates add up to 10,000.
// Thread: the tick's only.
class HeapReleasePolicy {
public:
    static constexpr std::uint64_t kWorkBetweenReleases = 10000;
    static constexpr std::uint64_t kBusyTick = 1000;

    // `work` counts every update and add raised so far; true when the pages should go back now.
    bool after_tick(std::uint64_t work) {
        const std::uint64_t this_tick = work - work_before_tick_;
        const std::uint64_t earlier = work_before_tick_ - work_at_release_;
        const bool busy = this_tick >= kBusyTick;
        const bool burst_over = busy_since_release_ && !busy;
        work_before_tick_ = work;
        busy_since_release_ = busy_since_release_ || busy;
        if (earlier < kWorkBetweenReleases && !burst_over) {
            return false;
        }
        // what this tick raised is still held somewhere: it counts towards the next release
        work_at_release_ = work - this_tick;
        busy_since_release_ = busy;
        return true;
    }

private:
    std::uint64_t work_before_tick_ = 0;
    std::uint64_t work_at_release_ = 0;
    bool busy_since_release_ = false;
};

}  // namespace velmora::engine
