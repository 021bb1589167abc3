/*
 * Puts the shell under WebDriver control when --automation is given. requested strips that
 * argument and sets a process-wide flag that active and take_first_navigation read, so it must run
 * before them. make_view builds the view marked for automation with an optional injected script,
 * and enable lets sessions start and ends the main loop when the view closes.
 */
#include "automation.h"

#include <cstdio>
#include <cstring>

namespace velmora::shell_automation {

namespace {

constexpr const char* kArgument = "--automation";

bool g_active = false;
bool g_navigated = false;

WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer view) {
    // Every session gets the one existing view, so the driver never opens a second window.
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext* /*context*/,
                           WebKitAutomationSession* session,
                           gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "velmora-shell");
    webkit_application_info_set_version(info, webkit_get_major_version(),
                                        webkit_get_minor_version(), webkit_get_micro_version());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
    std::fprintf(stderr, "velmora-shell: automation session %s\n",
                 webkit_automation_session_get_id(session));
}

// The driver's "close window": the window goes, and with it the shell.
void on_view_close(WebKitWebView* /*view*/, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}

void on_window_destroy(GtkWidget* /*window*/, gpointer /*data*/) {
    // Leaving gtk_main ends the shell once the window is gone.
    gtk_main_quit();
}

void add_script(WebKitUserContentManager* content) {
    const char* file = g_getenv("VELMORA_SHELL_AUTOMATION_SCRIPT");
    // Without the variable no script is added; an unreadable file is reported, and the view runs
    // without a script.
    if (file == nullptr || *file == '\0') {
        return;
    }
    gchar* source = nullptr;
    GError* error = nullptr;
    if (g_file_get_contents(file, &source, nullptr, &error) == FALSE) {
        std::fprintf(stderr, "velmora-shell: %s\n", error->message);
        g_error_free(error);
        return;
    }
    // Top frame only, at document start, with no allow or block lists, so it runs before the
    // page's own scripts on every page the view loads.
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(source);
}

}  // namespace

bool requested(int* argc, char** argv) {
    int kept = 1;
    // Compacts argv in place, keeping argv[0] and the order of the rest: {"shell", "--automation",
    // "x"} becomes {"shell", "x"} with argc 2, and each copy of the argument is removed.
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], kArgument) == 0) {
            g_active = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    // Keeps argv null-terminated after the shortening.
    argv[kept] = nullptr;
    return g_active;
}

bool active() {
    return g_active;
}

WebKitWebView* make_view(WebKitWebContext* context) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_script(content);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content,
                                              "is-controlled-by-automation", TRUE, nullptr));
    g_object_unref(content);
    return view;
}

void enable(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
}

bool take_first_navigation(const char* uri) {
    // g_navigated latches after the first qualifying address, so every later navigation returns
    // false, as does every navigation outside automation mode.
    if (!g_active || g_navigated || uri == nullptr || std::strcmp(uri, "about:blank") == 0) {
        return false;
    }
    g_navigated = true;
    return true;
}

}  // namespace velmora::shell_automation
