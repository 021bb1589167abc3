// The engine session and the alert pump on real loopback sessions.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>

#include "support/engine_fixtures.h"
#include "support/recording_keep_awake.h"
#include "support/temp_dir.h"
#include "velmora/engine/alert_prefetch.h"
#include "velmora/engine/alert_pump.h"
#include "velmora/engine/engine_session.h"
#include "velmora/engine/session_settings.h"
#include "velmora/engine/status_reporter.h"

namespace velmora::engine {
namespace {

using bridge::UiValue;
using test::RecordingPage;

// Records what the lifecycle would be handed; can be told to throw once.
struct RecordingHandoff final : AlertHandoff {
    // Counted on every announce_add, including one that then reports a failure; tests poll it to
    // learn how many adds reached the handoff.
    std::atomic<int> added{0};
    // Counted on every on_torrent_removed; a test uses it to see that the pump still hands on a
    // removal after a failed add.
    std::atomic<int> removed{0};
    // One-shot: the first announce_add that finds it set clears it through exchange and reports an
    // error to the failed callback, so later adds go through normally.
    std::atomic<bool> throw_on_add{false};
    std::vector<std::string> steps;  // the adds' two steps and the removals, in their order
    // Records one "start N" entry per call, where N is the number of adds handed over together,
    // e.g. "start 2" for a batch of two; the failed callback is not used here.
    void start_adds(std::span<const lt::add_torrent_alert* const> alerts, const Failed&) override {
        steps.push_back("start " + std::to_string(alerts.size()));
    }
    // The add is recorded and counted before the optional failure, so an add whose handler reports
    // an error still counts as announced.
    void announce_add(const lt::add_torrent_alert& alert, const Failed& failed) override {
        steps.push_back("announce " + alert.params.name);
        ++added;
        if (throw_on_add.exchange(false)) {
            failed(std::runtime_error("add handler broke"));
        }
    }
    // These hooks record nothing because no test in this suite checks metadata or resume-data
    // handling.
    void on_metadata_received(const lt::metadata_received_alert&) override {}
    void on_save_resume_data(const lt::save_resume_data_alert&) override {}
    void on_save_resume_data_failed(const lt::save_resume_data_failed_alert&) override {}
    void on_torrent_removed(const lt::torrent_removed_alert&) override {
        steps.push_back("removed");
        ++removed;
    }
};

// The engine, status reporter and pump hold references to the other members, so those three are
// declared last and are destroyed first.
class EngineTest : public ::testing::Test {
protected:
    // Building a reporter here, with no engine yet, lets a test that makes its own engine and pump
    // pass *status without calling start.
    EngineTest() {
        status =
            std::make_unique<StatusReporter>(settings, running, page, nullptr, keep_awake, jobs);
    }

    // The log folder is created after the EngineSession is built but before start runs. The
    // reporter and pump are rebuilt on every call, so a test that calls start again gets new ones
    // tied to the new engine.
    void start(bool loopback_only = true) {
        engine = std::make_unique<EngineSession>(settings, dir / "logs", page, loopback_only);
        std::filesystem::create_directories(dir / "logs");
        engine->start();
        status =
            std::make_unique<StatusReporter>(settings, running, page, nullptr, keep_awake, jobs);
        // The pump is wired to the fixture's running flag, engine flags, reporter, handoff and
        // page; its last argument is null.
        pump = std::make_unique<AlertPump>(*engine, settings, running, flags, *status, handoff,
                                           page, nullptr);
    }

    // Ticks until the condition holds, as the timer would.
    bool tick_until(const std::function<bool()>& condition) {
        // Each attempt ticks once and then checks, so the condition sees what that tick handed to
        // the page and the handoff; the result is whatever test::eventually reports.
        return test::eventually([&] {
            pump->tick();
            return condition();
        });
    }

