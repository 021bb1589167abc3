// The client's start-up order, close request and ordered ends, on the headless engine.
#include "velmora/host/client.h"

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "client_rig.h"
#include "support/recording_desktop.h"
#include "support/recording_keep_awake.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "velmora/bridge/headless_ui_engine.h"
#include "velmora/config/advanced_settings_xml.h"
#include "velmora/engine/client_functions.h"
#include "velmora/engine/engine_session.h"

namespace velmora::host {
namespace {

using bridge::UiArray;
using bridge::UiValue;

// Reads the whole file through the stream buffer; a file that cannot be opened comes back as an
// empty string, so a search in it finds nothing.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds clients over the rig's loop, headless UI, desktop, keep-awake recorder and paths, and
// gathers the instance hooks' calls so tests can check their order.
class ClientTest : public ClientRig {
protected:
    // Both hooks append to instance_log, so a test can check that listening starts and release
    // happens, and in which order. Clients built with empty hooks leave the log untouched.
    Client make_client() {
        InstanceHooks hooks;
        hooks.start_listening = [this] { instance_log.emplace_back("listen"); };
        hooks.release = [this] { instance_log.emplace_back("release"); };
        return Client(loop, ui, desktop, keep_awake, paths, hooks);
    }

    // Flattens the headless engine's recorded events to their names, in the order they came, so
    // whole start-up and exit sequences can be compared at once.
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : ui.events()) {
            names.push_back(e.name);
        }
        return names;
    }

    // Written only by clients from make_client; it lives as long as the fixture, so it holds every
    // call of the test.
    std::vector<std::string> instance_log;
};

