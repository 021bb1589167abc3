// The generic commands, driven through the real command list.
#include "velmora/host/generic_commands.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support/recording_desktop.h"
#include "support/temp_dir.h"
#include "velmora/bridge/ui_event_sink.h"
#include "velmora/config/client_settings.h"
#include "velmora/host/app_paths.h"
#include "velmora/host/app_state.h"
#include "velmora/host/command_list.h"

namespace velmora::host {
namespace {

using bridge::UiArray;
using bridge::UiValue;

// Answers every UI call with an empty value, so commands that call back into the page can run with
// no page.
class NullEvents : public bridge::UiEventSink {
public:
    UiValue ui_call(std::string_view, const UiValue&) override { return UiValue(); }
};

// Members are built in declaration order, so `ctx` and `table` are made from objects that already
// exist. The constructor body then fills `paths` and creates its folders. The tests read the same
// `state`, `paths` and `settings` that the commands change.
class Commands : public ::testing::Test {
protected:
    Commands() {
        PathEnvironment env;
        env.home_override = (dir / "app").string();
        env.home = (dir / "home").string();
        paths = make_app_paths(env);
        create_app_folders(paths);
    }

    // The answer is `std::nullopt` when no entry matches both the name and the argument count, as
    // the title and `add_torrent_to_session` tests show.
    std::optional<UiValue> run(std::string_view name, UiArray args = {}) {
        return table.dispatch(name, args);
    }