    test::TempDir dir;
    config::ClientSettings settings = test::loopback_client_settings();
    // Cleared by a test to check that tick does nothing once running is false.
    std::atomic<bool> running{true};
    RecordingPage page;
    test::RecordingKeepAwake keep_awake;
    JobQueueHooks jobs;
    // A test sets port_change_in_progress here directly and expects the pump to clear it.
    EngineFlags flags;
    RecordingHandoff handoff;
    std::unique_ptr<EngineSession> engine;
    std::unique_ptr<StatusReporter> status;
    std::unique_ptr<AlertPump> pump;
};

// With port_type 2, start must publish set_port_variable exactly once with [port, ssl_port], and
// the port must match both the listening socket and settings.port, so start writes the chosen port
// back into the settings.
TEST_F(EngineTest, StartPublishesThePortsTheSystemChose) {
    settings.port_type = 2;
    start();
    const auto ports = page.args_of("set_port_variable");
    ASSERT_EQ(ports.size(), 1U);
    const auto& pair = ports[0].as_array();
    EXPECT_GT(pair[0].as_int(), 0);
    EXPECT_EQ(pair[0].as_int(), settings.port);
    EXPECT_EQ(pair[0].as_int(), engine->session().listen_port());
    EXPECT_EQ(pair[1].as_int(), settings.ssl_port);
}

// Stored defaults switch every discovery option on, yet a loopback-only start must turn them off
// in the live settings pack and clear the DHT bootstrap nodes. The stored option itself must stay
// unchanged.
TEST_F(EngineTest, LoopbackGuardOverridesTheStoredDiscoveryOptions) {
    config::ClientSettings defaults;  // DHT, LSD, UPnP and NAT-PMP on, public routers
    defaults.port_type = 2;
    settings = defaults;
    start(true);
    const lt::settings_pack live = engine->session().get_settings();
    using sp = lt::settings_pack;
    EXPECT_FALSE(live.get_bool(sp::enable_dht));
    EXPECT_FALSE(live.get_bool(sp::enable_lsd));
    EXPECT_FALSE(live.get_bool(sp::enable_upnp));
    EXPECT_FALSE(live.get_bool(sp::enable_natpmp));
    EXPECT_EQ(live.get_str(sp::dht_bootstrap_nodes), "");
    // A wildcard listen address would accept connections from outside the machine, so it must not
    // appear.
    EXPECT_EQ(live.get_str(sp::listen_interfaces).find("0.0.0.0"), std::string::npos);
    EXPECT_TRUE(settings.use_dht);  // the option itself is kept
    // ip_filter::access returns 0 for an allowed address and non-zero flags for a blocked one, so
    // only the two loopback addresses may pass.
    const lt::ip_filter filter = engine->session().get_ip_filter();
    EXPECT_EQ(filter.access(lt::make_address("127.0.0.1")), 0U);
    EXPECT_EQ(filter.access(lt::make_address("::1")), 0U);
    EXPECT_NE(filter.access(lt::make_address("192.0.2.1")), 0U);  // documentation range
    EXPECT_NE(filter.access(lt::make_address("2001:db8::1")), 0U);
}

// The test treats a negative position as a statistic that was not found, so every position must be
// zero or more.
TEST_F(EngineTest, StatisticPositionsAreAllFound) {
    start();
    for (const int position : engine->metric_positions()) {
        EXPECT_GE(position, 0);
    }
}

// Binary mode keeps line endings exactly as they were written. A missing file yields an empty
// string because the stream fails and both iterators compare equal. The extra parentheses keep the
// declaration from being parsed as a function.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Which log files a start leaves in the log folder, and the form of their lines.
TEST_F(EngineTest, TheLogSettingsDecideWhichLogFilesExist) {
    // These are all the file names a run may leave behind; a case with old files seeds every one
    // of them.
    const std::vector<std::string> all_files{"velmora_session.log", "velmora_torrent.log",
                                             "velmora_peer.log", "velmora_dht.log",
                                             "velmora_asserts.log"};
    // session and dht switch the two logs on, delete_logs asks start to remove old files,
    // files_before seeds them, files_after is the expected listing and queue_size the expected
    // alert_queue_size.
    struct Case {
        const char* name;
        bool session, dht, delete_logs, files_before;
        std::vector<std::string> files_after;
        int queue_size;
    };
    // By these cases the alert queue is 5000 without logs, 8000 with the session log and 11000
    // with both the session and DHT logs.
    const Case cases[] = {
        {"no logs", false, false, false, false, {}, 5000},
        {"session and dht",
         true,
         true,
         false,
         false,
         {"velmora_dht.log", "velmora_session.log"},
         11000},
        {"old files deleted, none made", false, false, true, true, {}, 5000},
        {"old files kept and appended to", true, false, false, true, all_files, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so files from one case cannot show up in the next case's
        // listing.
        test::TempDir case_dir;
        const auto logs = case_dir / "logs";
        std::filesystem::create_directories(logs);
        if (c.files_before) {
            for (const auto& name : all_files) {
                // One known line per file shows afterwards whether start deleted the file or
                // appended to it.
                std::ofstream(logs / name) << "an earlier run\n";
            }
        }
        config::ClientSettings case_settings = settings;
        case_settings.session_log = c.session;
        case_settings.dht_log = c.dht;
        case_settings.delete_logs = c.delete_logs;
        // The log folder is passed as is here, while start() appends "logs" to the fixture's
        // folder.
        auto case_engine = std::make_unique<EngineSession>(case_settings, logs, page, true);
        case_engine->start();
        EXPECT_EQ(
            case_engine->session().get_settings().get_int(lt::settings_pack::alert_queue_size),
            c.queue_size);
        case_engine->write_log(LogCategory::Session, "a line of the session log");
        // No peer-log option exists in these settings, so this write must not create
        // velmora_peer.log. That file only appears in the case that seeded it.
        case_engine->write_log(LogCategory::Peer, "no peer log is open");
        // Destroying the engine flushes the loggers, so the listing and the text read below are
        // complete.
        case_engine.reset();  // the loggers write out what they hold as they close

        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            found.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no defined order, so both lists are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = c.files_after;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        if (c.session) {
            const std::string text = read_text(logs / "velmora_session.log");
            // rfind(x, 0) == 0 means the text starts with x. A kept file must start with the old
            // line followed directly by a new bracketed entry, and a fresh file must start with
            // the bracket.
            EXPECT_EQ(text.rfind(c.files_before ? "an earlier run\n[" : "[", 0), 0U) << text;
            // Each line must read "[YYYY-MM-DD HH:MM:SS.mmm] [session] [info] message" and end in
            // a newline.
            EXPECT_TRUE(std::regex_search(
                text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"
                                 R"(\[session\] \[info\] a line of the session log\n)")))
                << text;
        }
    }
}

// A burst of answers (a restore, a bulk save) needs a queue that holds them all: the engine
// drops what does not fit. The room grows with the burst and never shrinks below the settings'.
TEST_F(EngineTest, AlertRoomGrowsWithTheBurstAndNeverShrinks) {
    start();
    auto queue = [&] {
        return engine->session().get_settings().get_int(lt::settings_pack::alert_queue_size);
    };
    // Whatever the settings configured is the floor that every later check is measured against.
    const int configured = queue();
    // A zero-sized burst must leave the queue size as it is.
    make_alert_room(engine->session(), 0);
    EXPECT_EQ(queue(), configured);
    // For example, a configured 5000 must become at least 55000 after a request for 50000.
    make_alert_room(engine->session(), 50000);
    EXPECT_GE(queue(), 50000 + configured);
    const int raised = queue();
    // A smaller burst after a larger one must not lower the raised size.
    make_alert_room(engine->session(), 20000);
    EXPECT_EQ(queue(), raised);
}

// The add is asynchronous, so the test ticks until the handoff has seen it and the page has a
// status bar. The bar must give peers as an integer and uploaded as a string, and the ticks must
// have called the keep-awake hook.
TEST_F(EngineTest, PumpRaisesTheStatusBarAndHandsAddsOnward) {
    start();
    const auto torrent = test::make_test_torrent(dir.path(), "data.bin", {{"data.bin", 40000}});
    engine->session().async_add_torrent(test::seeding_params(torrent));
    ASSERT_TRUE(tick_until([&] { return handoff.added == 1 && page.count("do_statusbar") > 0; }));
    const UiValue bar = page.args_of("do_statusbar").front();
    EXPECT_TRUE(bar.at_key("peers").is_int());
    EXPECT_TRUE(bar.at_key("uploaded").is_string());
    EXPECT_GT(keep_awake.calls, 0);
}

// All adds of a popped batch are started together, but a torrent added again after its removal
// is started only once its removal was handed on.
TEST_F(EngineTest, AddsOfABatchAreStartedTogetherUpToARemoval) {
    start();
    const auto first = test::make_test_torrent(dir.path(), "first.bin", {{"first.bin", 1000}});
    const auto second = test::make_test_torrent(dir.path(), "second.bin", {{"second.bin", 1000}});
    // Both adds of the first torrent share an info hash, so a distinct name is the only way their
    // announcements can be told apart.
    const auto named = [](const test::TestTorrent& torrent, const char* name) {
        lt::add_torrent_params params = test::seeding_params(torrent);
        params.name = name;
        return params;
    };
    lt::session& session = engine->session();
    // The synchronous add_torrent and remove_torrent calls make every alert wait in the queue for
    // the first tick, so they arrive as one popped batch.
    session.remove_torrent(session.add_torrent(named(first, "a")));
    session.add_torrent(named(first, "a again"));
    session.add_torrent(named(second, "b"));
    ASSERT_TRUE(tick_until([&] { return handoff.added == 3; }));
    // Trace: "a" starts alone because "a again" has the same hash as the removed "a". Once the
    // removal is handed on, "a again" and "b" start together as a batch of two.
    EXPECT_EQ(handoff.steps,
              (std::vector<std::string>{"start 1", "announce a", "removed", "start 2",
                                        "announce a again", "announce b"}));
}

// A restore's first batch holds thousands of adds: the page sees the first of them while the
// pump starts the rest, and every add is announced once, in its order.
TEST_F(EngineTest, AManyAddBatchIsStartedAGroupAtATime) {
    start();
    constexpr int kAdds = 1500;
    lt::session& session = engine->session();
    // The queue is widened first, since the engine drops alerts that do not fit, and then all 1500
    // adds would not arrive.
    make_alert_room(session, kAdds);
    std::vector<std::string> expected{"start 1024"};
    for (int i = 0; i < kAdds; ++i) {
        lt::add_torrent_params params;
        lt::sha1_hash hash;  // never all zero: that is no hash at all
        // The two low bytes of i make each of the 1500 hashes distinct, and the third byte keeps
        // every hash non-zero even for i = 0.
        hash[0] = static_cast<char>(i & 0xFF);
        hash[1] = static_cast<char>(i >> 8);
        hash[2] = 1;
        params.info_hashes = lt::info_hash_t(hash);
        params.name = std::to_string(i);
        // These adds carry no metadata and stay paused, so only the add alerts matter.
        params.save_path = dir.path().string();
        params.flags = lt::torrent_flags::paused;
        session.add_torrent(std::move(params));  // all of them wait for the first pass
        // With 1500 adds the groups hold 1024 and 476, and the second "start" must come just
        // before the 1025th announcement.
        if (i == 1024) {
            expected.push_back("start " + std::to_string(kAdds - 1024));
        }
        expected.push_back("announce " + std::to_string(i));
    }
    ASSERT_TRUE(tick_until([&] { return handoff.added == kAdds; }));
    EXPECT_EQ(handoff.steps, expected);
}

// The engine's thread reads a torrent's status and trackers as it announces the add, and its
// trackers as it announces each status update; what it read is handed out once, also after the
// torrent has left the session, and a refused add keeps nothing.
TEST_F(EngineTest, AddsAndStatusUpdatesAreReadAhead) {
    // Alerts are never popped through the pump here; the prefetch is read straight from the engine
    // to see what its own thread stored.
    start();
    lt::session& session = engine->session();
    AlertPrefetch& kept = engine->alert_prefetch();
    const auto urls = [](const std::vector<lt::announce_entry>& list) {
        std::vector<std::string> out;
        for (const lt::announce_entry& entry : list) {
            out.push_back(entry.url);
        }
        return out;
    };
    const auto first = test::make_test_torrent(dir.path(), "first.bin", {{"first.bin", 1000}});
    const auto second = test::make_test_torrent(dir.path(), "second.bin", {{"second.bin", 1000}});
    lt::add_torrent_params params = test::seeding_params(first);
    params.trackers = {"http://127.0.0.1:7/a", "http://127.0.0.1:7/b"};
    const lt::torrent_handle kept_one = session.add_torrent(params);
    lt::add_torrent_params other = test::seeding_params(second);
    other.trackers = {"http://127.0.0.1:7/c"};
    const lt::torrent_handle removed = session.add_torrent(other);
    // With duplicate_is_error, adding the first torrent again fails with an error in refused
    // instead of returning the existing handle, and the prefetch must keep nothing for it.
    params.flags |= lt::torrent_flags::duplicate_is_error;
    lt::error_code refused;
    session.add_torrent(params, refused);
    ASSERT_TRUE(refused);

    const std::vector<std::string> kept_urls{"http://127.0.0.1:7/a", "http://127.0.0.1:7/b"};
    // take_added hands the stored entry out and forgets it, so a second take for the same handle
    // finds nothing.
    const std::optional<AddedTorrent> added = kept.take_added(kept_one);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(urls(added->trackers), kept_urls);
    // what the add event shows
    EXPECT_EQ(added->status.handle, kept_one);
    EXPECT_EQ(added->status.info_hashes, first.info->info_hashes());
    EXPECT_EQ(added->status.name, "first.bin");
    EXPECT_EQ(added->status.save_path, params.save_path);
    // torrent_file is a weak pointer; locking it while the torrent is still in the session must
    // yield its metadata, which has one file.
    const std::shared_ptr<const lt::torrent_info> metadata = added->status.torrent_file.lock();
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->num_files(), 1);
    EXPECT_FALSE(kept.take_added(kept_one));    // neither the second take nor the refused add
    EXPECT_FALSE(kept.take_updated(kept_one));  // no update was announced yet

