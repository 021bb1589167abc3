// The launcher's quick actions, run as a launcher runs them: the Exec line of the entry the
// client writes, started as a new process beside the real client on a private home.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "support/loopback_swarm.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a key in one group of a desktop entry; empty when it is not there.
std::string entry_value(const std::string& entry,
                        const std::string& group,
                        const std::string& key) {
    std::istringstream lines(entry);
    bool in_group = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) {
            in_group = line == "[" + group + "]";
        } else if (in_group && line.starts_with(key + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// An Exec value split into the program's arguments as the desktop entry rules say: the string
// escapes first, then words with double-quoted parts; field codes stand for nothing here.
std::vector<std::string> exec_argv(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            static const std::map<char, char> kEscapes{
                {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
            const auto it = kEscapes.find(value[i + 1]);
            text += it != kEscapes.end() ? it->second : value[i + 1];
            ++i;
        } else {
            text += value[i];
        }
    }
    std::vector<std::string> argv;
    std::string word;
    bool quoted = false;
    bool started = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            word += text[++i];
        } else if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (!quoted && c == ' ') {
            if (started) {
                argv.push_back(word);
            }
            word.clear();
            started = false;
        } else if (!quoted && c == '%' && i + 1 < text.size()) {
            if (text[++i] == '%') {
                word += '%';
                started = true;
            }
        } else {
            word += c;
            started = true;
        }
    }
    if (started) {
        argv.push_back(word);
    }
    return argv;
}

// One user: the client's home and the desktop's folders, private to the test; every process of
// the test sees the same environment, as a session's launcher and its client do.
struct Desktop {
    Road road;
    TempDir user;
    fs::path entry_file = user / ".local/share/applications/velmora.desktop";
    std::vector<std::string> env = {
        "VELMORA_LOOPBACK_ONLY=1",
        "VELMORA_HOME=" + road.home.string(),
        "HOME=" + user.path().string(),
        "XDG_CONFIG_HOME=" + (user / ".config").string(),
        "XDG_DATA_HOME=" + (user / ".local/share").string(),
    };

    std::vector<std::string> action_exec(const std::string& id) const {
        return exec_argv(entry_value(read_text(entry_file), "Desktop Action " + id, "Exec"));
    }
};

// The real client on the console page with the road's answers.
struct Client {
    Client(const Desktop& desktop, const std::vector<std::string>& argv)
        : process(argv, desktop.env), page(process, desktop.road.page_answers(self)) {
        self = &page;
        page.command("start_timer");
    }
    bool started() {
        return page.serve_until(
            [this] { return !page.calls_of("get_torrents_to_restore").empty(); }, 30s);
    }
    json session_pause() {
        return page.result_of(page.command("get_session_pause")).value_or(json());
    }

    ConsolePage* self = nullptr;
    ChildProcess process;
    ConsolePage page;
};

// Runs a second start to its end while the first client's page is served.
std::optional<int> run_beside(Client& first,
                              const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
    std::atomic<bool> done{false};
    std::thread serving([&] { first.page.serve_until([&] { return done.load(); }, 60s); });
    ChildProcess launched(argv, env);
    const auto code = launched.wait(20s);
    done = true;
    serving.join();
    return code;
}

// Has GLib's desktop entry reader, which launchers use, run an action of the entry; false when
// it does not know the action or could not start it.
bool launch_with_gio(const Desktop& desktop, const char* id) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop.entry_file.c_str());
    if (info == nullptr) {
        return false;
    }
    bool listed = false;
    for (const gchar* const* action = g_desktop_app_info_list_actions(info); *action != nullptr;
         ++action) {
        listed = listed || std::string(*action) == id;
    }
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& setting : desktop.env) {
        const auto at = setting.find('=');
        g_app_launch_context_setenv(context, setting.substr(0, at).c_str(),
                                    setting.substr(at + 1).c_str());
    }
    if (listed) {
        g_desktop_app_info_launch_action(info, id, context);
    }
    g_object_unref(context);
    g_object_unref(info);
    return listed;
}