TEST_F(ClientTest, StartsInOrderAndEndsThroughTheExitSequenceWhenThePageCloses) {
    // The port element is complete before the cut, so this checks that a file that only partly
    // reads is not partly applied.
    std::ofstream(paths.advanced_settings_file) << "<root><port>7000</port><ssl_port>";
    // The page calls back into the client from inside the client's own call to it. The second
    // number of the pair is the downloaded total, which the test expects back as 20.
    ui.set_page_function("get_resume_data", [this](const UiValue&) {
        // the page hands its saved settings back while the client waits
        ui.command("set_resumed_settings", {UiValue(UiArray{UiValue(10), UiValue(20)})});
        return UiValue(0);
    });
    Client client = make_client();
    // The close is queued before run, so it only runs once run serves the loop, after the start-up
    // calls checked below.
    loop.post([this] { ui.close_main_window(); });
    // The "/m" argument is what sets minimised_start, which is checked further down.
    EXPECT_EQ(client.run({"/m"}), 0);

    // the engine starts before the pages load; the country database folder holds none; the
    // page is gone at the end, so "exit_session" reaches nobody
    EXPECT_EQ(event_names(), (std::vector<std::string>{
                                 "set_port_variable", "get_resume_data", "pre_run_errors",
                                 "get_geoip", "post_geoip_error", "get_torrents_to_restore"}));
    // The indexes follow the six names above: 1 is get_resume_data, 2 pre_run_errors and 4
    // post_geoip_error.
    const auto events = ui.events();
    ASSERT_EQ(events.size(), 6U);
    EXPECT_EQ(events[4].arg, UiValue(59));
    EXPECT_EQ(events[1].arg, UiValue(0));
    ASSERT_TRUE(events[2].arg.is_array());
    EXPECT_EQ(events[2].arg.as_array().at(0), UiValue(58));
    EXPECT_EQ(client.state().resumed_downloaded_bytes, 20);
    EXPECT_TRUE(client.state().minimised_start);
    // After run returns, the client is no longer running and is marked exiting, which shows it
    // went through the exit sequence rather than just leaving the loop.
    EXPECT_FALSE(client.state().running);
    EXPECT_TRUE(client.state().exiting);
    // Exactly one listen before exactly one release; a second start or a release before listening
    // would fail here.
    EXPECT_EQ(instance_log, (std::vector<std::string>{"listen", "release"}));
    // the broken file kept no value (the port is the one the engine really opened) and was
    // replaced by a whole one at exit
    EXPECT_NE(client.settings().port, 7000);
    config::ClientSettings reread;
    // The file the client wrote at exit loads with false, the same result the periodic-save test
    // expects of a file the client wrote, and it holds the client's live port.
    EXPECT_FALSE(config::load_advanced_settings(paths.advanced_settings_file, reread));
    EXPECT_EQ(reread.port, client.settings().port);
    // These folders need not exist beforehand; the run leaves each of them as a directory.
    for (const auto& folder : {paths.record_folder, paths.language_folder, paths.log_folder}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
}

// A forwarded action that comes while the client still starts waits for the restored session,
// as the command line's own do; the user guide is never the running client's to do.
TEST_F(ClientTest, QuickActionsWaitForTheRestoredSessionAndKeepTheirOrder) {
    Client client = make_client();
    // This action is asked for while the client still waits on the page. The expected order shows
    // it lands after the command line's PauseAll and before the posted one.
    ui.set_page_function("get_resume_data", [&client](const UiValue&) {
        client.run_quick_action(QuickAction::ResumeAll);
        return UiValue(0);
    });
    // By the time this task runs, the queued actions are done and ResumeAll was the last of them,
    // so neither the stored flag nor the engine is paused.
    loop.post([&] {
        EXPECT_FALSE(client.settings().session_paused);
        EXPECT_FALSE(client.engine_session().session().is_paused());
        // Once the client runs, an action takes effect before the call returns: both the stored
        // flag and the engine session are paused right after it.
        client.run_quick_action(QuickAction::PauseAll);
        EXPECT_TRUE(client.settings().session_paused);
        EXPECT_TRUE(client.engine_session().session().is_paused());
        ui.close_main_window();
    });
    // UserGuide gives no set_paused_state, so the three expected states are PauseAll from the
    // command line, ResumeAll from the page and PauseAll from the posted task.
    EXPECT_EQ(client.run({}, {QuickAction::PauseAll, QuickAction::UserGuide}), 0);

    std::vector<std::string> after_restore;
    bool restored = false;
    // restored turns true at the first get_torrents_to_restore and stays true, so every later
    // set_paused_state is checked to come after the restore.
    for (const auto& e : ui.events()) {
        restored = restored || e.name == "get_torrents_to_restore";
        if (e.name == "set_paused_state") {
            EXPECT_TRUE(restored);
            after_restore.push_back(e.arg.as_bool() ? "paused" : "resumed");
        }
    }
    EXPECT_EQ(after_restore, (std::vector<std::string>{"paused", "resumed", "paused"}));
}

TEST_F(ClientTest, AFirstRunTurnsTheAdapterLockOff) {
    // The true case must come first: the false case creates settings.db, and nothing removes it
    // afterwards.
    for (const bool first_run : {true, false}) {
        SCOPED_TRACE(first_run);
        config::ClientSettings stored;
        stored.lock_adapter = true;
        // Written again on each pass because the previous run replaced the file at exit.
        ASSERT_TRUE(config::save_advanced_settings(paths.advanced_settings_file, stored));
        if (!first_run) {
            // An empty file is enough, because only its being there is what the test changes
            // between the two cases.
            std::ofstream(paths.appdata_folder / "settings.db") << "";
        }
        // A fresh loop and engine for each pass, so the previous run's stopped loop and recorded
        // events do not reach this one.
        bridge::GuiLoop local_loop;
        bridge::HeadlessUiEngine local_ui;
        Client client(local_loop, local_ui, desktop, keep_awake, paths, {});
        local_loop.post([&] { local_ui.close_main_window(); });
        client.run({});
        // With settings.db present the stored lock stays on; without it the run turns it off.
        EXPECT_EQ(client.settings().lock_adapter, !first_run);
    }
}

TEST_F(ClientTest, CloseRequestAsksThePageUnlessItOnlyHidesToTheTray) {
    int answer = 0;
    // answer is captured by reference, so changing it later changes what the page replies to the
    // next do_exit.
    ui.set_page_function("do_exit", [&answer](const UiValue&) { return UiValue(answer); });
    Client client = make_client();
    loop.post([&] {
        client.settings().close_tray = true;
        client.settings().show_tray = true;
        // With tray closing and a tray shown, the close only hides the window: the page is not
        // asked, so only two do_exit events are recorded for three requests.
        EXPECT_FALSE(client.request_close());  // hidden only
        client.settings().close_tray = false;
        EXPECT_FALSE(client.request_close());  // the page said no
        // A forced close asks the page even though close_tray is on again, and passes 1 to do_exit
        // instead of 0.
        client.state().force_exit = 1;
        client.settings().close_tray = true;
        answer = 1;
        EXPECT_TRUE(client.request_close());
    });
    // Nothing closes the window here; the accepted request_close alone ends the run.
    EXPECT_EQ(client.run({}), 0);
    const auto exits = ui.events_named("do_exit");
    ASSERT_EQ(exits.size(), 2U);
    EXPECT_EQ(exits[0].arg, UiValue(0));
    EXPECT_EQ(exits[1].arg, UiValue(1));
    // Unlike the page-closed start-up test, the page is still there at the end, so exit_session is
    // recorded as the last event.
    EXPECT_EQ(ui.events().back().name, "exit_session");
}

TEST_F(ClientTest, ATerminationSignalSavesTheSessionAndEnds) {
    Client client = make_client();
    std::thread signaller;
    loop.post([&] {
        client.settings().port = 7777;
        // The signal comes from another thread while the loop runs. The thread is declared outside
        // the task so it outlives it, and it is joined only after run has returned.
        signaller = std::thread([&] { client.on_termination_signal(); });
    });
    EXPECT_EQ(client.run({}), 0);
    signaller.join();
    // A signalled end records logging_off last, where a closed page records nothing further and an
    // accepted close request records exit_session.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"set_port_variable", "get_resume_data",
                                                       "get_geoip", "post_geoip_error",
                                                       "get_torrents_to_restore", "logging_off"}));
    // The port set on the running client reaches the file, so the signal path saves the settings
    // before it ends.
    EXPECT_NE(read_file(paths.advanced_settings_file).find("<port>7777</port>"), std::string::npos);
    EXPECT_EQ(instance_log.back(), "release");
}