    test::TempDir dir;
    AppState state;
    AppPaths paths;
    config::ClientSettings settings;
    test::RecordingDesktop desktop;
    NullEvents events;
    CommandContext ctx{state, paths, settings, desktop, events};
    bridge::CommandTable table{command_list(ctx)};
};

// Uniqueness is by name together with arity, not by name alone, because "title" has one entry with
// no arguments and one with a single argument.
TEST_F(Commands, ListHasUniqueNameArityPairs) {
    std::set<std::pair<std::string, int>> seen;
    for (const auto& entry : table.entries()) {
        EXPECT_TRUE(seen.emplace(entry.name, entry.arity).second) << entry.name;
    }
    // the pages' 193 and http_request, the requests to the outside world
    EXPECT_EQ(table.entries().size(), 194U);
}

// `get_filename_from_path` keeps the extension when its flag is true, and otherwise strips only
// the last one ("a.tar.gz" gives "a.tar"). `do_validate_ip` answers 2, 1 or -1, and a non-string
// also gives -1. `is_ipv4_or_ipv6` answers 1 only for the IPv6 text. For 1340, `get_formated_size`
// computes 1340 / 1024 = 1.3086 and writes "1.30 KB", so it truncates rather than rounds. The text
// "1340" reads as zero bytes.
TEST_F(Commands, TextAndAddressRules) {
    const struct {
        const char* name;
        UiArray args;
        UiValue expected;
    } cases[] = {
        {"validate_file_name", {"what?.txt"}, true},
        {"validate_file_name", {"a*b"}, true},
        {"validate_file_name", {".."}, true},
        {"validate_file_name", {"."}, true},
        {"validate_file_name", {"c:d"}, false},
        {"validate_file_name", {"name."}, false},
        {"validate_file_name", {" lead"}, false},
        {"validate_file_name", {"trail "}, false},
        {"validate_file_name", {""}, false},
        {"validate_file_name", {"a/b"}, false},
        {"validate_file_name", {std::string("a\x01")}, false},
        {"get_filename_from_path", {"/x/y.torrent", false}, "y"},
        {"get_filename_from_path", {"/x/y.torrent", true}, "y.torrent"},
        {"get_filename_from_path", {"/x/a.tar.gz", false}, "a.tar"},
        {"get_filename_from_path", {"/x/noext", true}, "noext"},
        {"get_filename_from_path", {"", true}, ""},
        {"do_validate_ip", {"::1"}, 2},
        {"do_validate_ip", {"127.0.0.1"}, 1},
        {"do_validate_ip", {"1.2.3"}, -1},
        {"do_validate_ip", {7}, -1},
        {"is_ipv4_or_ipv6", {"::1"}, 1},
        {"is_ipv4_or_ipv6", {"10.0.0.1"}, 0},
        {"is_ipv4_or_ipv6", {"1.2.3"}, 0},
        {"get_formated_size", {1340}, "1.30 KB"},
        {"get_formated_size", {"1340"}, "0 bytes"},
        {"get_drive_letters", {}, ""},
        {"launch_debug_view_view", {}, false},
        {"is_debug", {}, false},
        {"inspector_is_present", {}, UiValue()},
        {"set_debug_console", {1}, true},
        {"play_sound", {}, true},
    };
    for (const auto& c : cases) {
        // The trace shows the first argument's text so that repeated command names stay apart.
        SCOPED_TRACE(std::string(c.name) + " " + (c.args.empty() ? "" : c.args[0].read_text()));
        EXPECT_EQ(run(c.name, c.args), c.expected);
    }
}

// Index 0, 1 and 12 hold fixed texts, and indexes 2 through 11 are empty strings, giving 13 in
// all.
TEST_F(Commands, VersionHasThirteenElements) {
    const auto version = run("get_version");
    ASSERT_TRUE(version && version->is_array());
    const auto& v = version->as_array();
    ASSERT_EQ(v.size(), 13U);
    EXPECT_EQ(v[0], UiValue("2960"));
    EXPECT_EQ(v[1], UiValue("D1627B42-272F-4E8F-AAF2-3301C747C2F2"));
    for (std::size_t i = 2; i < 12; ++i) {
        EXPECT_EQ(v[i], UiValue(""));
    }
    EXPECT_EQ(v[12], UiValue(" (x64) 2.9.6.0"));
}

// Each head is written as the entire file, replacing the previous one, and then checked. Two heads
// share their first two bytes and differ in the third, so the check looks beyond a two-byte
// prefix.
TEST_F(Commands, FilesOnDisk) {
    const auto file = dir / "f.bin";
    const auto write = [](const std::filesystem::path& p, std::string_view bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    };
    const struct {
        std::string bytes;
        bool executable;
    } heads[] = {
        {"MZ\x90", true},
        {"\x7f"
         "ELF\x02",
         true},
        {"PK\x03\x04", true},
        {"\x1f\x8b\x08\x00", true},
        {"\x1f\x8b\x07", false},
        {"ustar", true},
        {"Rar!\x1a\x07\x01", true},  // the byte after a short file's end counts as 0
        {std::string("Rar!\x1a\x07\x01\x00", 8), true},
        {"hello", false},
        {"", false},
    };
    for (const auto& h : heads) {
        SCOPED_TRACE(h.bytes);
        write(file, h.bytes);
        EXPECT_EQ(run("get_is_executable_file", {file.string()}), UiValue(h.executable));
    }
    // A missing file answers false rather than failing.
    EXPECT_EQ(run("get_is_executable_file", {(dir / "missing").string()}), UiValue(false));
    EXPECT_EQ(run("file_exists", {file.string()}), UiValue(true));
    // `file_exists` is true for a folder as well as a file.
    EXPECT_EQ(run("file_exists", {dir.path().string()}), UiValue(true));
    EXPECT_EQ(run("delete_file_direct", {dir.path().string()}), UiValue(0));  // never a folder
    // Deleting answers 1 when a file was removed and 0 when it is already gone, so the second call
    // gives 0.
    EXPECT_EQ(run("delete_file_direct", {file.string()}), UiValue(1));
    EXPECT_EQ(run("delete_file_direct", {file.string()}), UiValue(0));
    EXPECT_EQ(run("file_exists", {file.string()}), UiValue(false));
}

// A true flag opens the file and a false flag shows it in its folder. `file_folder_open` opens a
// folder, but given a file it shows that file in its folder. The desktop records the requests in
// call order.
TEST_F(Commands, OpeningGoesToTheDesktop) {
    std::ofstream(dir / "a.txt") << "a";
    run("file_open", {true, (dir / "a.txt").string()});
    run("file_open", {false, (dir / "a.txt").string()});
    run("file_folder_open", {dir.path().string()});
    run("file_folder_open", {(dir / "a.txt").string()});
    EXPECT_EQ(
        desktop.requests,
        (std::vector<std::string>{
            "open_file " + (dir / "a.txt").string(), "show_in_folder " + (dir / "a.txt").string(),
            "open_folder " + dir.path().string(), "show_in_folder " + (dir / "a.txt").string()}));
}

// The singular and plural torrent-folder getters agree, the user folders start equal to the
// defaults, and the completed-downloads folder starts empty.
TEST_F(Commands, FoldersAndTheirFallbacks) {
    EXPECT_EQ(run("get_default_torrent_folder"), run("get_default_torrents_folder"));
    EXPECT_EQ(run("get_user_torrent_folder"), run("get_default_torrent_folder"));
    EXPECT_EQ(run("get_user_download_folder"), run("get_default_download_folder"));
    EXPECT_EQ(run("get_completed_downloads_folder"), UiValue(""));
    EXPECT_EQ(run("get_appdata_folder"), UiValue((dir / "app").string()));
    EXPECT_EQ(run("get_temp_folder")->as_string().back(), '/');

    const std::string chosen = dir.path().string();
    const std::string missing = (dir / "gone").string();
    // Each setter answers true even when it refuses a path. A missing folder or a non-string makes
    // the getter fall back: downloads to the default download folder, torrents to the record
    // folder, and completed downloads to an empty text.
    for (const auto& [setter, getter, fallback] :
         {std::tuple{"set_downloads_folder", "get_user_download_folder",
                     paths.default_download_folder.string()},
          std::tuple{"set_torrents_folder", "get_user_torrent_folder",
                     paths.record_folder.string()},
          std::tuple{"set_completed_downloads_folder", "get_completed_downloads_folder",
                     std::string()}}) {
        SCOPED_TRACE(setter);
        EXPECT_EQ(run(setter, {chosen}), UiValue(true));
        EXPECT_EQ(run(getter), UiValue(chosen));
        EXPECT_EQ(run(setter, {missing}), UiValue(true));
        EXPECT_EQ(run(getter), UiValue(fallback));
        // Setting the chosen folder again means the non-string step below must itself cause the
        // fallback rather than leave the previous one in place.
        run(setter, {chosen});
        EXPECT_EQ(run(setter, {5}), UiValue(true));  // a non-string names no folder
        EXPECT_EQ(run(getter), UiValue(fallback));
    }
}

// The stored flag is true only for a non-zero integer or true. The text "1" and an empty array
// both store false. Each setter answers with what it stored. The three flags without a getter are
// checked through the settings field alone.
TEST_F(Commands, FlagsStoreWhatReadsAsANonZeroInteger) {
    const struct {
        const char* setter;
        const char* getter;
        bool config::ClientSettings::*field;
    } flags[] = {
        {"set_update_only_changed_torrents", "get_update_only_changed_torrents",
         &config::ClientSettings::update_only_changed_torrents},
        {"set_pre_allocate_files", "get_pre_allocate_files",
         &config::ClientSettings::pre_allocate_files},
        {"set_bep53", "get_bep53", &config::ClientSettings::bep53},
        {"set_add_trackers_duplicate", "get_add_trackers_duplicate",
         &config::ClientSettings::add_trackers_duplicate},
        {"set_tray_minimize", "get_tray_minimize", &config::ClientSettings::tray_minimize},
        {"set_tray_close", nullptr, &config::ClientSettings::close_tray},
        {"set_auto_start", nullptr, &config::ClientSettings::auto_start},
        {"set_auto_stop", nullptr, &config::ClientSettings::auto_stop},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.setter);
        for (const auto& [arg, stored] :
             {std::pair{UiValue(5), true}, std::pair{UiValue("1"), false},
              std::pair{UiValue(true), true}, std::pair{UiValue(UiArray{}), false},
              std::pair{UiValue(0), false}}) {
            EXPECT_EQ(run(f.setter, {arg}), UiValue(stored));
            EXPECT_EQ(settings.*f.field, stored);
            if (f.getter != nullptr) {
                EXPECT_EQ(run(f.getter), UiValue(stored));
            }
        }
    }
    // The option is stored as an integer and echoed back. The text "4" reads as 0 and overwrites
    // the earlier 4.
    EXPECT_EQ(run("set_bandwith_option", {4}), UiValue(4));
    EXPECT_EQ(run("set_bandwith_option", {"4"}), UiValue(0));
    EXPECT_EQ(settings.bandwith_option, 0);
}

// Entries are read by position, and an entry counts as on only when it reads as a non-zero integer
// (7 is on, "1" is off). Missing positions turn off, extra ones are ignored, and a non-array
// clears all nine. The command always answers true.
TEST_F(Commands, LoggingEventsAreReadByPositionAndWhatIsMissingIsOff) {
    using Toggles = std::array<bool, 9>;
    const struct {
        UiValue arg;
        Toggles stored;
    } cases[] = {
        {UiValue(UiArray(9, UiValue(0))), Toggles{}},
        {UiValue(UiArray{UiValue(1), UiValue(0), UiValue(7), UiValue("1")}),
         Toggles{true, false, true, false, false, false, false, false, false}},
        {UiValue(UiArray(12, UiValue(1))),
         Toggles{true, true, true, true, true, true, true, true, true}},
        {UiValue("not an array"), Toggles{}},
    };
    for (const auto& c : cases) {
        // Starting every toggle at true shows that positions the argument leaves out are actively
        // turned off rather than left alone.
        settings.event_toggles.fill(true);
        EXPECT_EQ(run("set_logging_events", {c.arg}), UiValue(true));
        EXPECT_EQ(settings.event_toggles, c.stored);
    }
}

// Positions 0 to 4 hold uploaded, downloaded, and the user record, user download and completed
// folders. "/no/such" does not exist, so the user download folder falls back to the default.
// Position 5 is `default_client_check`, 6 is skipped, and 7 to 9 are the truthy values behind
// `show_tray`, `auto_stop` and `auto_start`. Position 10 is the bandwidth option, and 11 to 14 are
// the window placement.
TEST_F(Commands, ResumedSettingsAreReadByPosition) {
    const std::string exists = dir.path().string();
    UiArray saved = {UiValue(5.0e12), UiValue(123),  UiValue(exists),    UiValue("/no/such"),
                     UiValue(exists), UiValue(0),    UiValue("ignored"), UiValue(1),
                     UiValue(1),      UiValue(true), UiValue(2),         UiValue(10),
                     UiValue(20),     UiValue(800),  UiValue(600)};
    // Positions 15 to 22 alternate 0 and 1, so only odd-numbered toggles come out on. The last two
    // entries set `tray_minimize` and `close_tray`.
    for (int i = 0; i < 8; ++i) {
        saved.emplace_back(i % 2);
    }
    saved.emplace_back(1);
    saved.emplace_back(1);
    EXPECT_EQ(run("set_resumed_settings", {UiValue(saved)}), UiValue(true));
    // The double 5.0e12 converts exactly to the integer 5'000'000'000'000.
    EXPECT_EQ(state.resumed_uploaded_bytes, 5'000'000'000'000);
    EXPECT_EQ(state.resumed_downloaded_bytes, 123);
    EXPECT_EQ(paths.user_record_folder, exists);
    EXPECT_EQ(paths.user_download_folder, paths.default_download_folder);
    EXPECT_EQ(paths.completed_downloads_folder, exists);
    EXPECT_FALSE(settings.default_client_check);
    EXPECT_TRUE(settings.show_tray);
    EXPECT_TRUE(settings.auto_stop);
    EXPECT_TRUE(settings.auto_start);
    EXPECT_EQ(settings.bandwith_option, 2);
    EXPECT_EQ(state.window_placement.left, 10);
    EXPECT_EQ(state.window_placement.height, 600);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(settings.event_toggles[i], i % 2 == 1);
    }
    EXPECT_TRUE(settings.event_toggles[8]);  // only the first eight travel this way
    EXPECT_TRUE(settings.tray_minimize);
    EXPECT_TRUE(settings.close_tray);
    // a malformed answer reads as zeros and never fails
    EXPECT_EQ(run("set_resumed_settings", {UiValue("junk")}), UiValue(true));
    // The earlier 5e12 is overwritten with zero, not kept.
    EXPECT_EQ(state.resumed_uploaded_bytes, 0);
}