    session.post_torrent_updates();
    // Alerts are popped directly only to learn that the state update was posted; by then the
    // engine's thread has already stored the trackers.
    ASSERT_TRUE(test::eventually([&] {
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        return std::any_of(alerts.begin(), alerts.end(), [](const lt::alert* alert) {
            return alert->type() == lt::state_update_alert::alert_type;
        });
    }));
    // value_or turns a missing entry into an empty list, so the comparison fails instead of
    // throwing.
    EXPECT_EQ(urls(kept.take_updated(kept_one).value_or(std::vector<lt::announce_entry>{})),
              kept_urls);
    EXPECT_FALSE(kept.take_updated(kept_one));

    session.remove_torrent(removed);
    // The handle becomes invalid once the session has processed the removal, and only then is the
    // stored add checked.
    ASSERT_TRUE(test::eventually([&] { return !removed.is_valid(); }));
    const std::optional<AddedTorrent> gone = kept.take_added(removed);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(urls(gone->trackers), (std::vector<std::string>{"http://127.0.0.1:7/c"}));
}

// One engine call reads the statuses and the tracker lists of the listed torrents, in the
// list's order; a torrent listed twice is read twice, one that has left the session not at all.
TEST_F(EngineTest, StatusesAndTrackersAreReadTogetherInTheListsOrder) {
    // The third torrent is removed before the read, so the list holds one handle that has left the
    // session.
    start();
    lt::session& session = engine->session();
    const auto add = [&](const char* name, std::vector<std::string> trackers) {
        const auto torrent = test::make_test_torrent(dir.path(), name, {{name, 1000}});
        lt::add_torrent_params params = test::seeding_params(torrent);
        params.trackers = std::move(trackers);
        return session.add_torrent(params);
    };
    const lt::torrent_handle first = add("first.bin", {"http://127.0.0.1:7/a"});
    const lt::torrent_handle second =
        add("second.bin", {"http://127.0.0.1:7/b", "http://127.0.0.1:7/c"});
    const lt::torrent_handle gone = add("gone.bin", {"http://127.0.0.1:7/d"});
    session.remove_torrent(gone);
    ASSERT_TRUE(test::eventually([&] { return !gone.is_valid(); }));

    // Outputs are index-aligned with this list. second appears twice to show it is read twice, and
    // gone sits between the others to show it leaves an empty slot instead of shifting the rest.
    const std::vector<lt::torrent_handle> listed{second, gone, first, second};
    const StatusesAndTrackers read =
        read_statuses_and_trackers(session, listed, lt::torrent_handle::query_name);
    ASSERT_EQ(read.statuses.size(), 4U);
    ASSERT_EQ(read.trackers.size(), 4U);
    const std::vector<std::string> names{"second.bin", "", "first.bin", "second.bin"};
    const std::vector<std::vector<std::string>> urls{
        {"http://127.0.0.1:7/b", "http://127.0.0.1:7/c"},
        {},
        {"http://127.0.0.1:7/a"},
        {"http://127.0.0.1:7/b", "http://127.0.0.1:7/c"}};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(read.statuses[i].name, names[i]) << i;
        // status_was_read must be true exactly where a name is expected, that is, for every entry
        // except the removed torrent.
        EXPECT_EQ(status_was_read(read.statuses[i]), !names[i].empty()) << i;
        std::vector<std::string> read_urls;
        for (const lt::announce_entry& entry : read.trackers[i]) {
            read_urls.push_back(entry.url);
        }
        EXPECT_EQ(read_urls, urls[i]) << i;
    }
    // The slot for the removed torrent holds a default status whose handle is invalid.
    EXPECT_FALSE(read.statuses[1].handle.is_valid());
}

