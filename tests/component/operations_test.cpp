// The per-torrent commands of the torrent list, on a running client and its loopback engine.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libtorrent/address.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client_rig.h"
#include "support/engine_fixtures.h"
#include "support/recording_desktop.h"
#include "support/recording_keep_awake.h"
#include "support/temp_dir.h"
#include "velmora/bridge/headless_ui_engine.h"
#include "velmora/config/advanced_settings_xml.h"
#include "velmora/engine/engine_session.h"
#include "velmora/engine/error_translation.h"
#include "velmora/engine/info_hash_hex.h"
#include "velmora/host/app_paths.h"
#include "velmora/host/app_state.h"
#include "velmora/host/client.h"
#include "velmora/host/command_list.h"

namespace velmora::host {
namespace {

using bridge::UiArray;
using bridge::UiValue;
using test::eventually;

// Forty lowercase hex digits, the shape of a torrent key, so the commands read it as a well-formed
// key; the tests that use it expect it to match no torrent they add.
constexpr const char* kUnknownHash = "0123456789abcdef0123456789abcdef01234567";
// Loopback port 1 addresses that only have to be valid URLs; the tests compare these strings in
// tracker and seed lists and never wait for an answer from them.
constexpr const char* kTrackerA = "http://127.0.0.1:1/a/announce";
constexpr const char* kTrackerB = "http://127.0.0.1:1/b/announce";
constexpr const char* kTrackerC = "http://127.0.0.1:1/c/announce";
constexpr const char* kTrackerD = "http://127.0.0.1:1/d/announce";
constexpr const char* kWebSeed = "http://127.0.0.1:1/seed/";

// Every command that names a torrent, with its other arguments; the hash goes in at `hash_at`.
struct HashCommand {
    // The command name, as passed to ui.command or to CommandTable::dispatch.
    const char* name;
    // Where the hash goes among the arguments; must not exceed the size of `others`, since args
    // inserts at that offset.
    std::size_t hash_at;
    // The arguments other than the hash, in order.
    UiArray others;
    // The answer the command gives whether or not the hash names a torrent: false for pause,
    // resume and recheck, true for the rest.
    UiValue usual;

    UiArray args(const UiValue& hash) const {
        UiArray all = others;
        all.insert(all.begin() + static_cast<std::ptrdiff_t>(hash_at), hash);
        return all;
    }
};

// Built once on first call as a function-local static and shared by the two tests that run every
// command. Each entry passes arguments that would change the torrent if the hash matched:
// do_delete_web_seed names kWebSeed, which one test adds to its real torrent.
const std::vector<HashCommand>& hash_commands() {
    static const std::vector<HashCommand> commands = {
        {"do_pause_torrent", 0, {}, UiValue(false)},
        {"do_resume_torrent", 0, {}, UiValue(false)},
        {"do_recheck_torrent", 0, {}, UiValue(false)},
        {"set_torrent_trackers", 0, {UiValue(UiArray{UiValue(kTrackerB)})}, UiValue(true)},
        {"do_add_trackers", 0, {UiValue(kTrackerB)}, UiValue(true)},
        {"do_delete_trackers", 0, {UiValue(0)}, UiValue(true)},
        {"do_update_trackers", 0, {UiValue(0)}, UiValue(true)},
        {"do_scrape_trackers", 0, {UiValue(0)}, UiValue(true)},
        {"do_add_web_seed", 0, {UiValue("http://127.0.0.1:1/other/")}, UiValue(true)},
        {"do_delete_web_seed", 0, {UiValue(kWebSeed)}, UiValue(true)},
        {"do_add_peer_to_torrent",
         3,
         {UiValue("127.0.0.1"), UiValue(0), UiValue(1)},
         UiValue(true)},
        {"set_prioraty", 2, {UiValue(0), UiValue(0)}, UiValue(true)},
        {"rename_torrent_file", 0, {UiValue(0), UiValue("renamed.bin")}, UiValue(true)},
        {"set_sequential_download", 0, {UiValue(1)}, UiValue(true)},
        {"set_share_mode", 0, {UiValue(1)}, UiValue(true)},
        {"set_super_seeding", 0, {UiValue(1)}, UiValue(true)},
        {"set_upload_mode", 0, {UiValue(1)}, UiValue(true)},
        {"toggle_queue", 0, {UiValue(0)}, UiValue(true)},
        {"do_clear_error", 0, {}, UiValue(true)},
    };
    return commands;
}

// Everything the commands can change, as one comparable text.
std::string describe(const lt::torrent_handle& handle) {
    // Flags cover the pause and mode commands, the queue position covers toggle_queue, and the
    // lists below cover tracker, seed, priority, rename and add-peer commands, so one string
    // comparison before and after detects a change by any of them.
    std::ostringstream out;
    out << "flags " << static_cast<std::uint64_t>(handle.flags()) << " queue "
        << static_cast<int>(handle.queue_position());
    for (const auto& tracker : handle.trackers()) {
        out << " tracker " << tracker.url;
    }
    for (const auto& url : handle.url_seeds()) {
        out << " url_seed " << url;
    }
    // The priorities are cast through uint8_t so they print as numbers.
    for (const auto priority : handle.get_file_priorities()) {
        out << " priority " << static_cast<int>(static_cast<std::uint8_t>(priority));
    }
    // torrent_file is null while a torrent lacks metadata; then no file paths are printed.
    if (const auto info = handle.torrent_file()) {
        for (const auto file : info->files().file_range()) {
            out << " file " << info->files().file_path(file);
        }
    }
    // The peer count is there to catch do_add_peer_to_torrent connecting somewhere.
    out << " peers " << handle.status().num_peers;
    return out.str();
}

// Keeps the engine's order, since the tracker test compares whole lists, order included.
std::vector<std::string> tracker_urls(const lt::torrent_handle& handle) {
    std::vector<std::string> urls;
    for (const auto& tracker : handle.trackers()) {
        urls.push_back(tracker.url);
    }
    return urls;
}

// Position in the result is the file index. The result is empty for a torrent without metadata,
// which the file test asserts.
std::vector<int> file_priorities(const lt::torrent_handle& handle) {
    std::vector<int> out;
    for (const auto priority : handle.get_file_priorities()) {
        out.push_back(static_cast<std::uint8_t>(priority));
    }
    return out;
}

// An HTTP tracker on loopback that records the path of every request. Announces get no peers
// and no minimum interval, so only a forced announce asks again soon.
class LoopbackTracker {
public:
    // Binds port 0 on loopback so the system picks a free port, then getsockname reads back the
    // chosen port. The serving thread starts last, after port_ is set and the socket listens.
    LoopbackTracker() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // serve checks stop_ after each 50 ms poll, so join returns within about that time. The
    // listener is closed only after the thread that polls it has ended.
    ~LoopbackTracker() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    LoopbackTracker(const LoopbackTracker&) = delete;
    LoopbackTracker& operator=(const LoopbackTracker&) = delete;

