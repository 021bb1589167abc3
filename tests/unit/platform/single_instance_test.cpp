// What a later copy hands the running one over the instance socket, and in which order.
#include "velmora/platform/linux/single_instance.h"

#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velmora::platform {
namespace {

using Log = std::vector<std::string>;

// A running copy that writes down what reaches it; `with_actions` false stands for a copy that
// predates the quick actions.
class Running {
public:
    // The third callback slot, the one for actions, starts empty and is filled only when
    // with_actions is true, so an older copy's listener has no action handler at all; start runs
    // in the temporary folder and its result is kept for started().
    explicit Running(bool with_actions = true) {
        InstanceListener::Callbacks callbacks{
            [this](const std::string& text) { note("argument " + text); },
            [this] { note("show"); },
            {}};
        if (with_actions) {
            callbacks.on_action = [this](const std::string& id) { note("action " + id); };
        }
        started_ = listener_.start(dir_.path(), std::move(callbacks));
    }
    bool started() const { return started_; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    // Returns a copy taken under the mutex, because the callbacks add lines from the listener's
    // own thread.
    Log log() {
        const std::lock_guard lock(mutex_);
        return log_;
    }

private:
    void note(std::string line) {
        const std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }

    test::TempDir dir_;
    std::mutex mutex_;
    Log log_;
    InstanceListener listener_;  // last: its thread uses the members above
    bool started_ = false;
};

// "/m" never arrives as an argument, arguments come before actions, and "show" comes last unless
// the only inputs are actions and "/m". In the "file and action" case, for example, the running
// copy hears the magnet link, then pause-all, then show.
TEST(SingleInstance, ForwardsArgumentsThenActionsAndComesForwardUnlessOnlyActions) {
    const struct {
        const char* name;
        Log args;
        Log actions;
        Log heard;
    } kCases[] = {
        {"files",
         {"a.torrent", "/m", "b.vtr"},
         {},
         {"argument a.torrent", "argument b.vtr", "show"}},
        {"minimised only", {"/m"}, {}, {"show"}},
        {"actions only", {}, {"pause-all", "stop-all"}, {"action pause-all", "action stop-all"}},
        {"actions and /m", {"/m"}, {"resume-all"}, {"action resume-all"}},
        {"file and action",
         {"magnet:?xt=urn:btih:1"},
         {"pause-all"},
         {"argument magnet:?xt=urn:btih:1", "action pause-all", "show"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Running running;
        ASSERT_TRUE(running.started());
        std::ostringstream warn;
        forward_to_running_instance(running.folder(), c.args, c.actions, warn);
        // The log is read as soon as forwarding returns, so this relies on every line having been
        // noted by then.
        EXPECT_EQ(running.log(), c.heard);
        EXPECT_EQ(warn.str(), "");
    }
}

TEST(SingleInstance, AnOlderCopyTakesAnActionWithoutComplaint) {
    Running older(false);
    ASSERT_TRUE(older.started());
    std::ostringstream warn;
    forward_to_running_instance(older.folder(), {"a.torrent"}, {"pause-all"}, warn);
    // With no action handler, pause-all is dropped quietly while the argument and "show" still
    // arrive.
    EXPECT_EQ(older.log(), (Log{"argument a.torrent", "show"}));
    EXPECT_EQ(warn.str(), "");
}

TEST(SingleInstance, WithoutAListenerEachArgumentAndActionWarnsOnce) {
    test::TempDir nobody;
    std::ostringstream warn;
    // Three inputs, but "/m" gives no warning, so a.torrent and pause-all give one warning line
    // each.
    forward_to_running_instance(nobody.path(), {"a.torrent", "/m"}, {"pause-all"}, warn);
    EXPECT_EQ(warn.str(),
              std::string(kSavingLastSessionWarning) + "\n" + kSavingLastSessionWarning + "\n");
}

}  // namespace
}  // namespace velmora::platform