// Each update_torrent call carries three arguments, and the first is an object whose hash must
// equal the added torrent's hash.
TEST_F(EngineTest, ChangedTorrentsGetAnUpdateEachTick) {
    start();
    const auto torrent = test::make_test_torrent(dir.path(), "data.bin", {{"data.bin", 40000}});
    engine->session().add_torrent(test::seeding_params(torrent));
    ASSERT_TRUE(tick_until([&] { return page.count("update_torrent") > 0; }));
    const UiValue last = page.args_of("update_torrent").back();
    const auto& update = last.as_array();
    ASSERT_EQ(update.size(), 3U);
    EXPECT_EQ(update[0].at_key("hash"), UiValue(torrent.hash));
}

// The tick reads a whole or an untouched torrent's file progress off its status instead of
// asking the engine: the figures must be the engine's own, in both reporting modes.
TEST_F(EngineTest, FileProgressOfWholeAndUntouchedTorrentsIsTheEngines) {
    // The three files include an empty one and one in a subfolder. Both reporting modes run in
    // turn, each on a fresh engine built by start().
    const std::vector<test::TestFile> files{{"a.bin", 40000}, {"b.bin", 0}, {"c/d.bin", 20000}};
    for (const bool only_changed : {true, false}) {
        SCOPED_TRACE(only_changed ? "changed only" : "all reported");
        settings.update_only_changed_torrents = only_changed;
        start();
        // Each torrent is made in its own folder. The second one's save path points at an empty
        // folder, so it has no data and stays downloading, while the first finds its files and
        // seeds.
        const auto whole = test::make_test_torrent(dir / "whole", "pack", files);
        const auto untouched = test::make_test_torrent(dir / "other", "other", files);
        engine->session().add_torrent(test::seeding_params(whole));
        lt::add_torrent_params empty = test::seeding_params(untouched);
        empty.save_path = (dir / "empty").string();
        engine->session().add_torrent(empty);
        // Both torrents' current statuses go to the status reporter through add_status before any
        // tick runs.
        status->add_status(engine->session().find_torrent(whole.info->info_hash()).status());
        status->add_status(engine->session().find_torrent(untouched.info->info_hash()).status());

        // Scans every update_torrent call and keeps the last one whose first argument carries the
        // hash.
        const auto last_update = [&](const std::string& hash) -> std::optional<UiValue> {
            std::optional<UiValue> found;
            for (const UiValue& update : page.args_of("update_torrent")) {
                if (update.as_array()[0].at_key("hash") == UiValue(hash)) {
                    found = update.as_array()[0];
                }
            }
            return found;
        };
        // Builds the engine's piece-granularity file progress as an array of doubles, the same
        // form in which the page gets file_prg.
        const auto engine_progress = [&](const test::TestTorrent& torrent) {
            bridge::UiArray out;
            for (const std::int64_t bytes :
                 engine->session()
                     .find_torrent(torrent.info->info_hash())
                     .file_progress(lt::torrent_handle::piece_granularity)) {
                out.emplace_back(static_cast<double>(bytes));
            }
            return UiValue(out);
        };
        // A torrent counts as settled once its last update reports the given state, compared as a
        // 32-bit integer.
        const auto settled = [&](const test::TestTorrent& torrent, lt::torrent_status::state_t s) {
            const auto update = last_update(torrent.hash);
            return update && update->at_key("state") == UiValue(static_cast<std::int32_t>(s));
        };
        ASSERT_TRUE(tick_until([&] {
            return settled(whole, lt::torrent_status::seeding) &&
                   settled(untouched, lt::torrent_status::downloading);
        }));
        EXPECT_EQ(last_update(whole.hash)->at_key("file_prg"), engine_progress(whole));
        EXPECT_EQ(last_update(untouched.hash)->at_key("file_prg"), engine_progress(untouched));
        // One progress entry per file, the empty file included.
        EXPECT_EQ(last_update(whole.hash)->at_key("file_prg").as_array().size(), 3U);
        // The pump holds a reference to the engine, so it goes first. The page is cleared so the
        // next mode sees only its own updates.
        pump.reset();
        engine.reset();
        page.clear();
    }
}

