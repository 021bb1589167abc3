// Stop, start, delete, move and completion, against a real loopback engine and real files.
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>
#include <libtorrent/torrent_status.hpp>

#include "lifecycle_rig.h"
#include "velmora/engine/client_functions.h"

namespace velmora::lifecycle {
namespace {

namespace fs = std::filesystem;
using bridge::UiArray;
using bridge::UiValue;

// Tests drive `TorrentOperations` through the lifecycle the rig built. They judge each result by
// three things: what the engine's session holds, what lies in the records and download folders,
// and which calls the page received.
class OperationsTest : public LifecycleRig {
protected:
    TorrentOperations& ops() { return lifecycle->operations(); }

    // Returns an invalid handle when the hash is not in the session, so callers check `is_valid()`
    // or `in_session` before reading status.
    lt::torrent_handle handle_of(const std::string& hash) {
        return engine->session().find_torrent(engine::to_hash(hash));
    }

    // A torrent seeding from its own content in `folder`, added the way the client adds.
    test::TestTorrent seeding(const fs::path& folder,
                              const std::string& name,
                              std::vector<test::TestFile> files = {{"a.bin", 40000},
                                                                   {"b.bin", 30000}}) {
        // With the default files the torrent holds 40000 and 30000 bytes; later size checks on
        // a.bin rely on the 40000.
        auto t = test::make_test_torrent(folder, name, files);
        // The add is asynchronous, so nothing about the torrent is known until the wait below
        // succeeds.
        engine->session().async_add_torrent(test::seeding_params(t));
        // The wait covers both seeding and the `.vtr` record, because stop, start and delete all
        // go through that record. A failed wait is only recorded, and the torrent is still
        // returned.
        EXPECT_TRUE(test::eventually([&] {
            const auto h = handle_of(t.hash);
            return h.is_valid() && h.status().is_seeding && fs::exists(records / (t.hash + ".vtr"));
        }));
        return t;
    }