// The page's add dialog starts the torrents made under "seed" over their own content: they seed.
void start_in_place(Desktop& desktop) {
    desktop.road.pre_add = json::array(
        {1, false, true, 0, "", json::array(), (desktop.road.dir / "seed").string(), false});
}

// A client run in which the page makes the client the default, which writes the entry; it adds
// the torrent first.
void write_entry(Desktop& desktop, const TestTorrent* torrent = nullptr) {
    start_in_place(desktop);
    Client writer(desktop, {velmora_binary(), "--ui", "console"});
    ASSERT_TRUE(writer.started()) << writer.process.stderr_text();
    if (torrent != nullptr) {
        writer.page.command("add_torrent_to_session",
                            json::array({torrent->torrent_file.string(), 0}));
        ASSERT_TRUE(writer.page.serve_until(
            [&] { return last_progress(writer.page, torrent->hash) == 100; }, 30s));
    }
    ASSERT_EQ(writer.page.result_of(writer.page.command("do_set_as_default_client")), true);
    close_window(writer.process, writer.page);
    ASSERT_EQ(writer.process.wait(30s), 0);
}

std::size_t count_of(const ConsolePage& page, const std::string& fn, const json& arg) {
    std::size_t n = 0;
    for (const auto& call : page.calls_of(fn)) {
        n += call.arg == arg ? 1 : 0;
    }
    return n;
}

TEST(QuickActions, TheEntrysActionsReachTheRunningClient) {
    Desktop desktop;
    const auto a = make_test_torrent(desktop.road.dir / "seed", "one", {{"a.bin", 40000}});
    const auto b = make_test_torrent(desktop.road.dir / "seed", "two", {{"b.bin", 30000}});
    start_in_place(desktop);
    Client client(desktop, {velmora_binary(), "--ui", "console"});
    ASSERT_TRUE(client.started()) << client.process.stderr_text();
    for (const auto* t : {&a, &b}) {
        client.page.command("add_torrent_to_session", json::array({t->torrent_file.string(), 0}));
        ASSERT_TRUE(client.page.serve_until(
            [&] { return last_progress(client.page, t->hash) == 100; }, 30s));
    }
    ASSERT_EQ(client.page.result_of(client.page.command("do_set_as_default_client")), true);

    const std::string entry = read_text(desktop.entry_file);
    EXPECT_EQ(entry_value(entry, "Desktop Entry", "Actions"),
              "pause-all;resume-all;stop-all;user-guide;");
    if (fs::exists("/usr/bin/desktop-file-validate")) {
        ChildProcess validate({"/usr/bin/desktop-file-validate", desktop.entry_file.string()}, {});
        EXPECT_EQ(validate.wait(10s), 0) << validate.stdout_text() << validate.stderr_text();
        EXPECT_EQ(validate.stdout_text() + validate.stderr_text(), "");
    }

    const struct {
        const char* id;
        const char* caption;
        bool paused_after;
    } kToggles[] = {
        {"pause-all", "Pause All Torrents", true},
        {"resume-all", "Resume All Torrents", false},
    };
    std::size_t heard = 0;
    for (const auto& step : kToggles) {
        SCOPED_TRACE(step.id);
        EXPECT_EQ(entry_value(entry, std::string("Desktop Action ") + step.id, "Name"),
                  step.caption);
        const auto argv = desktop.action_exec(step.id);
        ASSERT_EQ(argv,
                  (std::vector<std::string>{velmora_binary(), std::string("--action=") + step.id}));
        EXPECT_EQ(run_beside(client, argv, desktop.env), 0);
        // the page hears it once per action, and the stored pause follows
        ++heard;
        ASSERT_TRUE(client.page.serve_until(
            [&] { return client.page.calls_of("set_paused_state").size() == heard; }, 10s));
        EXPECT_EQ(client.page.calls_of("set_paused_state").back().arg, json(step.paused_after));
        EXPECT_EQ(client.session_pause(), json(step.paused_after));
    }
    // no action was taken for a torrent to add
    EXPECT_TRUE(client.page.calls_of("do_error_adding_torrent").empty());
    EXPECT_TRUE(client.page.calls_of("vtr_error").empty());

    // the last one as a desktop's launcher starts it
    ASSERT_TRUE(launch_with_gio(desktop, "stop-all"));
    EXPECT_TRUE(client.page.serve_until(
        [&] {
            return count_of(client.page, "torrent_removed_alert", a.hash) == 1 &&
                   count_of(client.page, "torrent_removed_alert", b.hash) == 1;
        },
        20s));
    // stopped torrents keep their records: they stay in the list, out of the session
    EXPECT_TRUE(fs::exists(desktop.road.home / "VTR" / (a.hash + ".vtr")));
    EXPECT_TRUE(fs::exists(desktop.road.home / "VTR" / (b.hash + ".vtr")));

    close_window(client.process, client.page);
    EXPECT_EQ(client.process.wait(30s), 0) << client.process.stderr_text();
}

