// velmora-shell: the client's main page in a native window of its own.
//
// The client starts this program with one end of a Unix socket pair as file descriptor 3
// (VELMORA_SHELL_FD names another). The socket carries short lines:
//   client -> shell  "open <url>"   the page to show (first line; the address bears the run's
//                                   secret token)
//                    "present"      bring the window to the front (a second start of the client,
//                                   the tray icon), shown again when it was hidden
//                    "hide"         hide the window (to the tray)
//                    "place <left> <top> <width> <height> <0|1>"
//                                   the normal rectangle and maximised state of the last run;
//                                   a rectangle off every monitor is ignored
//                    "minimize"     minimise the window (a window not shown yet maps minimised)
//                    "toggle-maximized"
//                                   restore a maximised window, maximise any other (the
//                                   window takes F11 itself too)
//                    "choose-torrents <id>"  show the torrent file dialog over the window
//   shell -> client  "close"        the user closed the window: the client runs its exit flow
//                                   and decides; the window stays until the client ends
//                    "minimized"    the user minimised the window: the client may hide it
//                    "chosen <id> <paths>"  the dialog of "choose-torrents <id>" closed; <paths>
//                                   is a JSON array of the chosen files' paths ([] cancelled)
//                    "dropped <paths>"  files dropped on the window (JSON array of paths)
//                    "placement <left> <top> <width> <height> <0|1>"
//                                   the window's normal (unmaximised) rectangle, the frame's
//                                   corner and the content's size, and whether it is maximised;
//                                   after the user's moves and resizes have settled
// Started with "--held", the window shows only on the client's "present", "minimize" or
// "hide" (stays hidden), so the remembered placement is in place before the window maps.
// The end of the socket is the end of the client: the shell quits then.
//
// Why a socket and not the command line or the environment: /proc/<pid>/cmdline is readable by
// every local user, so a token there would let any of them drive the client. /proc/<pid>/environ
// is mode 0400, but it keeps the token for the whole life of the process and every child of the
// shell (WebKit's helpers, xdg-open, the browser it starts) inherits it. A descriptor that only
// this process holds, read once, reaches nobody else.
//
// With --automation (and only then) WebKitWebDriver drives the window instead: no socket, the
// driver's first navigation names the page (src/shell/automation.h).
//
// The pages learn that they are in the shell from its script message handler "velmora"
// (src/shell/file_bridge.h); the windows they open (the tray menu, dialogs) are made in
// src/shell/popup_window.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "automation.h"
#include "file_bridge.h"
#include "placement.h"
#include "popup_window.h"
#include "velmora/shell/placement_line.h"

namespace {

constexpr int kDefaultChannelFd = 3;
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 680;

struct Shell {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    GIOChannel* channel = nullptr;
    std::string origin;  // "http://127.0.0.1:<port>"
    std::string page_url;
    bool trace = false;
    bool painted = false;
    gint64 started_us = 0;
};

Shell g_shell;

bool env_flag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void trace(const char* what) {
    if (g_shell.trace) {
        std::fprintf(stderr, "velmora-shell: %s at %.1f ms (monotonic %" G_GINT64_FORMAT " us)\n",
                     what,
                     static_cast<double>(g_get_monotonic_time() - g_shell.started_us) / 1000.0,
                     g_get_monotonic_time());
    }
}

void send_line(const char* line) {
    if (g_shell.channel == nullptr) {
        return;
    }
    gsize written = 0;
    const std::string text = std::string(line) + "\n";
    g_io_channel_write_chars(g_shell.channel, text.data(), static_cast<gssize>(text.size()),
                             &written, nullptr);
    g_io_channel_flush(g_shell.channel, nullptr);
}

// "http://127.0.0.1:8080/tok/app/main.htm" -> "http://127.0.0.1:8080"; empty for anything that
// is not plain http on loopback.
std::string loopback_origin(const std::string& url) {
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    if (url.compare(0, kPrefix.size(), kPrefix) != 0) {
        return {};
    }
    const auto slash = url.find('/', kPrefix.size());
    return slash == std::string::npos ? std::string() : url.substr(0, slash);
}

bool is_own_page(const char* uri) {
    if (uri == nullptr || g_shell.origin.empty()) {
        return false;
    }
    const std::string text(uri);
    return text.size() > g_shell.origin.size() &&
           text.compare(0, g_shell.origin.size(), g_shell.origin) == 0 &&
           text[g_shell.origin.size()] == '/';
}

// Links to the outside world open in the user's browser: the client's window never shows a
// page that could reach the client's origin with the token in hand.
void open_outside(const char* uri) {
    if (uri == nullptr ||
        (g_str_has_prefix(uri, "http://") == FALSE && g_str_has_prefix(uri, "https://") == FALSE &&
         g_str_has_prefix(uri, "mailto:") == FALSE)) {
        return;  // file:// (a drop outside the page's zone), data:, javascript: ... are refused
    }
    const gchar* argv[] = {"xdg-open", uri, nullptr};
    GError* error = nullptr;
    if (g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &error) == FALSE) {
        std::fprintf(stderr, "velmora-shell: xdg-open: %s\n", error->message);
        g_error_free(error);
    }
}

