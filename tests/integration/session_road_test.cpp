// The torrent list's operations, a restart, rate limits and a port change, through the real
// client process with a foreign seeder and a real tracker, everything on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/loopback_swarm.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStateCheckingFiles = 1;
constexpr int kStateDownloading = 3;
constexpr int kTitlePaused = 8;

json no_options() {
    return json::array({0, 0, 0, 0, 0, 0});
}

// The last update the page saw for a torrent; null before the first.
json last_update(const ConsolePage& page, const std::string& hash) {
    json last;
    for (const auto& call : page.calls_of("update_torrent")) {
        if (call.arg[0]["hash"] == hash) {
            last = call.arg[0];
        }
    }
    return last;
}

// The torrent an event names: its argument itself, its first element, or the "hash" of a map
// in either place.
bool names_torrent(const json& arg, const std::string& hash) {
    if (arg.is_string()) {
        return arg == hash;
    }
    if (arg.is_object()) {
        return arg.contains("hash") && arg["hash"] == hash;
    }
    return arg.is_array() && !arg.empty() && names_torrent(arg[0], hash);
}

std::size_t times_seen(const ConsolePage& page, const std::string& fn, const std::string& hash) {
    const auto calls = page.calls_of(fn);
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const PageCall& c) { return names_torrent(c.arg, hash); }));
}

bool seen_with_hash(const ConsolePage& page, const std::string& fn, const std::string& hash) {
    return times_seen(page, fn, hash) > 0;
}

// What the page heard, but the status bar and the listen events: a failing test shows it.
std::string dump(const ConsolePage& page) {
    std::string o;
    for (const auto& c : page.calls()) {
        if (c.fn != "do_statusbar" && c.fn != "listen_succeeded_alert" &&
            c.fn != "set_port_variable") {
            o += c.fn + " " + c.arg.dump().substr(0, 200) + "\n";
        }
    }
    return o;
}

class SessionRoadTest : public ::testing::Test {
protected:
    static bool join(RunningClient& client, Seeder& seeder, const std::string& hash) {
        return join_peer(client, seeder.port(), hash);
    }

    void SetUp() override { ASSERT_TRUE(tracker.ready()); }

    // Adds a torrent file and serves until the engine has it.
    static bool add(RunningClient& client, const TestTorrent& t) {
        client.page.command("add_torrent_to_session", json::array({t.torrent_file.string(), 0}));
        return client.page.serve_until(
            [&] { return seen_with_hash(client.page, "add_torrent_alert", t.hash); });
    }
    static bool wait_progress(RunningClient& client,
                              const std::string& hash,
                              int pct,
                              std::chrono::milliseconds timeout = 60s) {
        return client.page.serve_until([&] { return last_progress(client.page, hash) >= pct; },
                                       timeout);
    }

    TempDir tracker_dir;
    Tracker tracker{tracker_dir};
};