// With no arguments, "title" reads the title. With one argument it stores the title and answers an
// empty value. With two arguments no entry matches. `set_window_title` changes what "title" then
// reads.
TEST_F(Commands, TitleByArity) {
    EXPECT_EQ(run("title"), UiValue("Velmora"));
    EXPECT_EQ(run("title", {"New"}), UiValue());
    EXPECT_EQ(run("title"), UiValue("New"));
    EXPECT_EQ(run("title", {"a", "b"}), std::nullopt);
    EXPECT_EQ(run("set_window_title", {"Other"}), UiValue(true));
    EXPECT_EQ(run("title"), UiValue("Other"));
}

// These commands give fixed answers here whatever the state, but the argument count is still
// checked.
TEST_F(Commands, LaterCommandsAnswerTheirUsualResult) {
    EXPECT_EQ(run("get_current_port"), UiValue(UiArray{}));
    EXPECT_EQ(run("get_resumed_uploaded"), UiValue(0.0));
    EXPECT_EQ(run("do_pause_torrent", {"00"}), UiValue(false));
    EXPECT_EQ(run("add_torrent_to_session", {"x", 0}), UiValue(true));
    EXPECT_EQ(run("add_torrent_to_session", {"x"}), std::nullopt);  // wrong count
    EXPECT_EQ(run("search", {"x"}), UiValue(false));
}

}  // namespace
}  // namespace velmora::host
