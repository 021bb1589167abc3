// Adding torrents and keeping their records, against a real loopback engine.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>

#include "lifecycle_rig.h"
#include "support/engine_fixtures.h"
#include "support/temp_dir.h"
#include "velmora/engine/alert_pump.h"
#include "velmora/engine/client_functions.h"
#include "velmora/engine/engine_session.h"
#include "velmora/engine/error_translation.h"
#include "velmora/engine/info_hash_hex.h"
#include "velmora/engine/status_reporter.h"
#include "velmora/lifecycle/torrent_lifecycle.h"

namespace velmora::lifecycle {
namespace {

using bridge::UiArray;
using bridge::UiMap;
using bridge::UiValue;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The torrent with one more key in its info dictionary, as a torrent file beside its own: a
// cheap way to an info dictionary of any size or token count. Its content still seeds it.
test::TestTorrent with_info_key(test::TestTorrent torrent, const std::string& bencoded_key) {
    // info_section is the raw bencoded info dictionary, ending in its closing "e". Dropping that
    // byte reopens the dictionary so the extra key can be appended before "ee" closes it and the
    // outer dictionary. For example, "d6:lengthi5ee" becomes "d6:lengthi5e" + key + "ee".
    const lt::span<const char> info = torrent.info->info_section();
    std::string bytes = "d4:info";
    bytes.append(info.data(), static_cast<std::size_t>(info.size()) - 1);  // less its "e"
    bytes += bencoded_key;  // sorts after every key of the test torrents' info dictionaries
    bytes += "ee";
    // A new file name keeps the original torrent file as it was.
    torrent.torrent_file += ".big.torrent";
    std::ofstream(torrent.torrent_file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The torrent is parsed again from the new bytes because the info hash covers the whole info
    // dictionary. The added key changes the hash, so the key is recomputed from it.
    torrent.info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    torrent.hash = engine::torrent_key(torrent.info->info_hashes());
    return torrent;
}

// Builds the page's eight-element answer to an add dialog. Its first three entries are the apply,
// keep-stopped and start flags, then come the values at positions 3 and 4, then the tracker list
// as maps with a "name" each, then the folder, then a final false.
UiValue pre_add_answer(int apply,
                       bool keep_stopped,
                       bool start,
                       const std::string& folder,
                       const std::vector<std::string>& trackers = {}) {
    UiArray tracker_maps;
    for (const auto& url : trackers) {
        tracker_maps.emplace_back(UiMap{{"name", UiValue(url)}});
    }
    return UiArray{UiValue(apply),  UiValue(keep_stopped), UiValue(start),
                   UiValue(0),      UiValue(""),           UiValue(std::move(tracker_maps)),
                   UiValue(folder), UiValue(false)};
}

using LifecycleTest = LifecycleRig;

// With auto_start no pre-add dialog is shown. The page's priority answer of 0 and 4 becomes
// libtorrent's dont_download and default_priority for the two files.
TEST_F(LifecycleTest, AutoStartAddsAtOnceAndWritesTheRecord) {
    settings.auto_start = true;
    page.answer("get_files_prioraty", UiArray{UiValue(0), UiValue(4)});
    const auto t =
        test::make_test_torrent(dir / "src", "pair", {{"a.bin", 20000}, {"b.bin", 30000}});
    // The last argument is false here, as opposed to the watched-folder add in the
    // stopped-duplicate test, which passes true.
    lifecycle->add_torrent_file(t.torrent_file, {}, false);
    // set_torrents_visibility closes an add's events, so waiting for it means the announcement is
    // complete.
    ASSERT_TRUE(page.wait_for("set_torrents_visibility"));
    EXPECT_EQ(page.count("pre_add_torrent"), 0U);
    const UiValue added = page.args_of("add_torrent_alert").front();
    EXPECT_EQ(added.at_key("hash"), UiValue(t.hash));
    EXPECT_EQ(added.at_key("save_path"), UiValue(downloads.string()));
    EXPECT_EQ(page.args_of("get_files_prioraty").front(), UiValue(t.hash));
    // written behind the announcement
    ASSERT_TRUE(
        test::eventually([&] { return std::filesystem::exists(records / (t.hash + ".vtr")); }));
    // The torrent is in the engine, not paused, with the priorities the page gave.
    const auto handle = engine->session().find_torrent(t.info->info_hash());
    ASSERT_TRUE(handle.is_valid());
    EXPECT_EQ(handle.file_priority(lt::file_index_t{0}), lt::dont_download);
    EXPECT_EQ(handle.file_priority(lt::file_index_t{1}), lt::default_priority);
    EXPECT_FALSE(handle.flags() & lt::torrent_flags::paused);
}

// Adds answered together are handled together: each torrent's events come in the run's order
// and carry its own status, with a refused add in the middle of the run, and the page sorts its
// rows out once for the run. There are more of them
// than one status read takes.
TEST_F(LifecycleTest, ARunOfAddsIsAnnouncedInItsOrder) {
    constexpr int kTorrents = 300;
    std::vector<test::TestTorrent> torrents;
    for (int i = 0; i < kTorrents; ++i) {
        torrents.push_back(
            test::make_test_torrent(dir / "src", "run" + std::to_string(i), {{"x.bin", 4000 + i}}));
    }
    page.answer("get_files_prioraty", UiArray{UiValue(1)});
    // Holding the pump lets all 301 adds queue their alerts before any is handled, so they reach
    // the lifecycle as a single run.
    pump->hold();
    const auto add = [&](const test::TestTorrent& t) {
        lt::add_torrent_params params = test::seeding_params(t);
        // With duplicate_is_error the second add of torrents[0] fails with an error instead of
        // yielding the existing handle.
        params.flags |= lt::torrent_flags::duplicate_is_error;
        engine->session().async_add_torrent(std::move(params));
    };
    add(torrents[0]);
    add(torrents[0]);  // refused: a duplicate
    for (int i = 1; i < kTorrents; ++i) {
        add(torrents[static_cast<std::size_t>(i)]);
    }
    // The duplicate is not counted, so the session holds exactly 300 torrents once every add has
    // landed. Only then is the pump released.
    ASSERT_TRUE(test::eventually(
        [&] { return engine->session().get_torrents().size() == std::size_t{kTorrents}; }));
    pump->release();
    ASSERT_TRUE(page.wait_for("add_torrent_alert", kTorrents));
    ASSERT_TRUE(page.wait_for("set_torrents_visibility"));

    // Only these four event names are compared; the engine's other events in between are dropped.
    std::vector<std::string> heard;
    for (const auto& [name, arg] : page.events()) {
        if (name == "add_torrent_alert") {
            heard.push_back(name + " " + arg.at_key("hash").as_string() + " " +
                            arg.at_key("name").as_string());
        } else if (name == "do_dupe_torrent" || name == "get_files_prioraty") {
            heard.push_back(name + " " + arg.as_string());
        } else if (name == "set_torrents_visibility") {
            heard.push_back(name);
        }
    }
    // Each torrent's add is followed by its priority request. The refused duplicate's
    // do_dupe_torrent comes right after torrents[0]'s pair, since it was the second add queued.
    std::vector<std::string> expected;
    for (int i = 0; i < kTorrents; ++i) {
        const auto& t = torrents[static_cast<std::size_t>(i)];
        expected.push_back("add_torrent_alert " + t.hash + " run" + std::to_string(i));
        expected.push_back("get_files_prioraty " + t.hash);
        if (i == 0) {
            expected.push_back("do_dupe_torrent " + t.hash);
        }
    }
    expected.push_back("set_torrents_visibility");  // once for the run, after its last add
    EXPECT_EQ(heard, expected);
    for (const auto& t : torrents) {
        const auto handle = engine->session().find_torrent(t.info->info_hash());
        // The page's single answer of 1 applies low_priority to every torrent in the run.
        EXPECT_EQ(handle.file_priority(lt::file_index_t{0}), lt::low_priority);
    }
}

// A page answer with apply 0 and keep-stopped stores the torrent stopped in the default folder,
// while apply 0 alone adds nothing. Apply 1 without start stores it stopped in the chosen folder
// with its trackers, and apply 1 with start runs it there.
TEST_F(LifecycleTest, PreAddAnswersDecideBetweenStartingStoringAndNothing) {
    struct Case {
        const char* what;
        UiValue answer;
        bool record;
        bool running;
        std::string save_path;
        std::vector<std::string> trackers;
    };
    const std::string chosen = (dir / "chosen").string();
    const Case cases[] = {
        {"left, keep stopped",
         pre_add_answer(0, true, false, chosen),
         true,
         false,
         downloads.string(),
         {}},
        {"left, nothing", pre_add_answer(0, false, false, chosen), false, false, "", {}},
        {"applied, stored stopped",
         pre_add_answer(1, false, false, chosen, {"http://127.0.0.1:1/a"}),
         true,
         false,
         chosen,
         {"http://127.0.0.1:1/a"}},
        {"applied, started", pre_add_answer(1, false, true, chosen), false, true, chosen, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The canned answer is replaced before each case's add, because it stays in force for
        // later dialogs.
        page.answer("pre_add_torrent", c.answer);
        const auto t =
            test::make_test_torrent(dir / "src", "case" + std::to_string(n++), {{"x.bin", 5000}});
        lifecycle->add_torrent_file(t.torrent_file, {}, false);
        const auto record = records / (t.hash + ".vtr");
        // The not-running checks are made without waiting, so add_torrent_file must have finished
        // storing or dropping the torrent by the time it returns.
        if (c.running) {
            ASSERT_TRUE(test::eventually([&] { return in_session(t.hash); }));
            EXPECT_EQ(engine->session().find_torrent(t.info->info_hash()).status().save_path,
                      c.save_path);
        } else {
            EXPECT_FALSE(in_session(t.hash));
        }
        // The started case is checked only for its save path. Its record is tested neither way.
        if (c.record && !c.running) {
            ASSERT_TRUE(std::filesystem::exists(record));
            const auto params = test::read_record(record);
            EXPECT_EQ(params.save_path, c.save_path);
            EXPECT_EQ(params.trackers, c.trackers);
            EXPECT_TRUE(params.ti != nullptr);  // the record carries the metadata
        } else if (!c.running) {
            EXPECT_FALSE(std::filesystem::exists(record));
        }
    }
    // The dialog was offered the default download folder as its starting save path.
    const UiValue map = page.args_of("pre_add_torrent").front();
    EXPECT_EQ(map.at_key("save_path"), UiValue(downloads.string()));
}

// When the duplicate's torrent is running and add_trackers_duplicate is on, the magnet's tracker
// goes straight onto the running handle. The page is not asked, so add_dupe_trackers never fires.
// The test torrent has no trackers of its own, hence a single entry afterwards.
TEST_F(LifecycleTest, DuplicateOfARunningTorrentGetsTheNewTrackers) {
    settings.auto_start = true;
    settings.add_trackers_duplicate = true;
    const auto t = test::make_test_torrent(dir / "src", "dupe", {{"dupe", 4000}});
    lifecycle->add_torrent_file(t.torrent_file, {}, false);
    ASSERT_TRUE(page.wait_for("add_torrent_alert"));
    page.answer("IndexFromHash", UiValue(0));
    const std::string link = "magnet:?xt=urn:btih:" + t.hash + "&tr=http%3A%2F%2F127.0.0.1%3A2%2Fa";
    lifecycle->add_magnet(link);
    EXPECT_EQ(page.args_of("do_dupe_torrent").front(), UiValue(t.hash));
    const auto trackers = engine->session().find_torrent(t.info->info_hash()).trackers();
    ASSERT_EQ(trackers.size(), 1U);
    EXPECT_EQ(trackers[0].url, "http://127.0.0.1:2/a");
    EXPECT_EQ(page.count("add_dupe_trackers"), 0U);
}

// Nothing is in the session, yet the first add is already treated as a duplicate of what the page
// lists. The single do_dupe_torrent counted after the second add shows this. The torrent file's
// trackers go to the page in their order, each paired with the hash.
TEST_F(LifecycleTest, DuplicateOfAStoppedTorrentHandsTheTrackersToThePage) {
    page.answer("IndexFromHash", UiValue(3));
    settings.add_trackers_duplicate = true;
    const auto t = test::make_test_torrent(dir / "src", "stopped", {{"stopped", 4000}},
                                           {"http://127.0.0.1:3/x", "http://127.0.0.1:4/y"});
    lifecycle->add_torrent_file(t.torrent_file, {}, false);
    const auto maps = page.args_of("add_dupe_trackers");
    ASSERT_EQ(maps.size(), 1U);
    EXPECT_EQ(
        maps[0],
        UiValue(UiArray{
            UiValue(UiMap{{"name", UiValue("http://127.0.0.1:3/x")}, {"hash", UiValue(t.hash)}}),
            UiValue(UiMap{{"name", UiValue("http://127.0.0.1:4/y")}, {"hash", UiValue(t.hash)}}),
        }));
    // A duplicate from the watched folder produces no second do_dupe_torrent.
    lifecycle->add_torrent_file(t.torrent_file, {}, true);  // from the watched folder: silent
    EXPECT_EQ(page.count("do_dupe_torrent"), 1U);
}

// An unparsable file and a missing file each give do_error_adding_torrent, naming the file without
// its folder at index 3. A magnet whose hash is not hex gives add_magnet_error with the link at
// index 1. None of them adds a torrent.
TEST_F(LifecycleTest, BrokenSourcesAreReportedAndAddNothing) {
    std::ofstream(dir / "junk.torrent") << "not bencoded at all";
    lifecycle->add_torrent_file(dir / "junk.torrent", {}, false);
    lifecycle->add_torrent_file(dir / "missing.torrent", {}, false);
    lifecycle->add_magnet("magnet:?xt=urn:btih:nothex");
    const auto errors = page.args_of("do_error_adding_torrent");
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(errors[0].as_array()[3], UiValue("junk.torrent"));
    EXPECT_EQ(errors[1].as_array()[3], UiValue("missing.torrent"));
    EXPECT_EQ(errors[1].as_array()[1], UiValue(193));  // a system error has no page text
    const auto magnet = page.args_of("add_magnet_error");
    ASSERT_EQ(magnet.size(), 1U);
    EXPECT_EQ(magnet[0].as_array()[1], UiValue("magnet:?xt=urn:btih:nothex"));
    EXPECT_TRUE(engine->session().get_torrents().empty());
}

TEST_F(LifecycleTest, OldMerkleTorrentIsRefusedEvenWithAutoStart) {
    settings.auto_start = true;
    // an info dictionary with a merkle root in place of the piece list
    const std::string info =
        "d6:lengthi100e4:name1:m12:piece lengthi16384e9:root hash20:" + std::string(20, 'r') + "e";
    // Wraps the info dictionary in an outer dictionary to form the torrent file.
    std::ofstream(dir / "m.torrent", std::ios::binary) << "d4:info" << info << "e";
    lifecycle->add_torrent_file(dir / "m.torrent", {}, false);
    const auto errors = page.args_of("do_error_adding_torrent");
    ASSERT_EQ(errors.size(), 1U);
    // The error array has an empty message, 749, 0 and the file name. auto_start does not bypass
    // the refusal.
    EXPECT_EQ(errors[0],
              UiValue(UiArray{UiValue(""), UiValue(749), UiValue(0), UiValue("m.torrent")}));
}

// A record from outside the client's record folder is a stranger's: the torrent goes to the
// download folder, as a torrent file's would, wherever the record says it was saved.
TEST_F(LifecycleTest, RecordFileIsCheckedThenStops) {
    // The content is made inside the download folder, so checking there finds it complete once the
    // claimed folder is ignored.
    const auto t = test::make_test_torrent(downloads, "rec", {{"rec", 30000}});
    lt::add_torrent_params params = test::seeding_params(t);
    const std::filesystem::path claimed = dir / "home" / ".ssh";
    params.save_path = claimed.string();
    // A second store in another folder writes the stranger's record in the client's own format.
    RecordStore other(dir / "elsewhere", page);
    std::filesystem::create_directories(dir / "elsewhere");
    other.write_record(t.hash, params);
    lifecycle->add_record_file(other.record_path(t.hash));
    ASSERT_TRUE(page.wait_for("add_torrent_alert"));
    const auto handle = engine->session().find_torrent(t.info->info_hash());
    // The torrent is checked (seeding, so the content was verified) and then left paused.
    ASSERT_TRUE(test::eventually([&] {
        const auto s = handle.status();
        return s.is_seeding && (s.flags & lt::torrent_flags::paused);
    }));
    EXPECT_EQ(handle.status(lt::torrent_handle::query_save_path).save_path, downloads.string());
    // The folder the record claimed is never created.
    EXPECT_FALSE(std::filesystem::exists(claimed));
    EXPECT_TRUE(std::filesystem::exists(records / (t.hash + ".vtr")));  // a record of its own
}

// The client's own records are its own: their save folder counts.
TEST_F(LifecycleTest, AnOwnRecordOpenedAsAFileKeepsItsSaveFolder) {
    // The content is made outside the download folder, so keeping content_parent as the save path
    // proves the record's folder was used.
    const auto t = test::make_test_torrent(dir / "src", "own", {{"own", 30000}});
    lifecycle->records().write_record(t.hash, test::seeding_params(t));
    lifecycle->add_record_file(lifecycle->records().record_path(t.hash));
    ASSERT_TRUE(page.wait_for("add_torrent_alert"));
    const auto handle = engine->session().find_torrent(t.info->info_hash());
    ASSERT_TRUE(test::eventually([&] { return handle.status().is_seeding; }));
    EXPECT_EQ(handle.status(lt::torrent_handle::query_save_path).save_path,
              t.content_parent.string());
}

TEST_F(LifecycleTest, MagnetStoppedBeforeItsMetadataLeavesNoRecord) {
    // Forty hex characters with no peers and no trackers, so the torrent never gets metadata.
    const std::string hash(40, 'c');
    lifecycle->add_magnet("magnet:?xt=urn:btih:" + hash);
    ASSERT_TRUE(page.wait_for("add_torrent_alert"));
    const auto handle = engine->session().find_torrent(engine::to_hash(hash));
    ASSERT_TRUE(handle.is_valid());
    // The hash is marked as a pending stop before resume data is asked for. The expected "no
    // metadata" failure is then taken as the end of a stop: the torrent is removed, no record is
    // written, and the pending mark is cleared.
    lifecycle->pending_stops().add(hash);
    handle.save_resume_data(lt::torrent_handle::save_info_dict);
    ASSERT_TRUE(page.wait_for("torrent_removed_alert"));
    EXPECT_EQ(page.count("save_resume_data_failed_alert"), 0U);  // "no metadata" is not shown
    EXPECT_FALSE(std::filesystem::exists(records / (hash + ".vtr")));
    EXPECT_TRUE(lifecycle->pending_stops().empty());
}

// A seeder on loopback hands the metadata over; the user then picks another folder.
TEST_F(LifecycleTest, MagnetMetadataLeadsToTheOptionsDialog) {
    const auto t =
        test::make_test_torrent(dir / "seed", "album", {{"one.bin", 60000}, {"two.bin", 9000}});
    const test::LoopbackSeeder seeder(t);
    ASSERT_TRUE(seeder.ready());

    const std::string chosen = (dir / "chosen").string();
    page.answer("show_magnet_options", pre_add_answer(1, false, true, chosen));
    // Both files at default priority (4), so the whole album is fetched.
    page.answer("get_files_prioraty", UiArray{UiValue(4), UiValue(4)});
    lifecycle->add_magnet("magnet:?xt=urn:btih:" + t.hash + "&x.pe=" + seeder.peer());
    ASSERT_TRUE(page.wait_for("metadata_received_alert_stopped"));
    ASSERT_TRUE(page.wait_for("show_magnet_options"));
    EXPECT_EQ(page.args_of("show_magnet_options").front(), UiValue(t.hash));
    EXPECT_EQ(page.args_of("storage_moved_alert").front(),
              UiValue(UiArray{UiValue(t.hash), UiValue(chosen), UiValue(false)}));
    const auto handle = engine->session().find_torrent(t.info->info_hash());
    ASSERT_TRUE(test::eventually([&] { return handle.is_valid() && handle.status().is_seeding; }));
    EXPECT_EQ(handle.status().save_path, chosen);
    EXPECT_TRUE(std::filesystem::exists(dir / "chosen" / "album" / "one.bin"));
    EXPECT_FALSE(std::filesystem::exists(downloads / "album"));
}

// A file of the user's in downloads has the same name as the torrent's single file. Choosing
// another folder and not starting must leave that file untouched and store the record stopped with
// the new path.
TEST_F(LifecycleTest, OptionsDialogKeepsDataThatWasThereBefore) {
    const auto t = test::make_test_torrent(dir / "seed", "keep", {{"keep", 20000}});
    std::ofstream(downloads / "keep") << "the user's own file";
    const test::LoopbackSeeder seeder(t);
    ASSERT_TRUE(seeder.ready());

    page.answer("show_magnet_options", pre_add_answer(1, false, false, (dir / "other").string()));
    lifecycle->add_magnet("magnet:?xt=urn:btih:" + t.hash + "&x.pe=" + seeder.peer());
    ASSERT_TRUE(page.wait_for("show_magnet_options"));
    ASSERT_TRUE(page.wait_for("storage_moved_alert"));
    std::ifstream in(downloads / "keep");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "the user's own file");
    const auto params = test::read_record(records / (t.hash + ".vtr"));  // stored stopped
    EXPECT_EQ(params.save_path, (dir / "other").string());
    EXPECT_FALSE(in_session(t.hash));
}

// The record is deleted first, so its presence afterwards proves the exit save wrote it. The
// magnet with no metadata gets no record, and the engine is ended afterwards.
TEST_F(LifecycleTest, SaveAllRecordsAtExitWritesEveryTorrentWithMetadata) {
    settings.auto_start = true;
    const auto t = test::make_test_torrent(dir / "src", "exit", {{"exit", 8000}});
    lifecycle->add_torrent_file(t.torrent_file, t.content_parent.string(), false);
    ASSERT_TRUE(page.wait_for("add_torrent_alert"));
    std::filesystem::remove(records / (t.hash + ".vtr"));
    lifecycle->add_magnet("magnet:?xt=urn:btih:" + std::string(40, 'd'));
    ASSERT_TRUE(page.wait_for("add_torrent_alert", 2));
    pump->hold();  // as the exit sequence waits for a running tick first
    lifecycle->save_all_records(true, pump.get());
    EXPECT_TRUE(std::filesystem::exists(records / (t.hash + ".vtr")));
    EXPECT_FALSE(std::filesystem::exists(records / (std::string(40, 'd') + ".vtr")));
    EXPECT_FALSE(engine->started());
    // a worker that comes too late meets an ended engine (its calls do nothing or throw), not
    // freed memory
    try {
        // An add after the engine ended must either do nothing or throw std::system_error.
        lifecycle->add_magnet("magnet:?xt=urn:btih:" + std::string(40, 'e'));
    } catch (const std::system_error&) {
    }
}

// so=1 selects only file index 1. Under bep53 the torrent keeps running once its metadata arrives:
// there is no stopped event and no dialog, file 0 stays dont_download, and its file is never
// created.
TEST_F(LifecycleTest, MagnetWithAFileSelectionKeepsRunningUnderBep53) {
    settings.bep53 = true;
    const auto t =
        test::make_test_torrent(dir / "seed", "pick", {{"a.bin", 30000}, {"b.bin", 30000}});
    const test::LoopbackSeeder seeder(t);
    ASSERT_TRUE(seeder.ready());
    lifecycle->add_magnet("magnet:?xt=urn:btih:" + t.hash + "&so=1&x.pe=" + seeder.peer());
    ASSERT_TRUE(page.wait_for("metadata_received_alert"));
    EXPECT_EQ(page.count("metadata_received_alert_stopped"), 0U);
    const auto handle = engine->session().find_torrent(t.info->info_hash());
    ASSERT_TRUE(test::eventually([&] {
        return handle.status().is_finished && std::filesystem::exists(downloads / "pick" / "b.bin");
    }));
    EXPECT_EQ(handle.file_priority(lt::file_index_t{0}), lt::dont_download);
    EXPECT_FALSE(std::filesystem::exists(downloads / "pick" / "a.bin"));
    EXPECT_EQ(page.count("show_magnet_options"), 0U);
}

// The record is deleted first, so only the timer's save can bring it back. The settings callback
// runs once per tick while the client runs.
TEST_F(LifecycleTest, TimerEventsSaveEveryRecordOnAWorker) {
    settings.auto_start = true;
    const auto t = test::make_test_torrent(dir / "src", "tick", {{"tick", 8000}});
    lifecycle->add_torrent_file(t.torrent_file, t.content_parent.string(), false);
    ASSERT_TRUE(page.wait_for("add_torrent_alert"));
    const auto record = records / (t.hash + ".vtr");
    std::filesystem::remove(record);
    std::atomic<int> settings_written{0};
    lifecycle->timer_events(true, [&] { ++settings_written; });
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(settings_written, 1);
    // The rig's running flag now says the client is ending. The next tick must save nothing and
    // skip the callback, checked after a 100 ms wait.
    running = false;
    lifecycle->timer_events(true, [&] { ++settings_written; });  // the client is ending
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(settings_written, 1);
}

// The trailing separator names the download folder itself, so no storage move happens and the save
// path stays as it was.
TEST_F(LifecycleTest, ChoosingTheDownloadFolderItselfMovesNothing) {
    const auto t = test::make_test_torrent(dir / "seed", "same", {{"same", 20000}});
    const test::LoopbackSeeder seeder(t);
    ASSERT_TRUE(seeder.ready());
    // the same folder, spelt with a trailing separator
    page.answer("show_magnet_options", pre_add_answer(1, false, true, downloads.string() + "/"));
    lifecycle->add_magnet("magnet:?xt=urn:btih:" + t.hash + "&x.pe=" + seeder.peer());
    ASSERT_TRUE(page.wait_for("show_magnet_options"));
    const auto handle = engine->session().find_torrent(t.info->info_hash());
    ASSERT_TRUE(test::eventually([&] { return handle.is_valid() && handle.status().is_seeding; }));
    EXPECT_EQ(page.count("storage_moved_alert"), 0U);
    EXPECT_EQ(handle.status().save_path, downloads.string());
}

// The folder of defective inputs: each one gets exactly its event and adds nothing.
TEST_F(LifecycleTest, EveryDefectiveInputGetsItsEventAndAddsNothing) {
    const char* data = std::getenv("VELMORA_TEST_DATA");
    ASSERT_NE(data, nullptr) << "VELMORA_TEST_DATA names the test data folder (ctest sets it)";
    const std::filesystem::path defects = std::filesystem::path(data) / "defects";
    std::filesystem::path(std::getenv("VELMORA_TEST_DATA")) / "defects";
    // Each line not blank and not starting with '#' names a defective file, the event it must
    // cause, and the index in that event's array where the input is named.
    std::ifstream expected(defects / "expected.txt");
    int cases = 0;
    for (std::string line; std::getline(expected, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string file, event;
        std::size_t named_at = 0;
        // Fields are split on whitespace. A line with no index leaves named_at at 0.
        fields >> file >> event >> named_at;
        SCOPED_TRACE(file);
        // Counting the events beforehand limits the check to those this one input caused.
        const std::size_t before = page.events().size();
        const auto path = defects / file;
        if (path.extension() == ".vtr") {
            lifecycle->add_record_file(path);
        } else {
            lifecycle->add_torrent_file(path, {}, false);
        }
        std::vector<std::pair<std::string, UiValue>> answers;
        const auto events = page.events();
        for (std::size_t i = before; i < events.size(); ++i) {
            // These are the events an add can answer with. Exactly one of them must appear per
            // defective input.
            static const std::set<std::string> kAddAnswers = {
                "do_error_adding_torrent", "vtr_error", "pre_add_torrent", "add_torrent_alert",
                "do_dupe_torrent"};
            if (kAddAnswers.count(events[i].first) > 0) {
                answers.push_back(events[i]);  // the engine's own events of the moment aside
            }
        }
        ASSERT_EQ(answers.size(), 1U) << "exactly one event";
        EXPECT_EQ(answers[0].first, event);
        const UiValue& shown = answers[0].second.as_array().at(named_at);
        // A record is named by its full path, a torrent file by its bare file name.
        EXPECT_EQ(shown, UiValue(path.extension() == ".vtr" ? path.string() : file));
        ++cases;
    }
    // An expected.txt that could not be opened would yield no cases, so at least one is required.
    EXPECT_GT(cases, 0);
    std::ifstream magnets(defects / "bad-magnets.txt");
    // Each bad link must add exactly one add_magnet_error, carrying the link at index 1.
    for (std::string link; std::getline(magnets, link);) {
        if (link.empty() || link[0] == '#') {
            continue;
        }
        SCOPED_TRACE(link);
        const std::size_t errors = page.count("add_magnet_error");
        lifecycle->add_magnet(link);
        ASSERT_EQ(page.count("add_magnet_error"), errors + 1);
        EXPECT_EQ(page.args_of("add_magnet_error").back().as_array().at(1), UiValue(link));
    }
    // an answer of the wrong shape from the add dialog adds nothing either
    page.answer("pre_add_torrent", UiValue("not an array"));
    // The dialog's answer is a string, not an array, so this add must neither store a record nor
    // reach the engine. The 200 ms wait leaves time for an asynchronous add to show up.
    const auto t = test::make_test_torrent(dir / "src", "fine", {{"fine", 1000}});
    lifecycle->add_torrent_file(t.torrent_file, {}, false);
    EXPECT_FALSE(std::filesystem::exists(records / (t.hash + ".vtr")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(engine->session().get_torrents().empty());
}

// Builds one entry of the page's restore list. With meta 3 the record is read and the entry's own
// lists are ignored, while meta 0 adds by hash using the entry's name, trackers, web seeds and
// limits. super_seeding is a bool, which the reader does not take as a flag.
UiMap restore_entry(const std::string& hash, int meta, bool paused) {
    return {
        {"hash", UiValue(hash)},
        {"paused", UiValue(paused ? 1 : 0)},
        {"meta", UiValue(meta)},
        {"name", UiValue("by hash")},
        {"sequential_download", UiValue(1)},
        {"upload_mode", UiValue(0)},
        {"share_mode", UiValue(0)},
        {"super_seeding", UiValue(true)},  // not an integer: no
        {"upload_limit", UiValue(50000)},
        {"download_limit", UiValue(60000)},
        {"trackers", UiValue(UiArray{UiValue(UiMap{{"name", UiValue("http://127.0.0.1:5/a")}})})},
        {"web", UiValue(UiArray{UiValue(UiMap{{"url", UiValue("http://127.0.0.1:6/w/")}})})}};
}

TEST_F(LifecycleTest, RestoreBringsEachTorrentBackFromItsRecordOrByHash) {
    const auto t = test::make_test_torrent(dir / "src", "back", {{"back", 20000}});
    lt::add_torrent_params saved = test::seeding_params(t);
    saved.trackers = {"http://127.0.0.1:7/own"};
    lifecycle->records().write_record(t.hash, saved);
    const std::string no_record(40, '1');
    const std::string no_meta(40, '2');
    const std::string broken(40, '3');
    // A record cut short after its first key, which cannot be parsed.
    std::ofstream(records / (broken + ".vtr")) << "d4:info";  // cut short
    page.answer("get_torrents_to_restore", UiArray{UiValue(restore_entry(t.hash, 3, true)),
                                                   UiValue(restore_entry(no_record, 3, false)),
                                                   UiValue(restore_entry(no_meta, 0, false)),
                                                   UiValue(restore_entry(broken, 3, false))});
    lifecycle->restore_session();
    // All four entries are added, the broken one included, by its hash.
    ASSERT_TRUE(page.wait_for("add_torrent_alert", 4));

    const auto from_record = engine->session().find_torrent(t.info->info_hash());
    ASSERT_TRUE(from_record.is_valid());
    const auto record_flags = from_record.flags();
    EXPECT_TRUE(record_flags & lt::torrent_flags::paused);
    EXPECT_TRUE(record_flags & lt::torrent_flags::sequential_download);
    // The entry's super_seeding is a bool rather than an integer, so it is not applied.
    EXPECT_FALSE(record_flags & lt::torrent_flags::super_seeding);
    EXPECT_EQ(from_record.status().save_path, t.content_parent.string());  // the record's
    ASSERT_EQ(from_record.trackers().size(), 1U);
    EXPECT_EQ(from_record.trackers()[0].url, "http://127.0.0.1:7/own");

    // No record exists, so the torrent is added by hash alone, and not paused because the entry
    // says 0.
    const auto bare = engine->session().find_torrent(engine::to_hash(no_record));
    ASSERT_TRUE(bare.is_valid());
    EXPECT_TRUE(bare.trackers().empty());  // "meta" 3: the entry's lists are not read
    EXPECT_FALSE(bare.flags() & lt::torrent_flags::paused);

    const auto by_hash = engine->session().find_torrent(engine::to_hash(no_meta));
    ASSERT_TRUE(by_hash.is_valid());
    ASSERT_EQ(by_hash.trackers().size(), 1U);
    EXPECT_EQ(by_hash.trackers()[0].url, "http://127.0.0.1:5/a");
    EXPECT_EQ(by_hash.url_seeds(), (std::set<std::string>{"http://127.0.0.1:6/w/"}));
    // A torrent restored by hash alone is saved in the default download folder.
    EXPECT_EQ(by_hash.status().save_path, downloads.string());
    EXPECT_EQ(by_hash.status().name, "by hash");
    EXPECT_EQ(by_hash.upload_limit(), 50000);
    EXPECT_EQ(by_hash.download_limit(), 60000);

    // the page hears each torrent's own trackers with its add
    const auto announced_trackers = [&](const std::string& hash) {
        std::vector<std::string> names;
        for (const UiValue& added : page.args_of("add_torrent_alert")) {
            if (added.at_key("hash") == UiValue(hash)) {
                for (const UiValue& tracker : added.at_key("trackers").as_array()) {
                    names.push_back(tracker.at_key("name").as_string());
                }
            }
        }
        return names;
    };
    EXPECT_EQ(announced_trackers(t.hash), std::vector<std::string>{"http://127.0.0.1:7/own"});
    EXPECT_EQ(announced_trackers(no_meta), std::vector<std::string>{"http://127.0.0.1:5/a"});
    EXPECT_TRUE(announced_trackers(no_record).empty());

    const auto errors = page.args_of("vtr_error");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].as_array().at(1), UiValue(broken + ".vtr"));
    // The broken record is renamed to .vtr.bad with its bytes intact, reported once by file name,
    // and its torrent is still added by hash.
    EXPECT_FALSE(std::filesystem::exists(records / (broken + ".vtr")));
    EXPECT_EQ(file_text(records / (broken + ".vtr.bad")), "d4:info");  // set aside, not lost
    EXPECT_TRUE(engine->session().find_torrent(engine::to_hash(broken)).is_valid());
}

// A record that could not be read now may read later (a size over the limit, a read error): it
// keeps its place and its bytes, and the torrent stays stopped with it; the page hears the cause.
TEST_F(LifecycleTest, ARecordThatCannotBeReadNowKeepsItsBytes) {
    const std::string hash(40, '4');
    const auto record = records / (hash + ".vtr");
    std::ofstream(record) << "d4:info";
    std::filesystem::resize_file(record, kLargestRecordBytes + 1);  // sparse: costs no disk
    // The expected error array: the EFBIG message, the record's file name, then -1 and 193.
    const UiValue too_large =
        UiArray{UiValue(lt::error_code(EFBIG, boost::system::system_category()).message()),
                UiValue(hash + ".vtr"), UiValue(-1), UiValue(193)};

    page.answer("get_torrents_to_restore", UiArray{UiValue(restore_entry(hash, 3, false))});
    lifecycle->restore_session();
    // restoring() is already false when restore_session returns.
    EXPECT_FALSE(lifecycle->restoring());
    // Starting the stopped torrent tries the record again and hits the same size limit. Hence two
    // identical reports, and the torrent stays out of the session.
    lifecycle->operations().start_stopped(hash, false, {}, {}, {});
    EXPECT_EQ(page.args_of("vtr_error"), (std::vector<UiValue>{too_large, too_large}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(in_session(hash));
    EXPECT_EQ(std::filesystem::file_size(record), kLargestRecordBytes + 1);
    // The record's first seven bytes are still "d4:info", so neither attempt rewrote or truncated
    // it.
    std::string start(7, ' ');
    std::ifstream(record, std::ios::binary).read(start.data(), 7);
    EXPECT_EQ(start, "d4:info");
}

// The torrent file's limits are the engine's; whatever they let in, the record that follows
// reads back at the next start, with the torrent's metadata and its save folder.
TEST_F(LifecycleTest, AnAcceptedTorrentComesBackFromItsRecordAtTheNextStart) {
    settings.auto_start = true;
    // The key "x-many" holds a list of 1,100,000 "i0e" integers, each one token, so the info
    // dictionary has over a million tokens.
    std::string many_tokens = "6:x-manyl";
    for (int i = 0; i < 1'100'000; ++i) {
        many_tokens += "i0e";
    }
    many_tokens += 'e';
    const struct {
        const char* what;
        std::string info_key;
    } cases[] = {
        {"an info dictionary of 50 MB", "6:x-bulk50000000:" + std::string(50'000'000, 'b')},
        {"an info dictionary of a million tokens", std::move(many_tokens)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = with_info_key(
            test::make_test_torrent(dir / "src", "big" + std::to_string(n++), {{"x.bin", 20000}}),
            c.info_key);
        lifecycle->add_torrent_file(t.torrent_file, t.content_parent.string(), false);
        const auto record = records / (t.hash + ".vtr");
        // auto_start adds the torrent and writes its record without a dialog.
        ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(record); }));
        // stopped, which rewrites its record from the engine's resume data, then restored
        ASSERT_TRUE(lifecycle->operations().stop(t.hash));
        ASSERT_TRUE(test::eventually([&] { return !in_session(t.hash); }));
        page.answer("get_torrents_to_restore", UiArray{UiValue(restore_entry(t.hash, 3, false))});
        lifecycle->restore_session();
        ASSERT_TRUE(test::eventually([&] { return in_session(t.hash); }));
        const auto back = engine->session()
                              .find_torrent(t.info->info_hash())
                              .status(lt::torrent_handle::query_save_path);
        EXPECT_TRUE(back.has_metadata);
        EXPECT_EQ(back.save_path, t.content_parent.string());
        EXPECT_TRUE(std::filesystem::exists(record));
    }
    // Neither case's record was refused at any step.
    EXPECT_EQ(page.count("vtr_error"), 0U);
}

// A record whose renamed files would leave the save folder is refused however the client loads
// its own record: when the torrent is started again (the record stays), and at the next start,
// where the record is set aside and the torrent comes back by its hash alone.
TEST_F(LifecycleTest, AnOwnRecordThatMovesFilesOutOfTheSaveFolderIsRefused) {
    const auto t =
        test::make_test_torrent(dir / "src", "out", {{"a.bin", 20000}, {"b.bin", 20000}});
    const auto record = records / (t.hash + ".vtr");
    // Builds the vtr_error array expected for an engine error: the translated message, the
    // record's file name, then the report's kind and text id.
    const auto engine_error = [&](lt::errors::error_code_enum value) {
        const engine::ErrorReport report = engine::translate_error(value);
        return UiValue(UiArray{UiValue(report.message), UiValue(t.hash + ".vtr"),
                               UiValue(report.kind), UiValue(report.text_id)});
    };
    // From the save folder dir/a/b/save, the path "../up.bin" lands at dir/a/b/up.bin. The path
    // "R/../../../x.bin" goes save/R, back to save, then to dir/a/b, then to dir/a, so it lands at
    // dir/a/x.bin. The first path is absolute and outside.
    for (const std::string& escape : {(dir / "outside.bin").string(), std::string("../up.bin"),
                                      std::string("R/../../../x.bin")}) {
        SCOPED_TRACE(escape);
        // Events are cleared each round, so the two expected reports are this round's own.
        page.clear();
        lt::add_torrent_params params = test::seeding_params(t);
        params.save_path = (dir / "a" / "b" / "save").string();
        params.renamed_files[lt::file_index_t{0}] = escape;
        lifecycle->records().write_record(t.hash, params);

        // Starting from the record is refused, but the record stays in place for later.
        lifecycle->operations().start_stopped(t.hash, false, {}, {}, {});
        EXPECT_TRUE(std::filesystem::exists(record));
        page.answer("get_torrents_to_restore", UiArray{UiValue(restore_entry(t.hash, 3, false))});
        // At restore the same record is refused again and this time set aside as .vtr.bad. The
        // torrent comes back by hash alone, without metadata, in the download folder.
        lifecycle->restore_session();
        ASSERT_TRUE(page.wait_for("add_torrent_alert"));
        EXPECT_EQ(page.args_of("vtr_error"),
                  (std::vector<UiValue>{engine_error(lt::errors::torrent_invalid_name),
                                        engine_error(lt::errors::torrent_invalid_name)}));
        const auto handle = engine->session().find_torrent(t.info->info_hash());
        ASSERT_TRUE(handle.is_valid());
        const auto by_hash = handle.status(lt::torrent_handle::query_save_path);
        EXPECT_FALSE(by_hash.has_metadata);
        EXPECT_EQ(by_hash.save_path, downloads.string());
        EXPECT_FALSE(std::filesystem::exists(record));
        EXPECT_TRUE(std::filesystem::exists(records / (t.hash + ".vtr.bad")));
        // Removing the torrent clears the session for the next escape path, whose record is
        // written afresh at the top of the loop.
        engine->session().remove_torrent(handle);
        ASSERT_TRUE(test::eventually([&] { return !in_session(t.hash); }));
    }
    // No file was ever created at any of the escape targets.
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "up.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "x.bin"));
}

TEST_F(LifecycleTest, AnEmptyRestoreListRestoresNothing) {
    // An empty array, a null value and a string each restore nothing and report no error.
    for (const UiValue& answer : {UiValue(UiArray{}), UiValue(), UiValue("no list")}) {
        page.answer("get_torrents_to_restore", answer);
        lifecycle->restore_session();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(engine->session().get_torrents().empty());
    EXPECT_EQ(page.count("vtr_error"), 0U);
}

// A client that ends while its records are read leaves the rest of the list in its records for
// the next start, and waits for none of them.
TEST_F(LifecycleTest, ARestoreStopsWhenTheClientEnds) {
    page.answer("get_torrents_to_restore",
                UiArray{UiValue(restore_entry(std::string(40, '1'), 3, false))});
    // Fetching the list alone marks a restore as under way.
    const UiValue list = lifecycle->torrents_to_restore();
    EXPECT_TRUE(lifecycle->restoring());
    running = false;
    // The client has ended before the listed entries are handled, so none is added, the restore is
    // marked finished, and nothing is waited for.
    lifecycle->restore_listed(list);
    EXPECT_FALSE(lifecycle->restoring());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(engine->session().get_torrents().empty());
}

}  // namespace
}  // namespace velmora::lifecycle