    // The path is "/announce", the one path answer gives an announce reply to.
    std::string announce_url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
    }
    // Counts exact matches under the lock, because the serving thread appends concurrently. Paths
    // are stored without their query string, so "/announce" counts every announce.
    std::size_t requests_to(const std::string& path) const {
        const std::lock_guard lock(lock_);
        std::size_t n = 0;
        for (const auto& request : paths_) {
            n += request == path ? 1 : 0;
        }
        return n;
    }

private:
    // Handles one connection at a time. The short poll timeout keeps the loop checking stop_ even
    // when no request arrives.
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer >= 0) {
                answer(peer);
                ::close(peer);
            }
        }
    }

    // Reads until the blank line that ends the headers. After 2 s of silence, or on a closed or
    // failed read, it returns without recording or replying. Only the request line matters here;
    // any body is not read.
    void answer(int peer) {
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{peer, POLLIN, 0};
            if (::poll(&readable, 1, 2000) <= 0) {
                return;
            }
            const ssize_t got = ::recv(peer, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // "GET /announce?info_hash=... HTTP/1.1"
        const std::size_t start = request.find(' ') + 1;
        // The path runs from after the first space to the next '?' or space: "GET
        // /scrape?info_hash=x HTTP/1.1" gives "/scrape".
        const std::string path = request.substr(start, request.find_first_of("? ", start) - start);
        {
            const std::lock_guard lock(lock_);
            paths_.push_back(path);
        }
        // Bencoded replies. The 1800 s interval keeps the engine from announcing again by itself
        // during a test; every other path, such as "/scrape", gets a dictionary with an empty
        // "files" dictionary. Content-Length and Connection: close mark where the reply ends.
        const std::string body =
            path == "/announce" ? "d8:intervali1800e12:min intervali0e5:peers0:e" : "d5:filesdee";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    // The listening socket, used by the serving thread until the destructor's join.
    int listener_;
    std::uint16_t port_ = 0;
    // Written by the destructor and read by the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    // Guards paths_ between the serving thread and requests_to; mutable so the const requests_to
    // can lock it.
    mutable std::mutex lock_;
    // Request paths in arrival order, one per answered request.
    std::vector<std::string> paths_;
    std::thread thread_;
};

// Adds to ClientRig helpers that add torrents straight into the engine session and then drive them
// through the client's commands, the way the pages would.
class OperationsTest : public ClientRig {
protected:
    // Runs the body on the gui thread of a started client, which closes afterwards.
    void with_client(const std::function<void(Client&, lt::session&)>& body) {
        // The folder must exist before the client starts, since add() saves torrents there.
        std::filesystem::create_directories(downloads());
        ClientRig::with_client(
            [&](Client& client) { body(client, client.engine_session().session()); });
    }

    // An empty answer fails the expectation, naming the command, and yields a default UiValue, so
    // the caller's comparison fails too rather than throwing.
    UiValue command(std::string_view name, const UiArray& args) {
        const auto answer = ui.command(name, args);
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(UiValue());
    }

    // By default there is one 40000-byte file. The content is written under dir/content, in a
    // folder named `name`; the recheck test copies that folder by its name.
    test::TestTorrent make_torrent(const std::string& name,
                                   const std::vector<test::TestFile>& files = {
                                       {"data.bin", 40000}}) {
        return test::make_test_torrent(dir / "content", name, files);
    }

    std::filesystem::path downloads() const { return dir / "downloads"; }

    // Not managed by the queue, so that nothing but the commands pauses or resumes it; over an
    // empty folder, so that it downloads.
    lt::torrent_handle add(lt::session& session,
                           const test::TestTorrent& torrent,
                           bool paused = true) {
        // The paused flag is set or cleared explicitly in both cases, so the flag's default in
        // add_torrent_params does not matter.
        lt::add_torrent_params params;
        params.ti = torrent.info;
        params.save_path = downloads().string();
        params.flags &= ~lt::torrent_flags::auto_managed;
        if (paused) {
            params.flags |= lt::torrent_flags::paused;
        } else {
            params.flags &= ~lt::torrent_flags::paused;
        }
        return session.add_torrent(params);
    }

    // Arguments of every update_torrents_trackers event so far, oldest first; the tracker test
    // compares counts from before and after each command.
    std::vector<UiValue> tracker_events() const {
        std::vector<UiValue> args;
        for (const auto& event : ui.events_named("update_torrents_trackers")) {
            args.push_back(event.arg);
        }
        return args;
    }
};

// A torrent over an empty folder reaches this state only after its first check finds no data, so
// waiting for it means that check is over.
bool downloading(const lt::torrent_handle& handle) {
    return handle.status().state == lt::torrent_status::downloading;
}

// Here the torrent is found, so pause, resume and recheck answer true, unlike their usual false
// for an unknown hash.
TEST_F(OperationsTest, PauseResumeAndRecheckActOnTheTorrentAndSayItWasFound) {
    const test::TestTorrent torrent = make_torrent("recheck");
    with_client([&](Client&, lt::session& session) {
        const lt::torrent_handle handle = add(session, torrent, false);
        // Waiting for the first check to end matters: otherwise that check could find the copied
        // data, and the recheck would not be what is tested.
        ASSERT_TRUE(eventually([&] { return downloading(handle); }));
        const UiArray hash = {UiValue(torrent.hash)};

        EXPECT_EQ(command("do_pause_torrent", hash), UiValue(true));
        EXPECT_TRUE(eventually([&] { return bool(handle.flags() & lt::torrent_flags::paused); }));
        EXPECT_EQ(command("do_resume_torrent", hash), UiValue(true));
        EXPECT_TRUE(eventually([&] { return !(handle.flags() & lt::torrent_flags::paused); }));

        // the data appears behind the engine's back; only a recheck finds it
        std::filesystem::copy(torrent.content_parent / "recheck", downloads() / "recheck",
                              std::filesystem::copy_options::recursive);
        EXPECT_EQ(command("do_recheck_torrent", hash), UiValue(true));
        // Seeding means the recheck read and verified the copied files.
        EXPECT_TRUE(eventually([&] { return handle.status().is_seeding; }));
    });
}

TEST_F(OperationsTest, ClearErrorForgetsTheTorrentsFileError) {
    const test::TestTorrent torrent = make_torrent("broken", {{"broken", 40000}});
    with_client([&](Client&, lt::session& session) {
        // The torrent is added from seeding_params, and the test waits until it is seeding before
        // breaking its file.
        lt::add_torrent_params params = test::seeding_params(torrent);
        params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
        const lt::torrent_handle handle = session.add_torrent(params);
        ASSERT_TRUE(eventually([&] { return handle.status().is_seeding; }));
        // the content file becomes a folder, which the check cannot read
        std::filesystem::remove(torrent.content_parent / "broken");
        std::filesystem::create_directories(torrent.content_parent / "broken" / "inside");
        // The recheck reads the path that is now a folder, which puts the torrent in an error
        // state.
        handle.force_recheck();
        ASSERT_TRUE(eventually([&] { return bool(handle.status().errc); }));

        EXPECT_EQ(command("do_clear_error", {UiValue(torrent.hash)}), UiValue(true));
        EXPECT_TRUE(eventually([&] { return !handle.status().errc; }));
    });
}

// Runs every hash command with three hashes that must not match, then checks that the real torrent
// is unchanged.
TEST_F(OperationsTest, CommandsForATorrentNotInTheSessionChangeNothing) {
    const test::TestTorrent torrent = make_torrent("files", {{"a.bin", 20000}, {"b.bin", 20000}});
    const test::TestTorrent other = make_torrent("other");
    // The torrent's own key in upper case, which the test expects not to match, so keys are
    // compared case-sensitively.
    std::string upper = torrent.hash;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    with_client([&](Client&, lt::session& session) {
        const lt::torrent_handle handle = add(session, torrent);
        add(session, other);
        // A tracker and a web seed give the delete commands something they could remove if a wrong
        // hash matched.
        handle.replace_trackers({lt::announce_entry(kTrackerA)});
        handle.add_url_seed(kWebSeed);
        const std::string before = describe(handle);
        // an unknown key, the right key in the wrong case, and no text at all
        for (const UiValue& hash : {UiValue(kUnknownHash), UiValue(upper), UiValue(7)}) {
            SCOPED_TRACE(hash.read_text());
            for (const HashCommand& c : hash_commands()) {
                EXPECT_EQ(command(c.name, c.args(hash)), c.usual) << c.name;
            }
        }
        // One comparison covers all nineteen commands with all three hashes.
        EXPECT_EQ(describe(handle), before);
    });
}

TEST_F(OperationsTest, WithoutAnEngineEveryCommandAnswersItsUsualResult) {
    // No client and no engine: the table is built straight from command_list over a fresh
    // AppState. Each command must still give its usual answer and send the page no events.
    AppState state;
    config::ClientSettings settings;
    test::RecordingPage page;
    CommandContext ctx{state, paths, settings, desktop, page};
    const bridge::CommandTable table(command_list(ctx));
    for (const HashCommand& c : hash_commands()) {
        EXPECT_EQ(table.dispatch(c.name, c.args(UiValue(kUnknownHash))), c.usual) << c.name;
    }
    EXPECT_TRUE(page.events().empty());
}

// Each step sends the command with the hash and argument, then checks the engine's tracker list
// and the update events the pages received.
TEST_F(OperationsTest, TrackerCommandsChangeTheListAndTellThePages) {
    struct Step {
        const char* command;
        UiValue argument;
        // The engine's tracker URLs after the step, in order.
        std::vector<std::string> trackers;
        bool always_told;  // else told only while the pages hear of changes only
    };
    const std::vector<Step> steps = {
        // items that are no URL are left out
        {"set_torrent_trackers",
         UiValue(UiArray{UiValue(kTrackerA), UiValue(kTrackerB), UiValue(5), UiValue(""),
                         UiValue(kTrackerC)}),
         {kTrackerA, kTrackerB, kTrackerC},
         false},
        {"do_add_trackers",
         UiValue(kTrackerD),
         {kTrackerA, kTrackerB, kTrackerC, kTrackerD},
         false},
        {"do_delete_trackers", UiValue(1), {kTrackerA, kTrackerC, kTrackerD}, true},
        // outside the list: nothing removed, the list still sent back
        {"do_delete_trackers", UiValue(3), {kTrackerA, kTrackerC, kTrackerD}, true},
        {"do_delete_trackers", UiValue(-1), {kTrackerA, kTrackerC, kTrackerD}, true},
        {"do_delete_trackers", UiValue("2"), {kTrackerC, kTrackerD}, true},  // text reads as 0
        {"set_torrent_trackers", UiValue("not a list"), {}, false},
    };
    const test::TestTorrent torrent = make_torrent("trackers");
    with_client([&](Client& client, lt::session& session) {
        const lt::torrent_handle handle = add(session, torrent);
        // The steps run twice: first with update_only_changed_torrents true, so every step tells
        // the pages, then false, so only the delete steps do. The second pass starts from the
        // empty list the last step leaves.
        for (const bool only_changed : {true, false}) {
            SCOPED_TRACE(only_changed);
            client.settings().update_only_changed_torrents = only_changed;
            for (const Step& step : steps) {
                SCOPED_TRACE(step.command + (" " + step.argument.read_text()));
                const std::size_t told_before = tracker_events().size();
                EXPECT_EQ(command(step.command, {UiValue(torrent.hash), step.argument}),
                          UiValue(true));
                EXPECT_EQ(tracker_urls(handle), step.trackers);
                const std::vector<UiValue> told = tracker_events();
                // For example, do_add_trackers with only_changed false expects no new event, while
                // do_delete_trackers expects one in either pass.
                const bool expect_told = step.always_told || only_changed;
                ASSERT_EQ(told.size(), told_before + (expect_told ? 1 : 0));
                if (expect_told) {
                    // the pages get the list as it is after the change
                    const UiArray& payload = told.back().as_array();
                    EXPECT_EQ(payload.at(0), UiValue(torrent.hash));
                    std::vector<std::string> names;
                    for (const UiValue& row : payload.at(1).as_array()) {
                        names.push_back(row.at_key("name").read_text());
                    }
                    EXPECT_EQ(names, step.trackers);
                }
            }
        }
    });
}

TEST_F(OperationsTest, UpdateAnnouncesAndScrapeAsksTheTracker) {
    LoopbackTracker tracker;
    const test::TestTorrent torrent = make_torrent("announced");
    with_client([&](Client&, lt::session& session) {
        // a scrape of a tracker on loopback is not an announce, which the engine refuses by
        // default as a request to a local service
        lt::settings_pack local_scrapes;
        local_scrapes.set_bool(lt::settings_pack::ssrf_mitigation, false);
        session.apply_settings(local_scrapes);
        // Added unpaused so that it announces as soon as it has a tracker.
        const lt::torrent_handle handle = add(session, torrent, false);
        handle.replace_trackers({lt::announce_entry(tracker.announce_url())});
        ASSERT_TRUE(eventually([&] { return tracker.requests_to("/announce") >= 1; }));
        // The count after the first announce; with an 1800 s interval, a later announce can only
        // be the forced one.
        const std::size_t announces = tracker.requests_to("/announce");

        EXPECT_EQ(command("do_update_trackers", {UiValue(torrent.hash), UiValue(0)}),
                  UiValue(true));
        EXPECT_TRUE(eventually([&] { return tracker.requests_to("/announce") > announces; }));
        EXPECT_EQ(command("do_scrape_trackers", {UiValue(torrent.hash), UiValue(0)}),
                  UiValue(true));
        // Exactly one: scrapes are not repeated by the engine within the test.
        EXPECT_TRUE(eventually([&] { return tracker.requests_to("/scrape") == 1; }));
    });
}

// URL seeds and HTTP seeds are separate lists in the engine; do_add_web_seed adds to the URL
// seeds, and do_delete_web_seed removes a URL from either list.
TEST_F(OperationsTest, WebSeedsOfBothKindsAreAddedAndDeleted) {
    const std::string http_seed = "http://127.0.0.1:1/older-kind";
    const test::TestTorrent torrent = make_torrent("seeded");
    with_client([&](Client&, lt::session& session) {
        const lt::torrent_handle handle = add(session, torrent);
        // Added directly through the engine, so that only the delete command is tested for this
        // kind.
        handle.add_http_seed(http_seed);
        const UiValue hash(torrent.hash);

        EXPECT_EQ(command("do_add_web_seed", {hash, UiValue(kWebSeed)}), UiValue(true));
        EXPECT_EQ(handle.url_seeds(), std::set<std::string>{kWebSeed});
        EXPECT_EQ(command("do_delete_web_seed", {hash, UiValue(kWebSeed)}), UiValue(true));
        EXPECT_TRUE(handle.url_seeds().empty());
        EXPECT_EQ(command("do_delete_web_seed", {hash, UiValue(http_seed)}), UiValue(true));
        EXPECT_TRUE(handle.http_seeds().empty());
    });
}

TEST_F(OperationsTest, ModeCommandsSetOrClearTheirFlag) {
    struct Mode {
        const char* command;
        lt::torrent_flags_t flag;
    };
    // Each mode is driven through all five arguments in turn: on, off, on, off, on.
    const Mode modes[] = {
        {"set_sequential_download", lt::torrent_flags::sequential_download},
        {"set_share_mode", lt::torrent_flags::share_mode},
        {"set_super_seeding", lt::torrent_flags::super_seeding},
        {"set_upload_mode", lt::torrent_flags::upload_mode},
    };
    // yes is an integer other than 0; any other kind is no
    const std::pair<UiValue, bool> arguments[] = {
        {UiValue(1), true},    {UiValue(0), false},   {UiValue(-3), true},
        {UiValue("1"), false}, {UiValue(true), true},
    };
    // The four mode flags together, used to check that a command touched only its own flag.
    const lt::torrent_flags_t all_modes =
        lt::torrent_flags::sequential_download | lt::torrent_flags::share_mode |
        lt::torrent_flags::super_seeding | lt::torrent_flags::upload_mode;
    const test::TestTorrent torrent = make_torrent("modes");
    with_client([&](Client&, lt::session& session) {
        const lt::torrent_handle handle = add(session, torrent);
        for (const Mode& mode : modes) {
            for (const auto& [argument, on] : arguments) {
                SCOPED_TRACE(std::string(mode.command) + " " + argument.read_text());
                EXPECT_EQ(command(mode.command, {UiValue(torrent.hash), argument}), UiValue(true));
                // a copy: clang 14 cannot capture a structured binding in a lambda
                EXPECT_TRUE(eventually(
                    [&, want = on] { return bool(handle.flags() & mode.flag) == want; }));
            }
            // the other modes are left alone
            EXPECT_EQ(handle.flags() & all_modes & ~mode.flag, lt::torrent_flags_t{});
            // Cleared so that the next mode starts with no mode flag set.
            handle.unset_flags(mode.flag);
        }
    });
}

TEST_F(OperationsTest, ToggleQueueMovesTheTorrentToTheTopOrTheBottom) {
    struct Move {
        std::size_t torrent;
        UiValue up;
        std::vector<int> positions;  // of the three torrents, after the move
    };
    // The torrents start at positions 0, 1, 2. Moving q2 up gives {1, 2, 0}; moving q0 down gives
    // {2, 1, 0}; 5 counts as up, so q1 goes to the top, giving {2, 0, 1}; text counts as down, so
    // q1 goes to the bottom and the others move up, giving {1, 2, 0}.
    const Move moves[] = {
        {2, UiValue(1), {1, 2, 0}},
        {0, UiValue(0), {2, 1, 0}},
        {1, UiValue(5), {2, 0, 1}},
        {1, UiValue("1"), {1, 2, 0}},  // a text is no
    };
    const std::vector<test::TestTorrent> torrents = {make_torrent("q0"), make_torrent("q1"),
                                                     make_torrent("q2")};
    with_client([&](Client&, lt::session& session) {
        std::vector<lt::torrent_handle> handles;
        for (const auto& torrent : torrents) {
            handles.push_back(add(session, torrent));
        }
        for (const Move& move : moves) {
            SCOPED_TRACE(torrents[move.torrent].hash + " " + move.up.read_text());
            EXPECT_EQ(command("toggle_queue", {UiValue(torrents[move.torrent].hash), move.up}),
                      UiValue(true));
            EXPECT_TRUE(eventually([&] {
                std::vector<int> positions;
                for (const auto& handle : handles) {
                    positions.push_back(static_cast<int>(handle.queue_position()));
                }
                return positions == move.positions;
            }));
        }
    });
}

TEST_F(OperationsTest, FileCommandsActOnlyOnFilesOfTheTorrent) {
    struct Priority {
        UiValue priority;
        UiValue index;
        std::vector<int> priorities;  // of both files, after the command
    };
    // Both files start at priority 4. Setting index 1 to 0 gives {4, 0}, index 0 to 7 gives {7,
    // 0}, and the later rows follow from there; true is read as priority 1. Arguments go priority,
    // index, then hash.
    const Priority changes[] = {
        {UiValue(0), UiValue(1), {4, 0}},    {UiValue(7), UiValue(0), {7, 0}},
        {UiValue(9), UiValue(1), {7, 7}},   // above the engine's range: its highest
        {UiValue(-2), UiValue(0), {0, 7}},  // below: do not download
        {UiValue(true), UiValue(0), {1, 7}}, {UiValue(5), UiValue(2), {1, 7}},  // no such file
        {UiValue(5), UiValue(-1), {1, 7}},
    };
    const test::TestTorrent torrent = make_torrent("files", {{"a.bin", 20000}, {"b.bin", 20000}});
    with_client([&](Client&, lt::session& session) {
        const lt::torrent_handle handle = add(session, torrent);
        const UiValue hash(torrent.hash);
        for (const Priority& change : changes) {
            SCOPED_TRACE(change.priority.read_text() + " " + change.index.read_text());
            EXPECT_EQ(command("set_prioraty", {change.priority, change.index, hash}),
                      UiValue(true));
            EXPECT_TRUE(eventually([&] { return file_priorities(handle) == change.priorities; }));
        }

        // Recorded so the test can check afterwards that renaming file 1 left file 0 alone.
        const std::string first = torrent.info->files().file_path(lt::file_index_t{0});
        // Index 2 is past the two files, so nothing is renamed.
        EXPECT_EQ(command("rename_torrent_file", {hash, UiValue(2), UiValue("files/none.bin")}),
                  UiValue(true));
        EXPECT_EQ(command("rename_torrent_file", {hash, UiValue(1), UiValue("files/renamed.bin")}),
                  UiValue(true));
        EXPECT_TRUE(eventually([&] {
            // File paths include the torrent's name as their first folder, here "files/".
            return handle.torrent_file()->files().file_path(lt::file_index_t{1}) ==
                   "files/renamed.bin";
        }));
        EXPECT_EQ(handle.torrent_file()->files().file_path(lt::file_index_t{0}), first);

        // a torrent still waiting for its metadata has no files to act on
        lt::add_torrent_params bare;
        // Only the info hashes and no metadata, so the torrent waits for metadata; it is paused
        // and not queue-managed so it stays that way.
        bare.info_hashes = make_torrent("bare").info->info_hashes();
        bare.save_path = downloads().string();
        bare.flags |= lt::torrent_flags::paused;
        bare.flags &= ~lt::torrent_flags::auto_managed;
        const lt::torrent_handle waiting = session.add_torrent(bare);
        // The key in the form the client's commands expect.
        const UiValue bare_hash(engine::torrent_key(bare.info_hashes));
        EXPECT_EQ(command("set_prioraty", {UiValue(0), UiValue(0), bare_hash}), UiValue(true));
        EXPECT_EQ(command("rename_torrent_file", {bare_hash, UiValue(0), UiValue("x")}),
                  UiValue(true));
        EXPECT_TRUE(file_priorities(waiting).empty());
        EXPECT_EQ(waiting.torrent_file(), nullptr);
    });
}

// Record files come from outside (the command line, a second copy, a drop): one whose renamed
// files would leave the save folder adds nothing, and a rename from the page that would leave it
// is refused as the engine refuses one. A seeder on loopback stands ready to hand over the data,
// which a well-formed record of the same torrent then fetches into the download folder, not into
// the folder its record names.
TEST_F(OperationsTest, RecordsAndRenamesThatLeaveTheSaveFolderWriteNothingThere) {
    const test::TestTorrent torrent = make_torrent("pair", {{"a.bin", 30000}, {"b.bin", 30000}});
    const test::LoopbackSeeder seeder(torrent);
    ASSERT_TRUE(seeder.ready());
    const std::string peer = seeder.peer();
    const lt::tcp::endpoint seeder_at(
        lt::make_address(peer.substr(0, peer.rfind(':'))),
        static_cast<std::uint16_t>(std::stoi(peer.substr(peer.rfind(':') + 1))));
    // With download two levels below dir, the escapes land at known places inside dir:
    // "R/../../../x.bin" goes into R, back up to download, then to its parent, then to dir, so to
    // dir/x.bin.
    const std::filesystem::path download = paths.user_download_folder;
    ASSERT_EQ(download.parent_path().parent_path(), dir.path());  // so ".." stays in the test
    // The save folder each record claims; it must never be created.
    const std::filesystem::path claimed = dir / "home" / ".ssh";
    // Writes resume data for the whole torrent as a .vtr file, with the claimed save folder, file
    // 0 renamed to `renamed` and the seeder as a known peer, and returns the file's path.
    const auto record_file = [&](const std::string& name, const std::string& renamed) {
        lt::add_torrent_params params;
        params.ti = torrent.info;
        params.save_path = claimed.string();
        params.renamed_files[lt::file_index_t{0}] = renamed;
        params.peers.push_back(seeder_at);
        const std::filesystem::path file = dir / "strangers" / (name + ".vtr");
        std::filesystem::create_directories(file.parent_path());
        const std::vector<char> bytes = lt::write_resume_data_buf(params);
        std::ofstream(file, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    };
    // Each rename paired with the place it would write to if it were followed.
    const std::vector<std::pair<std::string, std::filesystem::path>> escapes = {
        {(dir / "outside" / "abs.bin").string(), dir / "outside" / "abs.bin"},
        {"../up.bin", download.parent_path() / "up.bin"},
        {"R/../../../x.bin", dir / "x.bin"},
    };
    const auto nothing_escaped = [&] {
        for (const auto& [name, place] : escapes) {
            EXPECT_FALSE(std::filesystem::exists(place)) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(claimed));
    };
    ui.set_page_function("IndexFromHash", [](const UiValue&) { return UiValue(-1); });
    ui.set_page_function("get_tool_no", [](const UiValue&) { return UiValue(1); });
    with_client([&](Client& client, lt::session& session) {
        EXPECT_EQ(command("set_auto_start", {UiValue(1)}), UiValue(true));
        std::vector<UiValue> refused;
        for (std::size_t i = 0; i < escapes.size(); ++i) {
            const std::string file = record_file("escape" + std::to_string(i), escapes[i].first);
            // Each record arrives twice, as a command-line argument and as a dropped file; each
            // arrival is refused with a vtr_error naming the file, so each file is expected twice.
            client.route_argument(file);
            ui.drop_files({file});
            refused.insert(refused.end(), 2, UiValue(file));
        }
        std::vector<UiValue> named;
        for (const auto& event : ui.events_named("vtr_error")) {
            named.push_back(event.arg.as_array().at(1));
        }
        EXPECT_EQ(named, refused);
        // No refused record may have added a torrent.
        EXPECT_TRUE(session.get_torrents().empty());

        // This rename stays inside the save folder, so the record is accepted.
        client.route_argument(record_file("inside", "pair/kept/a.bin"));
        const lt::torrent_handle handle = session.find_torrent(torrent.info->info_hash());
        ASSERT_TRUE(eventually([&] { return handle.is_valid() && handle.status().is_seeding; }));
        nothing_escaped();
        // The error_code form makes a missing file fail the comparison instead of throwing.
        std::error_code unread;
        EXPECT_EQ(std::filesystem::file_size(download / "pair" / "kept" / "a.bin", unread), 30000U);

        const UiValue hash(torrent.hash);
        // The report the client gives for an invalid name. Each escaping rename must raise exactly
        // one do_file_rename_failed_alert carrying file index 0, the hash and this report's kind,
        // text id and message.
        const engine::ErrorReport invalid =
            engine::translate_error(lt::errors::make_error_code(lt::errors::torrent_invalid_name));
        for (const auto& [name, place] : escapes) {
            // Cleared so that each rename's alert is counted alone.
            ui.clear_events();
            EXPECT_EQ(command("rename_torrent_file", {hash, UiValue(0), UiValue(name)}),
                      UiValue(true));
            const auto failed = ui.events_named("do_file_rename_failed_alert");
            ASSERT_EQ(failed.size(), 1U) << name;
            EXPECT_EQ(failed[0].arg,
                      UiValue(UiArray{UiValue(0), hash, UiValue(invalid.kind),
                                      UiValue(invalid.text_id), UiValue(invalid.message)}));
        }
        // the engine renames in order: once this one is done, any before it would have been
        EXPECT_EQ(command("rename_torrent_file", {hash, UiValue(0), UiValue("pair/again.bin")}),
                  UiValue(true));
        EXPECT_TRUE(
            eventually([&] { return std::filesystem::exists(download / "pair" / "again.bin"); }));
        nothing_escaped();
    });
}

TEST_F(OperationsTest, AddPeerConnectsOnlyToAWellFormedAddressAndPort) {
    const test::TestTorrent torrent = make_torrent("shared");
    const test::LoopbackSeeder seeder(torrent);
    ASSERT_TRUE(seeder.ready());
    const std::string peer = seeder.peer();
    // The port is the part of "address:port" after the last colon.
    const std::int32_t port = std::stoi(peer.substr(peer.rfind(':') + 1));
    with_client([&](Client&, lt::session& session) {
        const lt::torrent_handle handle = add(session, torrent, false);
        ASSERT_TRUE(eventually([&] { return downloading(handle); }));
        const UiValue hash(torrent.hash);
        const UiArray refused[] = {
            {UiValue("127.0.0.1:x"), UiValue(0), UiValue(port), hash},
            {UiValue("localhost"), UiValue(0), UiValue(port), hash},
            {UiValue("127.0.0.1"), UiValue(0), UiValue(0), hash},
            // would reach the seeder if cut to 16 bits
            {UiValue("127.0.0.1"), UiValue(0), UiValue(port + 65536), hash},
            {UiValue("127.0.0.1"), UiValue(0), UiValue(port - 65536), hash},
        };
        // Each refused peer still answers true.
        for (const UiArray& args : refused) {
            EXPECT_EQ(command("do_add_peer_to_torrent", args), UiValue(true));
        }
        // none of them reaches the seeder
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(handle.status().total_payload_download, 0);

        EXPECT_EQ(command("do_add_peer_to_torrent",
                          {UiValue("127.0.0.1"), UiValue(99), UiValue(port), hash}),
                  UiValue(true));
        // the seeder is the only source of the data
        EXPECT_TRUE(eventually([&] { return handle.status().is_seeding; }));
    });
}

}  // namespace
}  // namespace velmora::host