// The end asked for from inside a page call that a tick waits for: the tick cannot finish
// before the end does, so it must give up waiting rather than run on beside the saving of the
// records (or hold the end up until the wait limit).
TEST_F(ClientTest, AnEndAskedForInsideATicksPageCallStopsThatTickAtOnce) {
    using Clock = std::chrono::steady_clock;
    // by_signal chooses between the two ways of asking for the end from inside the tick's page
    // call.
    struct Case {
        const char* name;
        bool by_signal;
    };
    for (const Case c : {Case{"page closed", false}, Case{"termination signal", true}}) {
        SCOPED_TRACE(c.name);
        bridge::GuiLoop local_loop;
        bridge::HeadlessUiEngine local_ui;
        Client client(local_loop, local_ui, desktop, keep_awake, paths, {});
        std::optional<Clock::time_point> asked;
        local_ui.set_page_function("do_statusbar", [&](const UiValue&) {
            // Only the first tick asks for the end; later calls, if any come, just return.
            if (!asked) {
                asked = Clock::now();
                if (c.by_signal) {
                    client.on_termination_signal();
                    // the posted end runs here, inside this call, as the page's own wait
                    // would run it
                    local_loop.run_until([&] { return local_loop.is_stopped(); });
                } else {
                    local_ui.close_main_window();
                }
            }
            return UiValue();
        });
        // The timer starts from inside the loop, so the ticks only begin once run is serving it.
        local_loop.post([&] { local_ui.command("start_timer", {}); });
        EXPECT_EQ(client.run({}), 0);
        ASSERT_TRUE(asked.has_value());
        // The end must arrive well within 2 seconds of being asked, so the tick cannot have waited
        // out its own wait.
        EXPECT_LT(Clock::now() - *asked, std::chrono::milliseconds(2000));
    }
}