gboolean on_decide_policy(WebKitWebView* /*view*/,
                          WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type,
                          gpointer /*data*/) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (g_shell.origin.empty() && velmora::shell_automation::take_first_navigation(uri)) {
        g_shell.origin = loopback_origin(uri);
        g_shell.page_url = g_shell.origin.empty() ? std::string() : std::string(uri);
    }
    if (is_own_page(uri) || (uri != nullptr && std::strcmp(uri, "about:blank") == 0)) {
        return FALSE;  // WebKit's default: use it
    }
    if (webkit_navigation_action_is_user_gesture(action) != FALSE) {
        open_outside(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_painted(GObject* view, GAsyncResult* result, gpointer /*data*/) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) {
        g_object_unref(value);
    }
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    if (!g_shell.painted) {
        g_shell.painted = true;
        trace("first paint");
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*data*/) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    trace("page loaded");
    if (!g_shell.trace || g_shell.painted) {
        return;
    }
    // two animation frames after the load: the first frame with the page's content is on screen
    webkit_web_view_call_async_javascript_function(
        view,
        "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))));",
        -1, nullptr, nullptr, nullptr, nullptr, on_painted, nullptr);
}

// The page's process died (a crash, the memory killer): the page loads again and reconnects,
// a few times at most, so a page that kills its process every time does not spin.
void on_web_process_terminated(WebKitWebView* view,
                               WebKitWebProcessTerminationReason reason,
                               gpointer /*data*/) {
    constexpr int kMostReloads = 3;
    static int reloads = 0;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || g_shell.page_url.empty() ||
        reloads >= kMostReloads) {
        return;
    }
    ++reloads;
    std::fprintf(stderr, "velmora-shell: the page's process ended; loading the page again\n");
    webkit_web_view_load_uri(view, g_shell.page_url.c_str());
}

void on_title_changed(WebKitWebView* view, GParamSpec* /*spec*/, gpointer /*data*/) {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(g_shell.window, title != nullptr && *title != '\0' ? title : "Velmora");
}

// The client decides whether closing the window ends it (the page may ask the user first).
gboolean on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer /*data*/) {
    if (g_shell.channel == nullptr) {
        return FALSE;  // no client to ask: the window just goes
    }
    send_line("close");
    return TRUE;
}

// A page opened by the page (window.open of one of the client's documents) gets a window of
// its own; it shares the main view's process, so window.opener works.
void on_child_title(WebKitWebView* view, GParamSpec* /*spec*/, gpointer window) {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title != nullptr ? title : "Velmora");
}

void on_child_close(WebKitWebView* /*view*/, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}

GtkWidget* on_create(WebKitWebView* parent, WebKitNavigationAction* action, gpointer /*data*/) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_own_page(uri)) {
        // a page may open windows without a click (the client's requests arrive that way), but
        // only a click may send the user elsewhere
        if (webkit_navigation_action_is_user_gesture(action) != FALSE) {
            open_outside(uri);
        }
        return nullptr;
    }
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // the tray menu, a dialog or a plain window, shown as its kind wants once the page is ready
    velmora::shell::open_document_window(GTK_WINDOW(window), view, uri, g_shell.window);
    gtk_window_set_title(GTK_WINDOW(window), "Velmora");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_child_title), window);
    g_signal_connect(view, "close", G_CALLBACK(on_child_close), window);
    return GTK_WIDGET(view);
}

gboolean on_window_state(GtkWidget* /*window*/, GdkEventWindowState* event, gpointer /*data*/) {
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
        gtk_widget_get_visible(GTK_WIDGET(g_shell.window)) != FALSE) {
        trace("minimized");
        send_line("minimized");
    }
    return FALSE;
}

void present() {
    velmora::shell::told_how_to_start();
    gtk_window_deiconify(g_shell.window);
    gtk_window_present(g_shell.window);
}