    // The same torrent fetched from a foreign loopback seeder into the download folder.
    void download(const test::TestTorrent& t, const test::LoopbackSeeder& seeder) {
        lt::add_torrent_params params;
        params.ti = t.info;
        // No flags are set, so the torrent starts unpaused and fetches its data into the download
        // folder.
        params.save_path = downloads.string();
        const std::string peer = seeder.peer();
        const auto colon = peer.rfind(':');
        params.peers.emplace_back(boost::asio::ip::make_address(peer.substr(0, colon)),
                                  static_cast<unsigned short>(std::stoi(peer.substr(colon + 1))));
        engine->session().async_add_torrent(std::move(params));
    }
};

// Stop removes the torrent from the session but keeps its record. Two later starts, one paused
// with explicit lists and limits and one running with empty lists, must each rebuild the torrent
// from that record with exactly what the call passed.
TEST_F(OperationsTest, StopGoesThroughTheRecordAndStartBringsItBackAsThePageSays) {
    const auto t = seeding(dir / "seed", "pair");
    // Removal from the session is asynchronous, so the absence is awaited rather than checked at
    // once.
    EXPECT_TRUE(ops().stop(t.hash));
    ASSERT_TRUE(test::eventually([&] { return !in_session(t.hash); }));
    EXPECT_FALSE(ops().stop(t.hash));  // a stopped torrent is not found
    // The record must outlive the stop, since `start_stopped` rebuilds the torrent from it.
    ASSERT_TRUE(fs::exists(records / (t.hash + ".vtr")));

    StartOptions options;
    options.sequential_download = true;
    options.upload_limit = 1000;
    options.download_limit = 2000;
    // `true` asks for a paused start, and the given tracker and web-seed lists replace the ones in
    // the record.
    ops().start_stopped(t.hash, true, {"http://127.0.0.1:1/announce"}, {"http://127.0.0.1:1/seed/"},
                        options);
    ASSERT_TRUE(test::eventually([&] { return in_session(t.hash); }));
    lt::torrent_handle h = handle_of(t.hash);
    EXPECT_TRUE(h.flags() & lt::torrent_flags::paused);
    EXPECT_TRUE(h.flags() & lt::torrent_flags::sequential_download);
    EXPECT_FALSE(h.flags() & lt::torrent_flags::share_mode);
    EXPECT_EQ(h.upload_limit(), 1000);
    EXPECT_EQ(h.download_limit(), 2000);
    ASSERT_EQ(h.trackers().size(), 1U);
    EXPECT_EQ(h.trackers()[0].url, "http://127.0.0.1:1/announce");
    EXPECT_EQ(h.url_seeds(), (std::set<std::string>{"http://127.0.0.1:1/seed/"}));

    // again, running, and with an empty tracker list, which replaces the record's
    ops().stop(t.hash);
    ASSERT_TRUE(test::eventually([&] { return !in_session(t.hash); }));
    // `false` asks for a running start, and default `StartOptions` carry no limits or modes.
    ops().start_stopped(t.hash, false, {}, {}, {});
    ASSERT_TRUE(test::eventually([&] { return in_session(t.hash); }));
    h = handle_of(t.hash);
    EXPECT_FALSE(h.flags() & lt::torrent_flags::paused);
    EXPECT_TRUE(h.trackers().empty());
    // The status is reread on each poll; the restarted torrent becomes seeding once it has found
    // its data again.
    EXPECT_TRUE(test::eventually([&] { return h.status().is_seeding; }));
}

TEST_F(OperationsTest, StartWithoutARecordAddsByHashAndABrokenRecordStaysStopped) {
    // Forty hex characters make a well-formed v1 hash that has no record behind it.
    const std::string no_record(40, 'a');
    ops().start_stopped(no_record, true, {}, {}, {});
    ASSERT_TRUE(test::eventually([&] { return in_session(no_record); }));
    const lt::torrent_status s = handle_of(no_record).status(lt::torrent_handle::query_save_path);
    EXPECT_FALSE(s.flags & lt::torrent_flags::paused);  // "paused" needs a record
    // The torrent lands in the download folder and uses allocate storage mode.
    EXPECT_EQ(s.save_path, downloads.string());
    EXPECT_EQ(s.storage_mode, lt::storage_mode_allocate);

    const std::string broken(40, 'b');
    // A record file that cannot be read back as a valid record.
    std::ofstream(records / (broken + ".vtr")) << "d4:junk";
    ops().start_stopped(broken, false, {}, {}, {});
    ASSERT_TRUE(page.wait_for("vtr_error"));
    // The page gets one array whose second element is the failing record's file name.
    EXPECT_EQ(page.args_of("vtr_error").front().as_array().at(1), UiValue(broken + ".vtr"));
    EXPECT_FALSE(in_session(broken));
    // The unreadable record is left in place rather than removed.
    EXPECT_TRUE(fs::exists(records / (broken + ".vtr")));
}

TEST_F(OperationsTest, DeleteTakesTheTorrentsOwnDataOnly) {
    // Seeding directly inside downloads makes "running" the torrent's own folder there.
    const auto live = seeding(downloads, "running");
    // A file the torrent never wrote, placed inside the torrent's own folder; it must survive the
    // deletion.
    std::ofstream(downloads / "running" / "mine.txt") << "the user's";
    ops().delete_torrent(live.hash, true, "/");  // in the session the path plays no part
    ASSERT_TRUE(test::eventually([&] { return !fs::exists(downloads / "running" / "a.bin"); }));
    EXPECT_FALSE(in_session(live.hash));
    EXPECT_TRUE(fs::exists(downloads / "running" / "mine.txt"));

    const auto stopped = seeding(downloads, "stopped");
    ops().stop(stopped.hash);
    ASSERT_TRUE(test::eventually([&] { return !in_session(stopped.hash); }));
    std::ofstream(downloads / "stopped" / "mine.txt") << "the user's";
    // The root, the download folder itself and an unrelated folder are each refused for a stopped
    // torrent. After every attempt the torrent's files must still be there.
    for (const fs::path& refused : {fs::path("/"), downloads, downloads / "elsewhere"}) {
        ops().delete_torrent(stopped.hash, true, refused.string());
        EXPECT_TRUE(fs::exists(downloads / "stopped" / "a.bin")) << refused;
    }
    // With `false` only the record and listing go; the data stays.
    ops().delete_torrent(stopped.hash, false, (downloads / "stopped").string());
    EXPECT_TRUE(fs::exists(downloads / "stopped" / "a.bin"));
    // Only the exact folder the torrent was saved into lets the stopped torrent's files go.
    ops().delete_torrent(stopped.hash, true, (downloads / "stopped").string());
    EXPECT_FALSE(fs::exists(downloads / "stopped" / "a.bin"));
    EXPECT_FALSE(fs::exists(downloads / "stopped" / "b.bin"));
    EXPECT_TRUE(fs::exists(downloads / "stopped" / "mine.txt"));

    // no record, no data known to be the torrent's
    ops().delete_torrent(std::string(40, 'c'), true, (downloads / "stopped").string());
    EXPECT_TRUE(fs::exists(downloads / "stopped" / "mine.txt"));
}

// Deleting a torrent with its data takes the torrent's own files and the folders they leave
// empty, and nothing else, whether it runs or was stopped: not a user's file that one of its
// files was mapped onto, nothing behind a linked torrent folder, nothing under a save folder of
// "/". Each decoy is a file the torrent never wrote.
TEST_F(OperationsTest, DeleteWithDataSparesEveryFileTheTorrentDoesNotOwn) {
    // Creates the parent folders first, because decoys may sit in folders no torrent made.
    const auto write_decoy = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "the user's";
    };
    const auto holds_decoy = [](const fs::path& file) {
        std::ifstream in(file);
        std::string text;
        // A missing file leaves `text` empty, so a removed decoy fails the check just as an
        // overwritten one does.
        std::getline(in, text);
        return text == "the user's";
    };
    // the test folder seen from "/": its first step names a torrent saved in "/"
    const fs::path from_root = dir.path().relative_path();
    const fs::path root_name = *from_root.begin();
    const fs::path below_root = from_root.lexically_relative(root_name);

