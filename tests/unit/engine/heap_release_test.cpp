// When the tick hands the heap's free pages back: after the work, never during an idle stretch.
#include "velmora/engine/heap_release.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

struct Case {
    const char* name;
    std::vector<std::uint64_t> work_per_tick;
    std::string releases;  // one character a tick: 'R' released after it, '.' not
};

TEST(HeapReleasePolicy, ReleasesAfterTheWorkNotDuringIt) {
    const std::vector<Case> cases = {
        // every torrent reported each tick: each tick frees the one before
        {"steady load", {10000, 10000, 10000, 10000}, ".RRR"},
        // a restore and its first report: a release once the work adds up, and one more at the
        // first quiet tick for what the burst's last ticks left
        {"burst then quiet", {3000, 9000, 10000, 40, 30, 20}, "..RR.."},
        {"burst below the steady threshold", {1500, 10, 10, 10}, ".R.."},
        // an idle session releases only once the small ticks add up
        {"idle", std::vector<std::uint64_t>(13, 900), "............R"},
        {"nothing at all", {0, 0, 0}, "..."},
    };
    for (const Case& c : cases) {
        HeapReleasePolicy policy;
        std::uint64_t work = 0;
        std::string seen;
        for (const std::uint64_t tick : c.work_per_tick) {
            work += tick;
            seen += policy.after_tick(work) ? 'R' : '.';
        }
        EXPECT_EQ(seen, c.releases) << c.name;
    }
}

}  // namespace
}  // namespace velmora::engine