void take_line(const std::string& line) {
    if (line.rfind("open ", 0) == 0 && g_shell.page_url.empty()) {
        g_shell.page_url = line.substr(5);
        g_shell.origin = loopback_origin(g_shell.page_url);
        if (g_shell.origin.empty()) {
            std::fprintf(stderr, "velmora-shell: refused a page that is not on loopback\n");
            gtk_main_quit();
            return;
        }
        trace("address received");
        webkit_web_view_load_uri(g_shell.view, g_shell.page_url.c_str());
    } else if (line == "present") {
        trace("present");
        present();
    } else if (line == "hide") {
        trace("hide");
        velmora::shell::told_how_to_start();
        gtk_widget_hide(GTK_WIDGET(g_shell.window));
        // shown again from the tray, it comes back as it was before the minimise
        gtk_window_deiconify(g_shell.window);
    } else if (line.rfind("place ", 0) == 0) {
        if (const auto placement = velmora::shell::parse_placement(line.substr(6))) {
            velmora::shell::apply_placement(g_shell.window, *placement);
        }
    } else if (line == "minimize") {
        trace("minimize");
        velmora::shell::told_how_to_start();
        velmora::shell::show_minimized(g_shell.window);
    } else if (line == "toggle-maximized") {
        trace("toggle-maximized");
        velmora::shell::toggle_maximized(g_shell.window);
    } else if (line.rfind("choose-torrents ", 0) == 0) {
        velmora::shell::choose_torrents(g_shell.window, line.substr(16), send_line);
    }
}

gboolean on_channel(GIOChannel* channel, GIOCondition condition, gpointer /*data*/) {
    if ((condition & G_IO_IN) != 0) {
        gchar* text = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && text != nullptr) {
            std::string line(text, length);
            g_free(text);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            take_line(line);
            return TRUE;
        }
        g_free(text);
        if (status == G_IO_STATUS_AGAIN) {
            return TRUE;
        }
    }
    // the client has ended (or dropped us): nothing is left to show
    g_shell.channel = nullptr;
    gtk_main_quit();
    return FALSE;
}

WebKitWebContext* make_context() {
    // Nothing the page does outlives the run: the pages keep their state in the client's
    // stores, and an ephemeral context writes no cache, cookies or local storage to the
    // user's folders.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

int channel_fd() {
    const char* chosen = std::getenv("VELMORA_SHELL_FD");
    if (chosen == nullptr || *chosen == '\0') {
        return kDefaultChannelFd;
    }
    char* end = nullptr;
    const long fd = std::strtol(chosen, &end, 10);
    return end != chosen && *end == '\0' && fd >= 0 && fd < 1024 ? static_cast<int>(fd) : -1;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, GLib and the JavaScript engine keep their caches until the process ends, on
// purpose; the leak checker of a sanitized build reports only what the shell itself loses.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libjavascriptcoregtk-4.1.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n";
}
#endif

int main(int argc, char** argv) {
    g_shell.started_us = g_get_monotonic_time();
    g_shell.trace = env_flag("VELMORA_SHELL_TRACE");
    const bool automation = velmora::shell_automation::requested(&argc, argv);
    const int fd = automation ? -1 : channel_fd();
    // the descriptor must be ours before GTK opens its own (or a bad one goes unnoticed)
    if (!automation && (fd < 0 || fcntl(fd, F_GETFD) < 0)) {
        std::fprintf(stderr, "velmora-shell: started without the client's channel\n");
        return 2;
    }
    if (fd >= 0) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);  // WebKit's helpers and xdg-open never hold it
    }
    g_set_prgname("velmora");
    if (gtk_init_check(&argc, &argv) == FALSE) {
        std::fprintf(stderr, "velmora-shell: no display\n");
        return 3;
    }

    g_shell.context = make_context();
    auto* view = automation ? velmora::shell_automation::make_view(g_shell.context)
                            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                           g_shell.context, nullptr));
    g_shell.view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Accelerated compositing runs on software GL on most machines without a GPU: it costs
    // tens of MB and a slower first paint, and the pages gain nothing from it.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The client asks the page to open its other documents from a socket message, which is
    // no user gesture.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, env_flag("VELMORA_SHELL_DEVTOOLS"));
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    g_shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(g_shell.window, "Velmora");
    gtk_window_set_default_size(g_shell.window, kDefaultWidth, kDefaultHeight);
    gtk_container_add(GTK_CONTAINER(g_shell.window), GTK_WIDGET(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);
    g_signal_connect(g_shell.window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(g_shell.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    velmora::shell::take_file_drops(view, send_line);
    velmora::shell::mark_page_host(view);
    velmora::shell::start_test_hooks(view);

    if (automation) {
        velmora::shell_automation::enable(g_shell.context, view, g_shell.window);
    } else {
        g_shell.channel = g_io_channel_unix_new(fd);
        g_io_channel_set_close_on_unref(g_shell.channel, TRUE);
        g_io_channel_set_encoding(g_shell.channel, nullptr, nullptr);
        g_io_add_watch(g_shell.channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                       on_channel, nullptr);
    }

    velmora::shell::track_placement(g_shell.window, send_line);
    if (argc > 1 && std::strcmp(argv[1], "--held") == 0) {
        velmora::shell::hold_first_show(g_shell.window);
    } else {
        gtk_widget_show_all(GTK_WIDGET(g_shell.window));
        trace("window shown");
    }
    gtk_main();
    return 0;
}