    struct Case {
        std::string what;
        lt::add_torrent_params params;
        fs::path root;                 // what the page names as the data's place
        std::vector<fs::path> decoys;  // must stay
        std::vector<fs::path> own;     // must go
    };
    // `n` increments on every call, so the running and stopped rounds build torrents with distinct
    // names and hashes, such as "running0" and "stopped1".
    int n = 0;
    const auto cases_for = [&](const std::string& run) {
        std::vector<Case> cases;
        const std::string tag = run + std::to_string(n++);
        {
            const auto t =
                test::make_test_torrent(dir / "made", "mapped" + tag,
                                        {{"a.bin", 20000}, {"b.bin", 20000}, {"own/c.bin", 20000}});
            Case c{"files mapped onto the user's, " + run,
                   test::seeding_params(t),
                   downloads / ("mapped" + tag),
                   {dir / ("user" + tag) / "precious.txt", dir / ("beside" + tag + ".txt")},
                   {downloads / ("mapped" + tag) / "own" / "c.bin",
                    downloads / ("mapped" + tag) / "own", downloads / ("mapped" + tag)}};
            c.params.save_path = downloads.string();
            // File 0 is mapped to an absolute path in the user's folder.
            c.params.renamed_files[lt::file_index_t{0}] = c.decoys[0].string();
            // File 1 is mapped through a relative path that climbs out of the save folder to a
            // file beside the download folder.
            c.params.renamed_files[lt::file_index_t{1}] = "../beside" + tag + ".txt";
            fs::create_directories(downloads / ("mapped" + tag) / "own");
            // Only c.bin is really the torrent's. Once it is gone, own/ and the torrent folder are
            // left empty and must go too.
            fs::copy_file(dir / "made" / ("mapped" + tag) / "own" / "c.bin", c.own[0]);
            cases.push_back(std::move(c));
        }
        {
            const auto t = test::make_test_torrent(dir / "made", "linked" + tag,
                                                   {{"a.bin", 20000}, {"b.bin", 20000}});
            const fs::path elsewhere = dir / ("elsewhere" + tag);
            Case c{"a linked torrent folder, " + run,
                   test::seeding_params(t),
                   downloads / ("linked" + tag),
                   {elsewhere / "a.bin", elsewhere / "b.bin"},
                   {}};
            c.params.save_path = downloads.string();
            fs::create_directories(elsewhere);
            // The torrent folder is a link to `elsewhere`, whose a.bin and b.bin have the
            // torrent's file names but hold the user's text.
            fs::create_directory_symlink(elsewhere, downloads / ("linked" + tag));
            cases.push_back(std::move(c));
        }
        {
            const fs::path victim = below_root / ("victim" + tag);
            // The torrent is named after the first step of the test folder's path, so with a save
            // folder of "/" its files resolve to real paths inside the test folder.
            const auto t = test::make_test_torrent(
                dir / ("made-in-root" + tag), root_name.string(),
                {{(victim / "a.bin").string(), 20000}, {(victim / "b.bin").string(), 20000}});
            Case c{"a save folder of \"/\", " + run,
                   test::seeding_params(t),
                   "/" / root_name,
                   {"/" / root_name / victim / "a.bin", "/" / root_name / victim / "b.bin"},
                   {}};
            c.params.save_path = "/";
            cases.push_back(std::move(c));
        }
        // Decoys are written before the add, so the torrent finds them already in place.
        for (Case& c : cases) {
            for (const fs::path& decoy : c.decoys) {
                write_decoy(decoy);
            }
            // paused and unmanaged: the engine writes nothing of its own meanwhile
            c.params.flags |= lt::torrent_flags::paused;
            c.params.flags &= ~lt::torrent_flags::auto_managed;
        }
        return cases;
    };