TEST_F(ClientTest, StartUpAsksToBecomeTheDefaultClientOnlyWhenItNoLongerIs) {
    struct Case {
        const char* name;
        bool check_on, is_default;
        int answer;
        bool asked, registered;
    };
    // Four cases: with the check off or while still the default nothing is asked; when no longer
    // the default the dialog is shown, and only a yes registers the associations.
    const Case cases[] = {
        {"check off", false, false, 1, false, false},
        {"still the default", true, true, 1, false, false},
        {"user agrees", true, false, 1, true, true},
        {"user declines", true, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingShell shell;
        shell.default_client = c.is_default;
        test::RecordingPowerActions power;
        bridge::GuiLoop local_loop;
        bridge::HeadlessUiEngine local_ui;
        std::vector<std::string> order;
        // The page gives back its stored check choice while the client waits for the resume data.
        local_ui.set_page_function("get_resume_data", [&](const UiValue&) {
            // the page's stored choice
            local_ui.command("set_default_client_check", {UiValue(c.check_on ? 1 : 0)});
            return UiValue(0);
        });
        local_ui.set_page_function("call_default_client_dialog", [&](const UiValue& arg) {
            // Every dialog call gets 0 as its argument.
            EXPECT_EQ(arg, UiValue(0));
            order.emplace_back("asked");
            return UiValue(c.answer);
        });
        // The shell and power recorders are passed in as the desktop actions, so the
        // default-client check and registration are read from shell.calls.
        Client client(local_loop, local_ui, desktop, keep_awake, paths, {}, {&shell, &power});
        local_loop.post([&] { local_ui.close_main_window(); });
        EXPECT_EQ(client.run({}), 0);
        const auto dialogs = local_ui.events_named("call_default_client_dialog");
        EXPECT_EQ(dialogs.size(), c.asked ? 1U : 0U);
        const bool registered = std::find(shell.calls.begin(), shell.calls.end(),
                                          "register_associations") != shell.calls.end();
        EXPECT_EQ(registered, c.registered);
        if (c.asked) {
            // after the torrents of the last run came back
            const auto events = local_ui.events();
            const auto restore = std::find_if(events.begin(), events.end(), [](const auto& e) {
                return e.name == "get_torrents_to_restore";
            });
            const auto dialog = std::find_if(events.begin(), events.end(), [](const auto& e) {
                return e.name == "call_default_client_dialog";
            });
            // If get_torrents_to_restore were never recorded, restore would be the end iterator
            // and this check would fail.
            EXPECT_LT(restore, dialog);
        }
    }
}

// The window shows once the page has handed back its settings, at the kept placement; a start
// at log-on stays in the tray, or minimised when there is no tray.
TEST_F(ClientTest, TheWindowStartsWhereItWasAndAtLogOnOutOfTheWay) {
    struct Case {
        const char* name;
        bool minimised_argument, log_on_entry, tray;
        std::vector<std::string> expected;
    };
    // Every case places the window first. Only "/m" together with the log-on entry keeps the
    // window out of the way: it is hidden with a tray and minimised without one.
    const Case cases[] = {
        {"plain start", false, true, true, {"place 30 -40 900 600 1", "show"}},
        {"/m without the log-on entry", true, false, true, {"place 30 -40 900 600 1", "show"}},
        {"/m at log-on, tray on", true, true, true, {"place 30 -40 900 600 1", "hide"}},
        {"/m at log-on, tray off", true, true, false, {"place 30 -40 900 600 1", "minimize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingShell shell;
        shell.run_at_log_on = c.log_on_entry;
        test::RecordingPowerActions power;
        bridge::GuiLoop local_loop;
        bridge::HeadlessUiEngine local_ui;
        local_ui.set_page_function("get_resume_data", [&](const UiValue&) {
            // A 26-element array of zeros. Index 7 carries the tray choice, and the numbers at 11
            // to 14 and at 25 come back in that order in the "place 30 -40 900 600 1" request.
            UiArray saved(26, UiValue(0));
            saved[7] = UiValue(c.tray ? 1 : 0);
            saved[11] = UiValue(30);
            saved[12] = UiValue(-40);
            saved[13] = UiValue(900);
            saved[14] = UiValue(600);
            saved[25] = UiValue(1);
            local_ui.command("set_resumed_settings", {UiValue(saved)});
            return UiValue(0);
        });
        Client client(local_loop, local_ui, desktop, keep_awake, paths, {}, {&shell, &power});
        std::optional<UiValue> placement;
        local_loop.post([&] {
            // the user moves the window: the page reads the new place (to keep it at exit)
            local_ui.report_placement({-8, 12, 1000, 700, false});
            placement = local_ui.command("get_window_placement", {});
            local_ui.close_main_window();
        });
        EXPECT_EQ(client.run(c.minimised_argument ? std::vector<std::string>{"/m"}
                                                  : std::vector<std::string>{}),
                  0);
        EXPECT_EQ(local_ui.window_requests(), c.expected);
        // window_shown is true only when the last window request was show.
        EXPECT_EQ(client.state().window_shown, c.expected.back() == "show");
        EXPECT_EQ(placement, UiValue(UiArray{UiValue(-8), UiValue(12), UiValue(1000), UiValue(700),
                                             UiValue(0)}));
    }
    // a page that kept no placement (its defaults, or none at all): the desktop places the window
    for (const UiArray& saved :
         {UiArray{UiValue(0), UiValue(0)},
          UiArray{UiValue(0), UiValue(0), UiValue(""), UiValue(""), UiValue(""), UiValue(0),
                  UiValue(0), UiValue(1), UiValue(0), UiValue(0), UiValue(3), UiValue(0),
                  UiValue(0), UiValue(750), UiValue(450)}}) {
        bridge::GuiLoop local_loop;
        bridge::HeadlessUiEngine local_ui;
        local_ui.set_page_function("get_resume_data", [&](const UiValue&) {
            local_ui.command("set_resumed_settings", {UiValue(saved)});
            return UiValue(0);
        });
        Client client(local_loop, local_ui, desktop, keep_awake, paths, {});
        local_loop.post([&] { local_ui.close_main_window(); });
        EXPECT_EQ(client.run({}), 0);
        EXPECT_EQ(local_ui.window_requests(), std::vector<std::string>{"show"});
    }
}

TEST_F(ClientTest, DesktopCommandsReachTheSessionAndReportItsFailures) {
    test::RecordingShell shell;
    test::RecordingPowerActions power;
    std::atomic<int> exit_asks{0};
    // Every close request the page sees here must be forced, and the page refuses each one.
    ui.set_page_function("do_exit", [&](const UiValue& arg) {
        ++exit_asks;
        EXPECT_EQ(arg, UiValue(1));  // forced: not merely hidden to the tray
        return UiValue(0);           // the page says no
    });
    ui.set_page_function("call_default_client_dialog", [](const UiValue&) { return UiValue(0); });
    Client client(loop, ui, desktop, keep_awake, paths, {}, {&shell, &power});
    loop.post([&] {
        // Drops whatever the start-up recorded, so only the calls made by the commands below are
        // compared.
        shell.calls.clear();
        EXPECT_EQ(ui.command("get_default_client_status", {}), UiValue(false));
        EXPECT_EQ(ui.command("do_set_as_default_client", {}), UiValue(true));
        EXPECT_EQ(ui.command("get_default_client_status", {}), UiValue(true));
        EXPECT_EQ(ui.command("set_running_startup", {UiValue(1)}), UiValue(true));
        EXPECT_EQ(ui.command("get_running_startup", {}), UiValue(true));
        // A string "1" does not count as on: the shell is told false and the command returns
        // false.
        EXPECT_EQ(ui.command("set_running_startup", {UiValue("1")}), UiValue(false));
        EXPECT_EQ(shell.calls,
                  (std::vector<std::string>{"is_default_client", "register_associations",
                                            "is_default_client", "set_run_at_log_on true",
                                            "runs_at_log_on", "set_run_at_log_on false"}));

        // The next registration meets this error. The command still returns true and reports the
        // error to the page as 61, the message and the path.
        shell.errors = {{"Permission denied", "/home/u/.config/mimeapps.list"}};
        ui.clear_events();
        EXPECT_EQ(ui.command("do_set_as_default_client", {}), UiValue(true));
        const auto errors = ui.events_named("post_registry_error");
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_EQ(errors[0].arg, UiValue(UiArray{UiValue(61), UiValue("Permission denied"),
                                                 UiValue("/home/u/.config/mimeapps.list")}));

        // The choices 2, 3, 4 and 5 map to hibernate, reboot, power off and suspend in that order.
        // The choices 0, 6 and -1 ask for no power action yet still return true.
        for (const int choice : {2, 3, 4, 5, 0, 6, -1}) {
            EXPECT_EQ(ui.command("auto_power_options", {UiValue(choice)}), UiValue(true));
        }
        EXPECT_EQ(power.requests(),
                  (std::vector<host::PowerAction>{PowerAction::Hibernate, PowerAction::Reboot,
                                                  PowerAction::PowerOff, PowerAction::Suspend}));
        // Choice 1 leads to a forced close request, but only later: the page has not been asked
        // yet when the command returns.
        EXPECT_EQ(ui.command("auto_power_options", {UiValue(1)}), UiValue(true));
        EXPECT_EQ(exit_asks, 0);  // the close comes as a message, after this command
    });
    // the refused close leaves the client running; the window closing ends it
    std::atomic<bool> checked{false};
    // Waits up to 200 × 20 ms = 4 s for the page to be asked, then 200 ms more so the refused
    // close has settled, then checks from inside the loop that the client still runs forced.
    std::thread closer([&] {
        for (int i = 0; i < 200 && exit_asks == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        loop.post([&] {
            // checked is only true if the refused close left the loop running with force_exit
            // still set to 1.
            checked = !loop.is_stopped() && client.state().force_exit == 1;
            ui.close_main_window();
        });
    });
    EXPECT_EQ(client.run({}), 0);
    closer.join();
    // The refused close is asked exactly once; the window closing afterwards does not ask the page
    // again.
    EXPECT_EQ(exit_asks, 1);
    EXPECT_TRUE(checked);
}

// Serves the gui loop until the condition holds; false after the limit.
bool serve_until(bridge::GuiLoop& loop,
                 const std::function<bool()>& done,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    // timed_out ends the wait after the limit; finished stops the alarm once the wait is over.
    std::atomic<bool> timed_out{false};
    std::atomic<bool> finished{false};
    // Wakes the loop every 20 ms so run_until checks done again even when the change comes from
    // another thread without a message to the loop.
    std::thread alarm([&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            loop.wake();
        }
        timed_out = true;
        loop.wake();
    });
    // Returns when the condition holds or the limit has passed.
    loop.run_until([&] { return done() || timed_out; });
    finished = true;
    // Joined before returning, because the alarm thread uses this function's locals and the loop
    // by reference.
    alarm.join();
    // Reads the condition again, so a timeout with the condition still unmet gives false.
    return done();
}

TEST_F(ClientTest, TheCatalogueIsSearchedAndItsRowsAndHistoryRowsAddByHash) {
    // 20 bytes of date, the base64 hash, the quoted name from byte 51, the size last
    const std::string search_hash = "ASNFZ4mrze8BI0VniavN7wEjRWc=";
    const std::string search_hex = "0123456789abcdef0123456789abcdef01234567";
    const std::string history_hex = "89abcdef0123456789abcdef0123456789abcdef";
    const auto catalogue = dir / "catalogue.csv";
    // The first line holds the search word but must not come back, and the third line shares the
    // hash but not the word, so exactly one result is expected.
    std::ofstream(catalogue) << "header line that is never matched: Debian\n"
                             << "2024-01-02 03:04:05 ;" << search_hash
                             << ";\"Debian Live Image\";123456\n"
                             << "2024-01-02 03:04:05 ;" << search_hash << ";\"something else\";7\n";
    // The page answers -1 for every hash it is asked about.
    ui.set_page_function("IndexFromHash", [](const UiValue&) { return UiValue(-1); });
    with_client([&](Client& client) {
        EXPECT_EQ(
            ui.command("set_search",
                       {UiValue(UiArray{UiValue(catalogue.string()), UiValue(0), UiValue(0)})}),
            UiValue(true));
        EXPECT_EQ(ui.command("search", {UiValue("debian")}), UiValue(true));
        // Results come back later, so the loop is served until add_search_results shows up or 20 s
        // pass.
        ASSERT_TRUE(
            serve_until(loop, [&] { return !ui.events_named("add_search_results").empty(); }));
        const UiValue results = ui.events_named("add_search_results").front().arg;
        ASSERT_EQ(results.as_array().size(), 1U);
        EXPECT_EQ(results.as_array()[0].at_key("name"), UiValue("Debian Live Image"));
        EXPECT_EQ(results.as_array()[0].at_key("hash"), UiValue(search_hash));
        const auto statuses = ui.events_named("set_search_statusbar");
        ASSERT_EQ(statuses.size(), 1U);
        EXPECT_EQ(statuses[0].arg, UiValue(1209));

        // The search row is added by its base64 hash with no trackers, the history row by its hex
        // hash with one tracker.
        EXPECT_EQ(
            ui.command("do_add_search_hash",
                       {UiValue(search_hash), UiValue("Debian Live Image"), UiValue(UiArray{})}),
            UiValue(true));
        EXPECT_EQ(ui.command("do_add_history_hash",
                             {UiValue(history_hex), UiValue("from the history"),
                              UiValue(UiArray{UiValue("http://127.0.0.1:9/announce")})}),
                  UiValue(true));
        lt::session& session = client.engine_session().session();
        // Both additions are checked in the engine session under the hex forms, and the loop is
        // served while the session adds them.
        EXPECT_TRUE(serve_until(loop, [&] {
            return session.find_torrent(engine::to_hash(search_hex)).is_valid() &&
                   session.find_torrent(engine::to_hash(history_hex)).is_valid();
        }));
    });
}

TEST_F(ClientTest, FunctionKeysReachTheirPageFunctions) {
    Client client = make_client();
    loop.post([&] {
        for (int key = 1; key <= 12; ++key) {
            ui.press_function_key(key);
        }
        ui.close_main_window();
    });
    EXPECT_EQ(client.run({}), 0);
    std::vector<std::string> keys;
    for (const auto& name : event_names()) {
        if (name.rfind("on_f", 0) == 0 || name == "torrent_clipboard") {
            keys.push_back(name);
        }
    }
    // F3 goes to the desktop's file chooser and F11 toggles the maximised window, so the fourth
    // page event, torrent_clipboard, comes from F4. F8 and F10 produce none of these events.
    EXPECT_EQ(keys, (std::vector<std::string>{"on_f1", "on_f2", "torrent_clipboard", "on_f5",
                                              "on_f6", "on_f7", "on_f9", "on_f12"}));
    EXPECT_EQ(ui.maximize_toggles(), 1);                                              // F11
    EXPECT_EQ(desktop.requests, (std::vector<std::string>{"choose_torrent_files"}));  // F3
}

TEST_F(ClientTest, DroppedFilesAreAddedOnlyWhenThePageAllows) {
    std::filesystem::create_directories(dir / "drop");
    std::ofstream(dir / "drop" / "a.torrent") << "not a torrent";
    // tool is captured by reference, so get_tool_no answers 0 for the first drop and 1 for the
    // second.
    int tool = 0;
    ui.set_page_function("get_tool_no", [&tool](const UiValue&) { return UiValue(tool); });
    Client client = make_client();
    loop.post([&] {
        const std::vector<std::string> dropped = {(dir / "drop" / "a.torrent").string(),
                                                  (dir / "drop" / "x.magnet").string(),
                                                  (dir / "drop" / "b.vtr").string()};
        // With tool 0 nothing from this drop is added: no error event comes from it.
        ui.drop_files(dropped);  // the page is busy elsewhere
        tool = 1;
        ui.drop_files(dropped);
        ui.close_main_window();
    });
    EXPECT_EQ(client.run({}), 0);
    // Each add attempt that fails reports the file: the torrent add by bare name at index 3, the
    // .vtr by full path at index 1. x.magnet appears in neither list.
    std::vector<std::string> adds;
    for (const auto& event : ui.events()) {
        if (event.name == "do_error_adding_torrent") {
            adds.push_back(event.arg.as_array().at(3).as_string());
        } else if (event.name == "vtr_error") {
            adds.push_back(event.arg.as_array().at(1).as_string());
        }
    }
    // get_tool_no is asked once per drop, before any file of that drop is looked at.
    EXPECT_EQ(ui.events_named("get_tool_no").size(), 2U);
    EXPECT_EQ(adds, (std::vector<std::string>{"a.torrent", (dir / "drop" / "b.vtr").string()}));
}

TEST_F(ClientTest, OpenAsksTheUiEngineForAnotherWindow) {
    Client client = make_client();
    loop.post([&] {
        EXPECT_EQ(ui.command("open", {UiValue("this://app/about.htm")}), UiValue(true));
        // An argument that is not a text address opens nothing and returns false.
        EXPECT_EQ(ui.command("open", {UiValue(3), UiValue(0)}), UiValue(false));
        ui.close_main_window();
    });
    EXPECT_EQ(client.run({}), 0);
    EXPECT_EQ(ui.opened_windows(), (std::vector<std::string>{"this://app/about.htm"}));
}

TEST_F(ClientTest, TheWindowsCloseRequestAsksThePage) {
    ui.set_page_function("do_exit", [](const UiValue&) { return UiValue(1); });
    Client client = make_client();
    // A close request from the window, not a closed window: it goes through do_exit, whose 1 lets
    // the client end.
    loop.post([&] { ui.request_close(); });
    EXPECT_EQ(client.run({}), 0);
    EXPECT_EQ(ui.events_named("do_exit").size(), 1U);
    EXPECT_FALSE(client.state().running);
}

TEST_F(ClientTest, StartTimerBringsTheStatusBarOnceASecond) {
    Client client = make_client();
    loop.post([&] {
        EXPECT_EQ(ui.command("start_timer", {}), UiValue(true));
        EXPECT_EQ(ui.command("start_timer", {}), UiValue(true));  // a second call changes nothing
    });
    // the page notes when each status bar arrives; the gui looks once every 100 ms and closes
    // after the second
    std::atomic<bool> closing{false};
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    const auto started = std::chrono::steady_clock::now();
    ui.set_page_function("do_statusbar", [&](const UiValue&) {
        arrivals.push_back(std::chrono::steady_clock::now());
        return UiValue();
    });
    std::thread watcher([&] {
        while (!closing && std::chrono::steady_clock::now() - started < std::chrono::seconds(15)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            loop.post([&] {
                // The exchange lets only one of the queued checks close the window, even if
                // several run after the second arrival.
                if (arrivals.size() >= 2 && !closing.exchange(true)) {
                    ui.close_main_window();
                }
            });
        }
    });
    EXPECT_EQ(client.run({}), 0);
    // Stops the watcher even if fewer than two status bars came; otherwise it stops at its 15 s
    // limit.
    closing = true;
    watcher.join();
    ASSERT_GE(arrivals.size(), 2U);
    // not before their ticks; a gui held up by a loaded machine may hand both over together,
    // so the second is measured from the start, not from the first
    EXPECT_GE(arrivals[0] - started, std::chrono::milliseconds(900));
    EXPECT_GE(arrivals[1] - started, std::chrono::milliseconds(1800));
    // The ticks also reach the keep-awake recorder at least once.
    EXPECT_GT(keep_awake.calls, 0);
}

TEST_F(ClientTest, TotalsCarryOverAndReset) {
    ui.set_page_function("get_resume_data", [this](const UiValue&) {
        // The pair is uploaded then downloaded: 3000 and 2048 come back as 3000.0 and 2048.0.
        ui.command("set_resumed_settings", {UiValue(UiArray{UiValue(3000), UiValue(2048)})});
        return UiValue(0);
    });
    Client client = make_client();
    loop.post([&] {
        EXPECT_EQ(ui.command("get_resumed_uploaded", {}), UiValue(3000.0));
        EXPECT_EQ(ui.command("get_resumed_downloaded", {}), UiValue(2048.0));
        // Reset answers with both totals formatted as "0 bytes", and the uploaded total then reads
        // 0.0.
        EXPECT_EQ(ui.command("reset_up_down_data", {}),
                  UiValue(UiArray{UiValue("0 bytes"), UiValue("0 bytes")}));
        EXPECT_EQ(ui.command("get_resumed_uploaded", {}), UiValue(0.0));
        ui.close_main_window();
    });
    EXPECT_EQ(client.run({}), 0);
}

TEST_F(ClientTest, OptionSettersStoreThenChangeTheRunningEngine) {
    Client client = make_client();
    loop.post([&] {
        struct Case {
            const char* setter;
            const char* getter;
            UiValue argument;
            UiValue stored;
            int engine_setting;
        };
        using sp = lt::settings_pack;
        // Each case gives what the setter returns and the getter then reads: "12" reads as 0, 2 as
        // true and "yes" as false.
        const Case cases[] = {
            {"set_downloads_limit", "get_downloads_limit", UiValue(7), UiValue(7),
             sp::active_downloads},
            {"set_tracker_active_limit", "get_active_tracker_limit", UiValue(9), UiValue(9),
             sp::active_tracker_limit},  // the alias shares its setting
            {"set_max_total_peers", "get_max_total_peers", UiValue("12"), UiValue(0),
             sp::max_peerlist_size},  // a string reads as 0
            {"set_tracker_prefer_udp", "get_tracker_prefer_udp", UiValue(2), UiValue(true),
             sp::prefer_udp_trackers},
            {"set_prefer_seeds", "get_prefer_seeds", UiValue("yes"), UiValue(false),
             sp::auto_manage_prefer_seeds},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.setter);
            EXPECT_EQ(ui.command(c.setter, {c.argument}), c.stored);
            EXPECT_EQ(ui.command(c.getter, {}), c.stored);
            // Read back from the running session, so each setter must also have reached the
            // engine, not just the stored settings.
            const lt::settings_pack live = client.engine_session().session().get_settings();
            // The stored value's kind chooses a bool or an int read of the engine setting.
            if (c.stored.is_bool()) {
                EXPECT_EQ(live.get_bool(c.engine_setting), c.stored.as_bool());
            } else {
                EXPECT_EQ(live.get_int(c.engine_setting), c.stored.as_int());
            }
        }
        // set_max_peers stores into max_peers_torrent; the engine is not checked for this one.
        EXPECT_EQ(ui.command("set_max_peers", {UiValue(5)}), UiValue(5));
        EXPECT_EQ(client.settings().max_peers_torrent, 5);
        EXPECT_EQ(ui.command("set_auto_management", {UiValue(1)}), UiValue(true));
        EXPECT_EQ(ui.command("get_auto_management", {}), UiValue(true));
        ui.close_main_window();
    });
    EXPECT_EQ(client.run({}), 0);
}

// The periodic save writes on a worker while the page goes on changing settings: it writes them
// as they were when it was asked for, and the exit save, asked for later, has the last word.
TEST_F(ClientTest, ThePeriodicSaveWritesTheSettingsOfItsCallAndTheExitSaveTheLast) {
    Client client = make_client();
    // Reads the settings file anew on each call; each read is expected to load with false.
    auto active_downloads_in_file = [&] {
        config::ClientSettings read;
        EXPECT_FALSE(config::load_advanced_settings(paths.advanced_settings_file, read));
        return read.active_downloads;
    };
    loop.post([&] {
        ASSERT_EQ(ui.command("set_downloads_limit", {UiValue(7)}), UiValue(7));
        // The periodic save is asked for here, after 7 was set and before 8 is.
        ASSERT_EQ(ui.command("timer_events", {UiValue(true)}), UiValue(true));
        ASSERT_EQ(ui.command("set_downloads_limit", {UiValue(8)}), UiValue(8));
        // the worker needs nothing from this thread
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Until the worker writes, the file holds whatever an earlier write left, so the task
        // waits up to 20 s for 7 instead of reading once.
        while (active_downloads_in_file() != 7 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(active_downloads_in_file(), 7);
        ui.close_main_window();
    });
    EXPECT_EQ(client.run({}), 0);
    // Read after run returns, so only the exit save can have written 8.
    EXPECT_EQ(active_downloads_in_file(), 8);
}

}  // namespace
}  // namespace velmora::host