// Downloading, paused, stopped, completed and a magnet still without metadata: after an exit
// and a new start each is back as it was, and complete data is trusted, not checked again.
TEST_F(SessionRoadTest, FiveTorrentsInFiveStatesSurviveARestart) {
    Road road;
    road.auto_start = true;
    const auto downloading =
        make_test_torrent(road.dir / "seed", "downloading", {{"d.bin", 3'000'000}});
    const auto paused = make_test_torrent(road.dir / "seed", "paused", {{"p.bin", 200'000}});
    const auto stopped = make_test_torrent(road.downloads, "stopped", {{"s.bin", 100'000}});
    const auto done = make_test_torrent(road.downloads, "done", {{"c.bin", 400'000}});
    const auto nobody = make_test_torrent(road.dir / "nowhere", "nometa", {{"n.bin", 1000}});
    const std::string magnet =
        "magnet:?xt=urn:btih:" + nobody.hash + "&dn=nometa&tr=" + tracker.announce_url();
    Seeder seeder(tracker, downloading);
    ASSERT_TRUE(seeder.ready());

    int progress_at_exit = 0;
    {
        RunningClient client(road);
        ASSERT_TRUE(add(client, downloading));
        // limited before the seeder connects, so the download is still running at the exit
        client.page.command("set_torrent_download", json::array({downloading.hash, 40'000}));
        ASSERT_TRUE(join(client, seeder, downloading.hash));
        ASSERT_TRUE(add(client, paused));
        client.page.command("do_pause_torrent", json::array({paused.hash}));
        ASSERT_TRUE(add(client, stopped));
        ASSERT_TRUE(wait_progress(client, stopped.hash, 100));
        client.page.command("do_stop_torrent", json::array({stopped.hash}));
        ASSERT_TRUE(client.page.serve_until(
            [&] { return seen_with_hash(client.page, "torrent_removed_alert", stopped.hash); }));
        ASSERT_TRUE(add(client, done));
        ASSERT_TRUE(wait_progress(client, done.hash, 100));
        client.page.command("add_torrent_to_session", json::array({magnet, 1}));
        ASSERT_TRUE(client.page.serve_until(
            [&] { return seen_with_hash(client.page, "add_torrent_alert", nobody.hash); }));
        ASSERT_TRUE(wait_progress(client, downloading.hash, 5));
        progress_at_exit = last_progress(client.page, downloading.hash);
        ASSERT_LT(progress_at_exit, 100);
        ASSERT_EQ(client.close(), 0);
    }
    // Complete data that the record vouches for is not read again: a byte changed behind the
    // client's back stays unnoticed, where a check would find the piece broken.
    {
        std::fstream data(road.downloads / "done" / "c.bin",
                          std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(1000);
        data.put('\x5a');
    }

    auto entry = [](const TestTorrent& t, int is_paused, int meta, json trackers = json::array()) {
        return json{{"hash", t.hash},         {"paused", is_paused},      {"meta", meta},
                    {"name", t.info->name()}, {"sequential_download", 1}, {"upload_mode", 0},
                    {"share_mode", 0},        {"super_seeding", 0},       {"upload_limit", 0},
                    {"download_limit", 0},    {"trackers", trackers},     {"web", json::array()}};
    };
    road.restore =
        json::array({entry(downloading, 0, 1), entry(paused, 1, 1), entry(done, 0, 1),
                     entry(nobody, 0, 0, json::array({json{{"name", tracker.announce_url()}}}))});
    {
        RunningClient client(road);
        ConsolePage& page = client.page;
        for (const auto* t : {&downloading, &paused, &done, &nobody}) {
            EXPECT_TRUE(page.serve_until([&] {
                return seen_with_hash(page, "add_torrent_alert", t->hash);
            })) << t->info->name();
        }
        EXPECT_FALSE(seen_with_hash(page, "add_torrent_alert", stopped.hash));
        ASSERT_TRUE(join(client, seeder, downloading.hash));
        EXPECT_TRUE(page.serve_until([&] {
            const json u = last_update(page, downloading.hash);
            return !u.is_null() && u["state"] == kStateDownloading &&
                   u["pct_done"].get<int>() >= progress_at_exit;
        }));
        EXPECT_TRUE(page.serve_until([&] {
            const json u = last_update(page, paused.hash);
            return !u.is_null() && u["status_title"] == kTitlePaused;
        }));
        EXPECT_TRUE(wait_progress(client, done.hash, 100));
        for (const auto& call : page.calls_of("update_torrent")) {
            EXPECT_FALSE(call.arg[0]["hash"] == done.hash &&
                         call.arg[0]["state"] == kStateCheckingFiles);
        }
        const auto magnet_added =
            std::find_if(page.calls().begin(), page.calls().end(), [&](const PageCall& c) {
                return c.fn == "add_torrent_alert" && names_torrent(c.arg, nobody.hash);
            });
        ASSERT_NE(magnet_added, page.calls().end());
        const json& added = magnet_added->arg.is_array() ? magnet_added->arg[0] : magnet_added->arg;
        EXPECT_EQ(added["trackers"][0]["name"], tracker.announce_url());

        // the stopped one comes back from its record when the page starts it
        page.command("do_start_torrent",
                     json::array({stopped.hash, 0, json::array(), json::array(), no_options()}));
        EXPECT_TRUE(wait_progress(client, stopped.hash, 100));
        ASSERT_EQ(client.close(), 0);
    }
    const auto record = [&](const TestTorrent& t) {
        return read_record(road.home / "VTR" / (t.hash + ".vtr"));
    };
    EXPECT_TRUE(record(paused).flags & lt::torrent_flags::paused);
    EXPECT_FALSE(record(downloading).flags & lt::torrent_flags::paused);
    EXPECT_TRUE(record(downloading).flags & lt::torrent_flags::sequential_download);
    EXPECT_EQ(record(downloading).download_limit, 40'000);
    EXPECT_FALSE(fs::exists(road.home / "VTR" / (nobody.hash + ".vtr")));  // no metadata yet
}

// One torrent through pause, resume, recheck, stop, start and a move while it downloads, then
// its completion with the completed-downloads folder and the automatic stop; two finished
// torrents moved one after the other; a deletion with data.
TEST_F(SessionRoadTest, TorrentOperationsWhileDownloadingAndAfterCompletion) {
    Road road;
    road.auto_start = true;
    const fs::path completed = road.dir / "completed";
    fs::create_directories(completed);
    const auto live = make_test_torrent(road.dir / "seed", "live", {{"l.bin", 2'000'000}});
    const auto first = make_test_torrent(road.downloads, "first", {{"f.bin", 300'000}});
    const auto second = make_test_torrent(road.downloads, "second", {{"g.bin", 300'000}});
    Seeder seeder(tracker, live);
    ASSERT_TRUE(seeder.ready());

    RunningClient client(road);
    ConsolePage& page = client.page;
    auto serve_until_seen = [&](const std::string& fn, const std::string& hash, std::size_t n) {
        return page.serve_until([&] { return times_seen(page, fn, hash) >= n; });
    };

    // two finished torrents moved: one at a time, each to its folder, each record following
    ASSERT_TRUE(add(client, first));
    ASSERT_TRUE(add(client, second));
    ASSERT_TRUE(wait_progress(client, first.hash, 100));
    ASSERT_TRUE(wait_progress(client, second.hash, 100));
    page.command("move_downloads_folder", json::array({first.hash, (road.dir / "m1").string()}));
    page.command("move_downloads_folder", json::array({second.hash, (road.dir / "m2").string()}));
    ASSERT_TRUE(page.serve_until([&] { return page.calls_of("storage_moved_alert").size() >= 2; }));
    const auto moves = page.calls_of("storage_moved_alert");
    EXPECT_EQ(moves[0].arg, json::array({first.hash, (road.dir / "m1").string(), true}));
    EXPECT_EQ(moves[1].arg, json::array({second.hash, (road.dir / "m2").string(), true}));
    EXPECT_EQ(fs::file_size(road.dir / "m2" / "second" / "g.bin"), 300'000U);
    // deletion with data: the files go, the folder the user chose stays
    page.command("do_delete_torrent",
                 json::array({first.hash, 1, (road.dir / "m1" / "first").string()}));
    ASSERT_TRUE(serve_until_seen("torrent_removed_alert", first.hash, 1));
    EXPECT_TRUE(page.serve_until([&] { return !fs::exists(road.dir / "m1" / "first" / "f.bin"); }));
    EXPECT_TRUE(fs::is_directory(road.dir / "m1"));

    // the downloading torrent, held back so that every step happens while it downloads
    ASSERT_TRUE(add(client, live));
    page.command("set_torrent_download", json::array({live.hash, 60'000}));
    ASSERT_TRUE(join(client, seeder, live.hash));
    ASSERT_TRUE(wait_progress(client, live.hash, 2));
    page.command("do_pause_torrent", json::array({live.hash}));
    ASSERT_TRUE(serve_until_seen("torrent_paused_alert", live.hash, 1));
    page.command("do_resume_torrent", json::array({live.hash}));
    ASSERT_TRUE(serve_until_seen("torrent_resumed_alert", live.hash, 1));
    page.command("do_recheck_torrent", json::array({live.hash}));
    ASSERT_TRUE(serve_until_seen("torrent_checked_alert", live.hash, 1));
    const int before_stop = last_progress(page, live.hash);
    page.command("do_stop_torrent", json::array({live.hash}));
    ASSERT_TRUE(serve_until_seen("torrent_removed_alert", live.hash, 1));
    page.command("do_start_torrent", json::array({live.hash, 0, json::array(), json::array(),
                                                  json::array({0, 0, 0, 0, 0, 60'000})}));
    ASSERT_TRUE(serve_until_seen("add_torrent_alert", live.hash, 2));
    ASSERT_TRUE(join(client, seeder, live.hash));
    page.command("move_downloads_folder", json::array({live.hash, (road.dir / "moving").string()}));
    ASSERT_TRUE(serve_until_seen("storage_moved_alert", live.hash, 1));
    EXPECT_GE(last_progress(page, live.hash), before_stop);

    // completion: the notification, the date, the move and the automatic stop
    page.command("set_completed_downloads_folder", json::array({completed.string()}));
    page.command("set_auto_stop", json::array({1}));
    page.command("set_torrent_download", json::array({live.hash, 0}));
    ASSERT_TRUE(join(client, seeder, live.hash)) << dump(page);
    ASSERT_TRUE(serve_until_seen("torrent_removed_alert", live.hash, 2)) << dump(page);
    std::vector<json> success;
    for (const auto& call : page.calls_of("post_success")) {
        if (call.arg[1] == "live") {
            success.push_back(call.arg);
        }
    }
    ASSERT_EQ(success.size(), 1U) << dump(page);
    EXPECT_EQ(success[0], json::array({15, "live", true, (road.dir / "moving").string()}));
    EXPECT_TRUE(serve_until_seen("set_torrent_complete_date", live.hash, 1));
    EXPECT_EQ(page.calls_of("storage_moved_alert").back().arg,
              json::array({live.hash, completed.string(), true}));
    EXPECT_EQ(fs::file_size(completed / "live" / "l.bin"), 2'000'000U);
    EXPECT_EQ(read_record(road.home / "VTR" / (live.hash + ".vtr")).save_path, completed.string());
    EXPECT_EQ(client.close(), 0);
}

// The page-channel side of a rate: bytes the torrent reported over a run of ticks.
struct RateProbe {
    // The checked bytes of every file: exact to a piece, where the all-time total the page
    // also gets moves in steps of seconds.
    static double bytes_done(const json& update) {
        double done = 0;
        for (const auto& file : update["file_prg"]) {
            done += file.get<double>();
        }
        return done;
    }

    // Serves the page until `ticks` more updates of the torrent arrived; its payload rate
    // over them in bytes per second, measured on the test's clock.
    static double measure(ConsolePage& page, const std::string& hash, int ticks) {
        std::vector<std::pair<Clock::time_point, double>> samples;
        std::size_t seen = page.calls_of("update_torrent").size();  // only updates from now on
        page.serve_until(
            [&] {
                const auto updates = page.calls_of("update_torrent");
                for (; seen < updates.size(); ++seen) {
                    if (updates[seen].arg[0]["hash"] == hash) {
                        samples.emplace_back(Clock::now(), bytes_done(updates[seen].arg[0]));
                    }
                }
                return static_cast<int>(samples.size()) > ticks;
            },
            60s);
        if (samples.size() < 2) {
            return 0;
        }
        const double seconds =
            std::chrono::duration<double>(samples.back().first - samples.front().first).count();
        return (samples.back().second - samples.front().second) / seconds;
    }
};

TEST_F(SessionRoadTest, ATorrentLimitedTo200KBPerSecondDownloadsAtThatRate) {
    Road road;
    road.auto_start = true;
    // small pieces: the byte count the page sees grows by whole pieces
    const auto t = make_test_torrent(road.dir / "seed", "rated", {{"r.bin", 24'000'000}});
    Seeder seeder(tracker, t);
    ASSERT_TRUE(seeder.ready());
    RunningClient client(road);
    ASSERT_TRUE(add(client, t));
    constexpr double kLimit = 200'000;
    client.page.command("set_torrent_download", json::array({t.hash, static_cast<int>(kLimit)}));
    ASSERT_TRUE(join(client, seeder, t.hash));
    ASSERT_TRUE(wait_progress(client, t.hash, 1));
    RateProbe::measure(client.page, t.hash, 2);  // past the first burst
    const double limited = RateProbe::measure(client.page, t.hash, 12);
    std::cout << "limited to 200000 B/s: " << limited << " B/s\n";
    // the engine's limiter paces in bursts: runs of the same build land between 0.8 and 1.05
    // of the limit, so the check is that the limit holds and the torrent still moves near it
    EXPECT_LT(limited, 1.15 * kLimit);
    EXPECT_GT(limited, 0.7 * kLimit);

    client.page.command("set_torrent_download", json::array({t.hash, 0}));
    const auto lifted = Clock::now();
    const int pct = last_progress(client.page, t.hash);
    ASSERT_TRUE(wait_progress(client, t.hash, 100, 30s));
    const double seconds = std::chrono::duration<double>(Clock::now() - lifted).count();
    const double unlimited = (100 - pct) / 100.0 * 24'000'000 / seconds;
    std::cout << "unlimited: at least " << unlimited << " B/s\n";
    EXPECT_GT(unlimited, 10 * kLimit);
    EXPECT_EQ(client.close(), 0);
}

TEST_F(SessionRoadTest, APortChangeReopensTheListenSocketsAndTheSeederReconnectsThere) {
    Road road;
    road.auto_start = true;
    const auto t = make_test_torrent(road.dir / "seed", "ported", {{"o.bin", 500'000}});
    Seeder seeder(tracker, t);
    ASSERT_TRUE(seeder.ready());
    RunningClient client(road);
    ConsolePage& page = client.page;
    ASSERT_TRUE(page.serve_until([&] { return listen_port(page) != 0; }));
    const int old_port = listen_port(page);
    const int port = free_loopback_port();
    const int ssl_port = free_loopback_port();

    const int id = page.command("set_current_port", json::array({port, ssl_port}));
    EXPECT_EQ(page.result_of(id), json(true));
    ASSERT_TRUE(page.serve_until([&] { return listen_port(page) == port; }));
    EXPECT_TRUE(page.serve_until([&] { return accepts_connections(port); }));
    EXPECT_FALSE(accepts_connections(old_port));

    ASSERT_TRUE(add(client, t));
    ASSERT_TRUE(seeder.connect_to(port));
    EXPECT_TRUE(wait_progress(client, t.hash, 100));
    EXPECT_EQ(client.close(), 0);
}

// Torrent files in the watched folder are added once each, without a question or a message.
TEST_F(SessionRoadTest, TheAutoLoadFolderAddsItsTorrentFilesOnce) {
    Road road;
    road.auto_start = true;
    const fs::path watched = road.dir / "watched";
    fs::create_directories(watched / "d.torrent");  // a folder, whatever its name
    const auto a = make_test_torrent(road.dir / "src", "a", {{"a.bin", 1000}});
    const auto b = make_test_torrent(road.dir / "src", "b", {{"b.bin", 1000}});
    const auto c = make_test_torrent(road.dir / "src", "c", {{"c.bin", 1000}});
    fs::copy_file(a.torrent_file, watched / "a.torrent");
    fs::copy_file(b.torrent_file, watched / "b.TORRENT");  // case counts
    fs::copy_file(c.torrent_file, watched / "c.torrent.bak");
    fs::create_directories(road.dir / "empty");
    RunningClient client(road);
    ConsolePage& page = client.page;
    EXPECT_EQ(page.result_of(page.command("do_auto_load_folder", json::array({"/no/such/folder"}))),
              json(false));
    EXPECT_EQ(page.result_of(page.command("do_auto_load_folder",
                                          json::array({(road.dir / "empty").string()}))),
              json(true));
    EXPECT_EQ(page.result_of(page.command("do_auto_load_folder", json::array({watched.string()}))),
              json(true));
    ASSERT_TRUE(page.serve_until([&] {
        return seen_with_hash(page, "add_torrent_alert", a.hash) &&
               seen_with_hash(page, "add_torrent_alert", c.hash);
    }));
    road.listed_at = 0;  // the page lists them now
    page.command("do_auto_load_folder", json::array({watched.string()}));
    page.serve_until([] { return false; }, 3s);
    EXPECT_EQ(page.calls_of("add_torrent_alert").size(), 2U);
    EXPECT_FALSE(seen_with_hash(page, "add_torrent_alert", b.hash));
    EXPECT_TRUE(page.calls_of("do_dupe_torrent").empty());
    EXPECT_TRUE(page.calls_of("add_dupe_trackers").empty());
    EXPECT_TRUE(fs::exists(watched / "a.torrent"));  // loaded files stay where they are
    EXPECT_EQ(client.close(), 0);
}

// On a machine shared with others, what the client keeps tells what its user downloads: the
// app data folder and everything in it are the user's alone, while the download folder keeps
// the user's umask.
TEST_F(SessionRoadTest, WhatTheClientKeepsIsTheUsersAlone) {
    auto settings = loopback_client_settings();
    settings.session_log = true;
    settings.torrent_log = true;
    Road road(settings);
    road.auto_start = true;
    fs::permissions(road.home, fs::perms::all);  // an existing folder is made private too
    const auto t = make_test_torrent(road.downloads, "kept", {{"k.bin", 1000}});
    const fs::perms downloads_mode = fs::status(road.downloads).permissions();
    {
        RunningClient client(road);
        ASSERT_TRUE(client.add_until_complete(t.torrent_file.string(), 0, t.hash));
        ASSERT_EQ(client.close(), 0);
    }
    ASSERT_TRUE(fs::exists(road.home / "VTR" / (t.hash + ".vtr")));
    std::vector<std::string> open_to_others;
    int files = 0;
    const auto check = [&](const fs::path& p, fs::perms wanted) {
        const fs::perms mode = fs::status(p).permissions() & fs::perms::mask;
        if (mode != wanted) {
            open_to_others.push_back(p.string());
        }
    };
    check(road.home, fs::perms::owner_all);
    for (const auto& entry : fs::recursive_directory_iterator(road.home)) {
        if (entry.is_directory()) {
            check(entry.path(), fs::perms::owner_all);
        } else if (entry.is_regular_file()) {
            ++files;
            check(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    EXPECT_TRUE(open_to_others.empty()) << ::testing::PrintToString(open_to_others);
    EXPECT_GE(files, 4) << "the settings, a record and two logs";
    // the downloads are the user's to share as their umask says
    EXPECT_EQ(fs::status(road.downloads).permissions(), downloads_mode);
}

// The digests of a torrent's file reach the page through the status bar's job queue.
TEST_F(SessionRoadTest, FileDigestsReachThePageInTheOrderAsked) {
    Road road;
    road.listed_at = 0;
    const auto t = make_test_torrent(road.downloads, "hashed", {{"h.bin", 300'000}});
    const fs::path file = road.downloads / "hashed" / "h.bin";
    RunningClient client(road);
    ConsolePage& page = client.page;
    page.command("do_get_file_hashes", json::array({t.hash, file.string(), 0, 1, 1}));
    page.command("do_get_file_hashes", json::array({t.hash, file.string(), 1, 0, 1}));
    ASSERT_TRUE(page.serve_until([&] { return page.calls_of("set_file_sha1").size() == 2; }));
    const auto sha1 = page.calls_of("set_file_sha1");
    const auto md5 = page.calls_of("set_file_md5");
    ASSERT_EQ(md5.size(), 1U);
    EXPECT_EQ(sha1[0].arg["idx"], 0);
    EXPECT_EQ(sha1[1].arg["idx"], 1);
    EXPECT_EQ(sha1[0].arg["binary"], false);
    std::string expected_md5 = md5[0].arg["md5"];
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    ChildProcess sha1sum({"/usr/bin/sha1sum", file.string()}, {});
    ChildProcess md5sum({"/usr/bin/md5sum", file.string()}, {});
    EXPECT_EQ(sha1sum.read_stdout_until(" ", 10s).substr(0, 40),
              lower(sha1[0].arg["sha1"].get<std::string>()));
    EXPECT_EQ(md5sum.read_stdout_until(" ", 10s).substr(0, 32), lower(expected_md5));
    EXPECT_EQ(client.close(), 0);
}

}  // namespace
}  // namespace velmora::test