    for (const bool in_the_session : {true, false}) {
        for (Case& c : cases_for(in_the_session ? "running" : "stopped")) {
            SCOPED_TRACE(c.what);
            // The key built from the info hashes is the name the record file and the session
            // lookups use.
            const std::string hash = engine::torrent_key(c.params.ti->info_hashes());
            engine->session().async_add_torrent(c.params);
            ASSERT_TRUE(test::eventually(
                [&] { return in_session(hash) && fs::exists(records / (hash + ".vtr")); }));
            if (in_the_session) {
                // Counting failure answers as well ends the wait even when the delete fails, and
                // the checks below then say why.
                const auto answers = [&] {
                    return page.count("torrent_deleted_alert") +
                           page.count("torrent_delete_failed_alert");
                };
                // The baseline is needed because earlier cases already produced deletion alerts.
                const std::size_t before = answers();
                ops().delete_torrent(hash, true, "/");  // in the session the path plays no part
                ASSERT_TRUE(test::eventually([&] { return answers() > before; }));
                const auto deleted = page.args_of("torrent_deleted_alert");
                EXPECT_TRUE(!deleted.empty() && deleted.back() == UiValue(hash));
                EXPECT_FALSE(in_session(hash));
            } else {
                ASSERT_TRUE(ops().stop(hash));
                ASSERT_TRUE(test::eventually([&] { return !in_session(hash); }));
                // Here the page names a place, which for the "/" case is the folder named after
                // the test path's first step.
                ops().delete_torrent(hash, true, c.root.string());
            }
            for (const fs::path& decoy : c.decoys) {
                EXPECT_TRUE(holds_decoy(decoy)) << decoy;
            }
            for (const fs::path& own : c.own) {
                // `symlink_status` checks the path itself, so a link left behind still counts as
                // existing even if its target is gone.
                EXPECT_FALSE(fs::exists(fs::symlink_status(own))) << own;
            }
        }
    }
}

TEST_F(OperationsTest, DeleteDataOnAWorkerTellsWhetherThePathWasThere) {
    std::ofstream(downloads / "loose.bin") << "x";
    fs::create_directories(dir / "outside");
    std::ofstream(dir / "outside" / "keep") << "x";
    // Only a file inside the download folder is deleted. A missing path, a file outside it and the
    // download folder itself all report false.
    const struct {
        fs::path path;
        bool deleted;
    } cases[] = {
        {downloads / "loose.bin", true},
        {downloads / "missing.bin", false},
        {dir / "outside" / "keep", false},
        {downloads, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Clearing the page first makes `front()` this case's result rather than an earlier one.
        page.clear();
        ops().delete_data("row 7", c.path.string());
        ASSERT_TRUE(page.wait_for("data_deleted_result"));
        EXPECT_EQ(page.args_of("data_deleted_result").front(),
                  UiValue(UiArray{UiValue("row 7"), UiValue(c.deleted), UiValue("")}));
    }
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));
    EXPECT_TRUE(fs::is_directory(downloads));
}