// With no client running, the launcher's action starts one, which acts once its session is
// restored. The launcher's start would show the page in a window; the test reads it on the
// console instead.
TEST(QuickActions, AnActionWithNoClientStartsOneThatActsAfterTheRestore) {
    Desktop desktop;
    const auto t = make_test_torrent(desktop.road.dir / "seed", "kept", {{"k.bin", 20000}});
    ASSERT_NO_FATAL_FAILURE(write_entry(desktop, &t));
    desktop.road.restore = json::array({restore_entry(t.hash, t.info->name())});
    auto argv = desktop.action_exec("pause-all");
    ASSERT_FALSE(argv.empty());
    argv.insert(argv.end(), {"--ui", "console"});
    Client client(desktop, argv);
    ASSERT_TRUE(client.page.serve_until(
        [&] { return !client.page.calls_of("set_paused_state").empty(); }, 30s))
        << client.process.stderr_text();
    EXPECT_EQ(client.page.calls_of("set_paused_state").front().arg, json(true));
    // the pause came once the page's list was restored, and the restored torrent is there
    const auto& calls = client.page.calls();
    const auto named = [&](const char* fn) {
        return std::find_if(calls.begin(), calls.end(),
                            [&](const PageCall& call) { return call.fn == fn; }) -
               calls.begin();
    };
    EXPECT_LT(named("get_torrents_to_restore"), named("set_paused_state"));
    EXPECT_TRUE(client.page.serve_until(
        [&] {
            const auto adds = client.page.calls_of("add_torrent_alert");
            return std::any_of(adds.begin(), adds.end(), [&](const PageCall& call) {
                return call.arg.dump().find(t.hash) != std::string::npos;
            });
        },
        10s));
    EXPECT_EQ(client.session_pause(), json(true));
    close_window(client.process, client.page);
    EXPECT_EQ(client.process.wait(30s), 0) << client.process.stderr_text();
}

// The help link opens the user guide with the desktop's opener and starts no client.
TEST(QuickActions, TheUserGuideOpensInTheBrowserWithoutAClient) {
    Desktop desktop;
    ASSERT_NO_FATAL_FAILURE(write_entry(desktop));
    EXPECT_EQ(entry_value(read_text(desktop.entry_file), "Desktop Action user-guide", "Name"),
              "User Guide");
    // a stand-in opener records what it was asked to open
    const fs::path bin = desktop.user / "bin";
    const fs::path opened = desktop.user / "opened";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string() << ".part' && mv '"
        << opened.string() << ".part' '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    fs::remove(desktop.road.home / "instance.lock");
    auto env = desktop.env;
    env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");

    ChildProcess launched(desktop.action_exec("user-guide"), env);
    ASSERT_EQ(launched.wait(20s), 0) << launched.stderr_text();
    for (int i = 0; i < 500 && !fs::exists(opened); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(read_text(opened), "https://velmora.org/user-guide\n");
    EXPECT_FALSE(fs::exists(desktop.road.home / "instance.lock"));
}

}  // namespace
}  // namespace velmora::test