// A failure reported by the add handler must reach the page as post_no_format_error. The second
// argument is the error's message and the third is false.
TEST_F(EngineTest, AFailingHandlerIsReportedAndThePumpGoesOn) {
    start();
    handoff.throw_on_add = true;
    const auto torrent = test::make_test_torrent(dir.path(), "data.bin", {{"data.bin", 1000}});
    engine->session().async_add_torrent(test::seeding_params(torrent));
    ASSERT_TRUE(tick_until([&] { return page.count("post_no_format_error") > 0; }));
    const UiValue first = page.args_of("post_no_format_error").front();
    const auto& error = first.as_array();
    EXPECT_EQ(error[0], UiValue(74));
    EXPECT_EQ(error[1], UiValue("add handler broke"));
    EXPECT_EQ(error[2], UiValue(false));
    // The removal is handed on after the failed add, which shows that one failure does not stop
    // the pump.
    engine->session().remove_torrent(engine->session().find_torrent(torrent.info->info_hash()));
    EXPECT_TRUE(tick_until([&] { return handoff.removed == 1; }));
}

// Once running is cleared, no tick may hand on adds or raise a status bar.
TEST_F(EngineTest, NoTickRunsOnceRunningIsCleared) {
    start();
    running = false;
    const auto torrent = test::make_test_torrent(dir.path(), "data.bin", {{"data.bin", 1000}});
    engine->session().add_torrent(test::seeding_params(torrent));
    // Each pause gives the engine time to post the add alert, so a tick that did run would have
    // had something to hand on.
    for (int i = 0; i < 5; ++i) {
        pump->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(handoff.added, 0);
    EXPECT_EQ(page.count("do_statusbar"), 0U);
}

// While held, ticks must publish nothing. After release, ticking must raise the status bar again.
TEST_F(EngineTest, HeldPumpSkipsTicksUntilReleased) {
    start();
    pump->hold();
    for (int i = 0; i < 3; ++i) {
        pump->tick();
    }
    // The wait gives the engine time to post alerts that a running tick would have reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(page.count("do_statusbar"), 0U);
    pump->release();
    EXPECT_TRUE(tick_until([&] { return page.count("do_statusbar") > 0; }));
}

// Only changed torrents are reported in this test. The first listen success is awaited and its
// count kept, so a later success can be told apart from it.
TEST_F(EngineTest, PortChangeHidesTrackerErrorsUntilTheNextListenSuccess) {
    settings.update_only_changed_torrents = true;
    start();
    ASSERT_TRUE(tick_until([&] { return page.count("listen_succeeded_alert") > 0; }));
    const std::size_t listens = page.count("listen_succeeded_alert");
    flags.port_change_in_progress = true;
    // a tracker on a loopback port where nothing listens fails at once
    const auto torrent = test::make_test_torrent(dir.path(), "data.bin", {{"data.bin", 1000}},
                                                 {"http://127.0.0.1:9/announce"});
    engine->session().add_torrent(test::seeding_params(torrent));
    // Up to 20 ticks, 100 ms apart, give the failing tracker about two seconds to report, and no
    // error may reach the page while the flag is set.
    for (int i = 0; i < 20 && page.count("tracker_error_alert") == 0; ++i) {
        pump->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(page.count("tracker_error_alert"), 0U);
    // A new listen interface forces a new socket, and its success must clear
    // port_change_in_progress.
    engine->session().apply_settings([] {
        lt::settings_pack p;
        p.set_str(lt::settings_pack::listen_interfaces, "127.0.0.2:0");  // a new socket
        return p;
    }());
    ASSERT_TRUE(tick_until([&] { return page.count("listen_succeeded_alert") > listens; }));
    EXPECT_FALSE(flags.port_change_in_progress);
    // A fresh announce produces a new tracker error, which must now be shown.
    engine->session().find_torrent(torrent.info->info_hash()).force_reannounce();
    EXPECT_TRUE(tick_until([&] { return page.count("tracker_error_alert") > 0; }));
}

TEST_F(EngineTest, ATrackerErrorFollowsItsToggle) {
    struct Case {
        bool toggle;
        bool shown;
    };
    // With the tracker toggle off no tracker error may reach the page, and with it on at least one
    // must.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.toggle);
        test::TempDir case_dir;
        settings.event_toggles[7] = c.toggle;  // trackers
        RecordingPage case_page;
        // Each case has its own folder, page and engine, while the pump shares the fixture's
        // reporter, flags and handoff.
        EngineSession case_engine(settings, case_dir.path(), case_page, true);
        case_engine.start();
        AlertPump case_pump(case_engine, settings, running, flags, *status, handoff, case_page,
                            nullptr);
        const auto torrent = test::make_test_torrent(case_dir.path(), "t.bin", {{"t.bin", 1000}},
                                                     {"http://127.0.0.1:9/announce"});
        case_engine.session().add_torrent(test::seeding_params(torrent));
        // the torrent's own state changes come after its tracker's answer
        for (int i = 0; i < 30 && case_page.count("tracker_error_alert") == 0; ++i) {
            case_pump.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(case_page.count("tracker_error_alert") > 0, c.shown);
        if (c.shown) {
            const UiValue first = case_page.args_of("tracker_error_alert").front();
            // The error's second argument is the tracker URL and its third the torrent's hash.
            EXPECT_EQ(first.as_array().at(1), UiValue("http://127.0.0.1:9/announce"));
            EXPECT_EQ(first.as_array().at(2), UiValue(torrent.hash));
        }
    }
}

// VELMORA_DISK_IO reaches the session: of the engine's two disk back ends only the memory-mapped
// one maps the files it reads.
TEST(EngineDiskBackEndTest, TheEnvironmentChoosesTheDiskBackEnd) {
    // A null value leaves VELMORA_DISK_IO unset for that case.
    struct Case {
        const char* value;  // null: unset
        bool maps_files;
    };
    // "posix" selects the back end that does not map files, while unset and unknown values both
    // end up mapping them.
    for (const Case c :
         {Case{"mmap", true}, Case{"posix", false}, Case{nullptr, true}, Case{"other", true}}) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) {
            ::unsetenv("VELMORA_DISK_IO");
        } else {
            ::setenv("VELMORA_DISK_IO", c.value, 1);
        }
        // Every case builds its own folder, settings and engine, separate from any fixture.
        test::TempDir dir;
        config::ClientSettings settings = test::loopback_client_settings();
        RecordingPage page;
        EngineSession engine(settings, dir.path(), page, true);
        engine.start();
        ::unsetenv("VELMORA_DISK_IO");
        // the memory-mapped back end reads a file below mmap_file_size_cutoff (640 KiB) without
        // mapping it
        const auto torrent =
            test::make_test_torrent(dir.path(), "read.bin", {{"read.bin", 1 << 20}});
        const lt::torrent_handle handle =
            engine.session().add_torrent(test::seeding_params(torrent));
        // Seeding means the check has finished and the data was found.
        ASSERT_TRUE(test::eventually([&] { return handle.status().is_seeding; }));
        // a completed check may have closed the file again; a read opens it and keeps it open
        handle.read_piece(lt::piece_index_t{0});
        bool read = false;
        // No pump runs here, so alerts are popped directly until a read_piece_alert appears or 20
        // seconds pass.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!read && std::chrono::steady_clock::now() < end) {
            engine.session().wait_for_alert(std::chrono::milliseconds(100));
            std::vector<lt::alert*> alerts;
            engine.session().pop_alerts(&alerts);
            read = std::any_of(alerts.begin(), alerts.end(), [](const lt::alert* a) {
                return lt::alert_cast<lt::read_piece_alert>(a) != nullptr;
            });
        }
        ASSERT_TRUE(read);
        // /proc/self/maps lists resolved paths, so the canonical path is needed if the temporary
        // folder sits behind a symlink.
        const std::string file = std::filesystem::canonical(dir / "read.bin").string();
        std::ifstream maps("/proc/self/maps");
        bool mapped = false;
        for (std::string line; std::getline(maps, line);) {
            // A mapped file's path ends its line in /proc/self/maps, and any one such line counts
            // as mapped.
            mapped = mapped || line.ends_with(file);
        }
        EXPECT_EQ(mapped, c.maps_files);
    }
}

}  // namespace
}  // namespace velmora::engine