TEST_F(OperationsTest, MovesRunOneAtATimeAndTheRecordFollowsTheData) {
    const auto first = seeding(downloads, "first");
    const auto second = seeding(downloads, "second");
    // when the first move is answered, the second has not begun
    std::mutex seen_lock;  // the answers come on the tick's thread
    std::vector<std::pair<std::int32_t, std::string>> seen_at_answer;
    // The handler runs as the page receives each move answer. It notes how many moves are still
    // queued and where the second torrent sits at that moment.
    page.answer("storage_moved_alert", [&](const UiValue&) {
        const auto other = handle_of(second.hash).status(lt::torrent_handle::query_save_path);
        const std::lock_guard lock(seen_lock);
        seen_at_answer.emplace_back(ops().moves_queued(), other.save_path);
        return UiValue();
    });
    ops().move_downloads_folder(first.hash, (dir / "to1").string());
    ops().move_downloads_folder(second.hash, (dir / "to2").string());
    // Both moves are queued at once, before either has run.
    EXPECT_EQ(ops().moves_queued(), 2);
    ASSERT_TRUE(test::eventually([&] {
        const std::lock_guard lock(seen_lock);
        return seen_at_answer.size() == 2U;
    }));
    const std::lock_guard lock(seen_lock);
    // At the first answer the finished move still counts, and the second torrent has not left the
    // download folder, so moves do not overlap.
    EXPECT_EQ(seen_at_answer[0], std::make_pair(2, downloads.string()));
    EXPECT_EQ(seen_at_answer[1].first, 1);
    EXPECT_EQ(
        page.args_of("storage_moved_alert").front(),
        UiValue(UiArray{UiValue(first.hash), UiValue((dir / "to1").string()), UiValue(true)}));
    EXPECT_EQ(fs::file_size(dir / "to2" / "second" / "a.bin"), 40000U);
    // The whole torrent folder moved; nothing of it remains in the old place.
    EXPECT_FALSE(fs::exists(downloads / "second"));
    // The record is rewritten after the move, hence the wait.
    EXPECT_TRUE(test::eventually([&] {
        return test::read_record(records / (second.hash + ".vtr")).save_path ==
               (dir / "to2").string();
    }));
}

TEST_F(OperationsTest, AMoveThatCannotBeMadeLeavesTheDataWhereItWas) {
    const auto t = seeding(downloads, "stays");
    std::ofstream(dir / "a-file") << "not a folder";
    // The target cannot be created because one of its parents is a regular file.
    ops().move_downloads_folder(t.hash, (dir / "a-file" / "sub").string());
    ASSERT_TRUE(page.wait_for("do_storage_moved_failed_alert"));
    const UiArray failure = page.args_of("do_storage_moved_failed_alert").front().as_array();
    ASSERT_EQ(failure.size(), 6U);
    EXPECT_EQ(failure[1], UiValue(t.hash));
    // A failed move still leaves the queue, so it blocks no later move.
    EXPECT_EQ(ops().moves_queued(), 0);
    const auto s = handle_of(t.hash).status(lt::torrent_handle::query_save_path);
    EXPECT_EQ(s.save_path, downloads.string());
    EXPECT_TRUE(s.is_seeding);
    EXPECT_EQ(fs::file_size(downloads / "stays" / "a.bin"), 40000U);
}

TEST_F(OperationsTest, ATorrentInTheCompletedFolderIsNotMoved) {
    completed = dir / "completed";
    fs::create_directories(completed);
    const auto t = seeding(completed, "done");
    // The data already lies in the completed folder, so no move is queued.
    ops().move_downloads_folder(t.hash, (dir / "to").string());
    EXPECT_EQ(ops().moves_queued(), 0);
}

