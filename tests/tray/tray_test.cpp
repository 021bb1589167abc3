// The tray icon and balloons of the real client, on a private session bus with a stand-in
// StatusNotifierWatcher and notification server; and the tray object alone for what takes
// long in the client (the balloon's close after its life).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/console_page.h"
#include "support/temp_dir.h"
#include "velmora/platform/linux/tray/status_notifier_tray.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStandInXml =
    "<node>"
    "<interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "</interface>"
    "<interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

struct Notification {
    std::string app;
    std::string title;
    std::string body;
    int timeout = 0;
};

// The desktop's side: a watcher (on demand) and a notification server that reads markup, on a
// connection and a thread of their own. Everything they saw is kept.
class StandInDesktop {
public:
    StandInDesktop() {
        // the objects' calls are served on the context current at their registration
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(bus_, nullptr) << (error != nullptr ? error->message : "");
        info_ = g_dbus_node_info_new_for_xml(kStandInXml, nullptr);
        static const GDBusInterfaceVTable table = {&StandInDesktop::method, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0],
                                          &table, this, nullptr, nullptr);
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          info_->interfaces[1], &table, this, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        own("org.freedesktop.Notifications");
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }
    ~StandInDesktop() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_dbus_node_info_unref(info_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    void start_watcher() { own("org.kde.StatusNotifierWatcher"); }

    std::vector<std::string> registered() {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    std::vector<Notification> notifications() {
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    std::vector<unsigned> closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // A method call to the item or its menu; the reply, or null with the error in `failure`.
    GVariant* call(const std::string& name,
                   const char* path,
                   const char* interface,
                   const char* method,
                   GVariant* args,
                   std::string* failure = nullptr) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, name.c_str(), path, interface, method, args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr && failure != nullptr) {
            *failure = error->message;
        }
        g_clear_error(&error);
        return reply;
    }

    bool has_owner(const std::string& name) {
        GVariant* reply =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned == TRUE;
    }

private:
    void own(const char* name) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name, 4U), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        ASSERT_NE(reply, nullptr) << error->message;
        g_variant_unref(reply);
    }

    static void method(GDBusConnection*,
                       const gchar*,
                       const gchar*,
                       const gchar*,
                       const gchar* name,
                       GVariant* args,
                       GDBusMethodInvocation* invocation,
                       gpointer data) {
        auto* self = static_cast<StandInDesktop*>(data);
        const std::string m = name;
        std::lock_guard lock(self->mutex_);
        if (m == "RegisterStatusNotifierItem") {
            const gchar* item = nullptr;
            g_variant_get(args, "(&s)", &item);
            self->registered_.emplace_back(item);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (m == "GetCapabilities") {
            const gchar* caps[] = {"body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (m == "Notify") {
            Notification n;
            const gchar* app = nullptr;
            const gchar* title = nullptr;
            const gchar* body = nullptr;
            g_variant_get_child(args, 0, "&s", &app);
            g_variant_get_child(args, 3, "&s", &title);
            g_variant_get_child(args, 4, "&s", &body);
            g_variant_get_child(args, 7, "i", &n.timeout);
            n.app = app;
            n.title = title;
            n.body = body;
            self->notifications_.push_back(n);
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u)", static_cast<guint32>(self->notifications_.size() + 40)));
        } else {
            guint32 id = 0;
            g_variant_get(args, "(u)", &id);
            self->closed_.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> registered_;
    std::vector<Notification> notifications_;
    std::vector<unsigned> closed_;
};

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

const std::vector<std::string> kEnv = {"VELMORA_LOOPBACK_ONLY=1"};
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

std::string text_of(GVariant* reply) {
    gchar* text = g_variant_print(reply, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(reply);
    return out;
}

// One client, the way a desktop meets it: its icon once a watcher appears, the page's menu at
// the cursor, the host's own menu, the page's choices, balloons with the setting on and off,
// closing to the tray and back, and the exit choice past close-to-tray.
TEST(TrayClient, IconMenusChoicesAndBalloons) {
    StandInDesktop desktop;
    TempDir home;
    ChildProcess client({velmora_binary(), "--ui", "console", "--home", home.path().string()},
                        kEnv);
    ConsolePage page(client, [](const PageCall& call) {
        return call.fn == "get_resume_data" ? nlohmann::json(0) : nlohmann::json();
    });
    ASSERT_TRUE(
        page.serve_until([&] { return !page.calls_of("get_torrents_to_restore").empty(); }));

    // no watcher yet: nothing fails, and with nothing to hide to a close asks the page (which
    // says no here); a watcher that comes later gets the icon
    ASSERT_EQ(page.result_of(page.command("set_tray_close", {true})), true);
    client.write_stdin("{\"t\":\"close\"}\n");
    ASSERT_TRUE(page.serve_until([&] { return page.calls_of("do_exit").size() == 1; }));
    EXPECT_TRUE(desktop.registered().empty());
    ASSERT_EQ(page.result_of(page.command("set_tray_close", {false})), false);
    desktop.start_watcher();
    ASSERT_TRUE(eventually([&] { return !desktop.registered().empty(); }));
    const std::string item = desktop.registered().front();
    EXPECT_EQ(item, "org.kde.StatusNotifierItem-" + std::to_string(client.pid()) + "-1");
    const auto property = [&](const char* name) {
        return text_of(desktop.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", kItem, name)));
    };
    EXPECT_NE(property("ToolTip").find("'Velmora (64bit)'"), std::string::npos);
    EXPECT_EQ(property("Menu"), "(<objectpath '/MenuBar'>,)");

    // a right click reaches the page with the cursor's position
    g_variant_unref(desktop.call(item, "/StatusNotifierItem", kItem, "ContextMenu",
                                 g_variant_new("(ii)", 100, 200)));
    ASSERT_TRUE(page.serve_until([&] { return !page.calls_of("tray_menu").empty(); }, 10s));
    EXPECT_EQ(page.calls_of("tray_menu").front().arg, nlohmann::json::array({100, 200}));

    // the host's own menu lists the page menu's six choices in order
    const std::string layout =
        text_of(desktop.call(item, "/MenuBar", kMenu, "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
    std::size_t at = 0;
    for (const char* label : {"'Show'", "'Pause All Torrents'", "'Resume All Torrents'",
                              "'Stop All Torrents'", "'Add Torrent'", "'Exit'"}) {
        at = layout.find(label, at);
        ASSERT_NE(at, std::string::npos) << label << " in " << layout;
    }

    // pause from the page's menu, resume from the host's: the page hears both, the setting
    // follows the last
    ASSERT_EQ(page.result_of(page.command("tray_menu_result", {2})), 0);
    EXPECT_EQ(page.result_of(page.command("get_session_pause")), true);
    g_variant_unref(
        desktop.call(item, "/MenuBar", kMenu, "Event",
                     g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0U)));
    ASSERT_TRUE(page.serve_until([&] { return page.calls_of("set_paused_state").size() == 2; }));
    EXPECT_EQ(page.calls_of("set_paused_state")[0].arg, true);
    EXPECT_EQ(page.calls_of("set_paused_state")[1].arg, false);
    EXPECT_EQ(page.result_of(page.command("get_session_pause")), false);

    // a double click asks for the window; the client goes on
    g_variant_unref(
        desktop.call(item, "/StatusNotifierItem", kItem, "Activate", g_variant_new("(ii)", 0, 0)));
    EXPECT_EQ(page.result_of(page.command("window_shown")), true);

    // a balloon, cut to the limits, its text's markup escaped after the cut
    const std::string title(70, 'T');
    const std::string text = "<b>" + std::string(260, 'x') + "</b>";
    ASSERT_EQ(page.result_of(page.command("show_tray_icon_balloon", {text, title})), true);
    ASSERT_TRUE(eventually([&] { return desktop.notifications().size() == 1; }));
    const Notification shown = desktop.notifications().front();
    EXPECT_EQ(shown.app, "Velmora");
    EXPECT_EQ(shown.title, std::string(63, 'T'));
    EXPECT_EQ(shown.body, "&lt;b&gt;" + std::string(252, 'x'));
    EXPECT_EQ(shown.timeout, 10000);

    // the setting off: the icon leaves the bus and balloons show nothing, yet answer true
    ASSERT_EQ(page.result_of(page.command("set_tray_icon", {false})), false);
    EXPECT_TRUE(eventually([&] { return !desktop.has_owner(item); }));
    ASSERT_EQ(page.result_of(page.command("show_tray_icon_balloon", {"b", "a"})), true);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(desktop.notifications().size(), 1U);

    // back on, with closing to the tray: a close only hides the window, the icon shows it again
    const auto icon_back = [&](std::size_t registrations) {
        ASSERT_EQ(page.result_of(page.command("set_tray_icon", {true})), true);
        ASSERT_TRUE(eventually([&] { return desktop.registered().size() == registrations; }));
        std::this_thread::sleep_for(200ms);  // the watcher's answer
    };
    icon_back(2);
    ASSERT_EQ(page.result_of(page.command("set_tray_close", {true})), true);
    client.write_stdin("{\"t\":\"close\"}\n");
    const std::string hide = R"({"t":"window","op":"hide"})";
    ASSERT_TRUE(page.serve_until(
        [&] { return client.read_stdout_until(hide, 1ms).find(hide) != std::string::npos; }));
    EXPECT_EQ(page.result_of(page.command("window_shown")), false);
    g_variant_unref(desktop.call(desktop.registered().back(), "/StatusNotifierItem", kItem,
                                 "Activate", g_variant_new("(ii)", 0, 0)));
    ASSERT_TRUE(page.serve_until(
        [&] { return page.result_of(page.command("window_shown"), 1s) == nlohmann::json(true); }));
    EXPECT_EQ(page.calls_of("do_exit").size(), 1U);

    // without the icon the close asks the page (which says no here)
    ASSERT_EQ(page.result_of(page.command("set_tray_icon", {false})), false);
    client.write_stdin("{\"t\":\"close\"}\n");
    ASSERT_TRUE(page.serve_until([&] { return page.calls_of("do_exit").size() == 2; }));
    EXPECT_EQ(page.calls_of("do_exit")[1].arg, 0);

    // Exit reaches the page's exit question with 1 even though closing only hides to the tray
    icon_back(3);
    ASSERT_EQ(page.result_of(page.command("tray_menu_result", {6})), 0);
    ASSERT_TRUE(page.serve_until([&] { return page.calls_of("do_exit").size() == 3; }));
    EXPECT_EQ(page.calls_of("do_exit")[2].arg, 1);

    client.close_stdin();
    EXPECT_EQ(client.wait(20s), 0) << client.stderr_text();
}

// The client closes a balloon itself after its life, as servers may keep it up.
TEST(TrayAlone, BalloonIsClosedAfterItsLife) {
    StandInDesktop desktop;
    platform::StatusNotifierTray tray({.advertise_menu = false, .balloon_life = 300ms});
    tray.start({});
    tray.set_visible(true);
    tray.show_balloon("t & <i>", "é");
    ASSERT_TRUE(eventually([&] { return desktop.notifications().size() == 1; }));
    EXPECT_EQ(desktop.notifications().front().title, "t & <i>");  // titles are plain text
    EXPECT_TRUE(desktop.closed().empty());
    ASSERT_TRUE(eventually([&] { return desktop.closed().size() == 1; }, 5s));
    EXPECT_EQ(desktop.closed().front(), 41U);
}

}  // namespace
}  // namespace velmora::test

// The tests run on a session bus of their own, never the desktop's.
int main(int argc, char** argv) {
    if (std::getenv("VELMORA_TRAY_TEST_BUS") == nullptr) {
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        static char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            return 1;
        }
        self[n] = '\0';
        args.push_back(self);
        for (int i = 1; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        ::setenv("VELMORA_TRAY_TEST_BUS", "1", 1);
        ::execvp(args[0], args.data());
        std::printf("SKIP: needs dbus-run-session\n");
        return 77;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