TEST_F(OperationsTest, CompletionTellsThePageOnceMovesToTheCompletedFolderAndAutoStops) {
    completed = dir / "completed";
    fs::create_directories(completed);
    settings.auto_stop = true;
    // An empty answer means the page holds no completion for this torrent yet, so the completion
    // is announced.
    page.answer("get_set_torrent_complete", UiValue(""));
    const auto t = test::make_test_torrent(dir / "seed", "fresh", {{"x.bin", 60000}});
    test::LoopbackSeeder seeder(t);
    ASSERT_TRUE(seeder.ready());
    download(t, seeder);

    ASSERT_TRUE(page.wait_for("storage_moved_alert"));
    // The announcement carries the torrent's name and the folder it finished in, which is the
    // download folder, not the completed one.
    EXPECT_EQ(page.args_of("post_success").front(),
              UiValue(UiArray{UiValue(15), UiValue("fresh"), UiValue(true),
                              UiValue(downloads.string())}));
    const UiArray date = page.args_of("set_torrent_complete_date").front().as_array();
    EXPECT_EQ(date.at(0), UiValue(t.hash));
    // A completion date is sent for the hash; its text only has to be non-empty.
    EXPECT_FALSE(date.at(1).read_text().empty());
    EXPECT_TRUE(test::eventually([&] { return !in_session(t.hash); }));  // auto_stop
    EXPECT_EQ(fs::file_size(completed / "fresh" / "x.bin"), 60000U);
    // After the move the record points at the completed folder, so a later start finds the data
    // there.
    EXPECT_EQ(test::read_record(records / (t.hash + ".vtr")).save_path, completed.string());
}

// A completion the page knows, with nowhere to move the data, reads no status, and auto_stop
// still stops the torrent through its record.
TEST_F(OperationsTest, AKnownCompletionStillAutoStops) {
    settings.auto_stop = true;
    // A non-empty answer tells the client the page already knows this completion; `completed` is
    // left unset.
    page.answer("get_set_torrent_complete", UiValue("2026-12-01 10:00:00"));
    const auto t = test::make_test_torrent(dir / "seed", "known", {{"z.bin", 30000}});
    test::LoopbackSeeder seeder(t);
    ASSERT_TRUE(seeder.ready());
    download(t, seeder);

    ASSERT_TRUE(page.wait_for("get_set_torrent_complete"));
    EXPECT_TRUE(test::eventually([&] { return !in_session(t.hash); }));
    // A known completion produces no announcement.
    EXPECT_EQ(page.count("post_success"), 0U);
    // With no completed folder nothing moved, and the record keeps the download folder.
    EXPECT_EQ(test::read_record(records / (t.hash + ".vtr")).save_path, downloads.string());
}

TEST_F(OperationsTest, ASecondCompletionIsNotAnnouncedAndClearsTheDownloadModes) {
    page.answer("get_set_torrent_complete", UiValue("2026-12-01 10:00:00"));
    const auto t = test::make_test_torrent(dir / "seed", "again", {{"y.bin", 50000}});
    test::LoopbackSeeder seeder(t);
    ASSERT_TRUE(seeder.ready());
    download(t, seeder);
    ASSERT_TRUE(test::eventually([&] {
        const auto h = handle_of(t.hash);
        return h.is_valid() && h.status().is_finished;
    }));
    // The mode is set so the second completion has something to clear.
    handle_of(t.hash).set_flags(lt::torrent_flags::sequential_download);
    // The recheck finds all pieces and finishes the torrent a second time.
    handle_of(t.hash).force_recheck();  // finishes once more
    // Waits for the page to be asked about completion twice.
    ASSERT_TRUE(page.wait_for("get_set_torrent_complete", 2));
    EXPECT_TRUE(test::eventually(
        [&] { return !(handle_of(t.hash).flags() & lt::torrent_flags::sequential_download); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few passes after the answer
    EXPECT_EQ(page.count("post_success"), 0U);
    // Without `auto_stop`, the second completion leaves the torrent in the session.
    EXPECT_TRUE(in_session(t.hash));  // auto_stop is off
}

}  // namespace
}  // namespace velmora::lifecycle
