// The torrent file dialog and dropped files of velmora-shell.
#include "file_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velmora::shell {
namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr guint kTestPollMs = 100;

SendLine g_send = nullptr;
bool g_choosing = false;

// A drag from another program that carries addresses. The page's own drags (a link, selected
// text) have a source widget here and stay WebKit's.
bool is_outside_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) {
        return false;
    }
    const GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
    for (GList* each = gdk_drag_context_list_targets(context); each != nullptr; each = each->next) {
        if (GDK_POINTER_TO_ATOM(each->data) == wanted) {
            return true;
        }
    }
    return false;
}

void send_dropped(const std::vector<std::string>& paths) {
    if (g_send != nullptr && !paths.empty()) {
        g_send(("dropped " + json_paths(paths)).c_str());
    }
}

gboolean on_drag_motion(GtkWidget* /*view*/,
                        GdkDragContext* context,
                        gint /*x*/,
                        gint /*y*/,
                        guint time,
                        gpointer /*data*/) {
    if (!is_outside_file_drag(context)) {
        return FALSE;
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;  // the page never sees it, so it neither highlights nor navigates
}

void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint /*time*/, gpointer /*data*/) {
    if (is_outside_file_drag(context)) {
        g_signal_stop_emission_by_name(view, "drag-leave");
    }
}

gboolean on_drag_drop(GtkWidget* view,
                      GdkDragContext* context,
                      gint /*x*/,
                      gint /*y*/,
                      guint time,
                      gpointer /*data*/) {
    if (!is_outside_file_drag(context)) {
        return FALSE;
    }
    gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* view,
                           GdkDragContext* context,
                           gint /*x*/,
                           gint /*y*/,
                           GtkSelectionData* selection,
                           guint /*info*/,
                           guint time,
                           gpointer /*data*/) {
    if (!is_outside_file_drag(context) ||
        gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string(kUriList)) {
        return;
    }
    g_signal_stop_emission_by_name(view, "drag-data-received");
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    if (length > 0 && bytes != nullptr) {
        const std::string text(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(length));
        send_dropped(local_paths(text.c_str()));
    }
    gtk_drag_finish(context, length > 0 ? TRUE : FALSE, FALSE, time);
}

struct PendingChoice {
    std::string id;
    SendLine send;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    const std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* each = files; each != nullptr; each = each->next) {
            paths.emplace_back(static_cast<const char*>(each->data));
        }
        g_slist_free_full(files, g_free);
    }
    g_choosing = false;
    pending->send(("chosen " + pending->id + " " + json_paths(paths)).c_str());
    g_object_unref(dialog);
}

// ---- test hooks -------------------------------------------------------------------------

struct TestHooks {
    WebKitWebView* view = nullptr;
    std::string folder;
    bool evaluating = false;
};

std::string in_folder(const TestHooks& hooks, const char* name) {
    return hooks.folder + "/" + name;
}

bool take_file(const std::string& path, std::string& text) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(path.c_str(), &contents, &length, nullptr) == FALSE) {
        return false;
    }
    text.assign(contents, length);
    g_free(contents);
    std::remove(path.c_str());
    return true;
}

void on_test_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* hooks = static_cast<TestHooks*>(data);
    hooks->evaluating = false;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    std::string out;
    if (value != nullptr) {
        gchar* text = jsc_value_to_string(value);
        out = text != nullptr ? text : "";
        g_free(text);
        g_object_unref(value);
    } else {
        out = std::string("error: ") + (error != nullptr ? error->message : "?");
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    // renamed into place: the test never reads half of it
    const std::string partial = in_folder(*hooks, "eval.out.part");
    g_file_set_contents(partial.c_str(), out.data(), static_cast<gssize>(out.size()), nullptr);
    std::rename(partial.c_str(), in_folder(*hooks, "eval.out").c_str());
}

// "drop": a text/uri-list handled as a drop on the window; "eval.js": the body of an async
// function run in the page, its value as JSON in "eval.out".
gboolean poll_test_folder(gpointer data) {
    auto* hooks = static_cast<TestHooks*>(data);
    std::string text;
    if (take_file(in_folder(*hooks, "drop"), text)) {
        send_dropped(local_paths(text.c_str()));
    }
    if (!hooks->evaluating && take_file(in_folder(*hooks, "eval.js"), text)) {
        hooks->evaluating = true;
        const std::string body = "return JSON.stringify(await (async () => {\n" + text + "\n})());";
        webkit_web_view_call_async_javascript_function(hooks->view, body.c_str(), -1, nullptr,
                                                       nullptr, nullptr, nullptr, on_test_evaluated,
                                                       hooks);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void take_file_drops(WebKitWebView* view, SendLine send) {
    g_send = send;
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

void mark_page_host(WebKitWebView* view) {
    webkit_user_content_manager_register_script_message_handler(
        webkit_web_view_get_user_content_manager(view), "velmora");
}

void choose_torrents(GtkWindow* parent, const std::string& id, SendLine send) {
    if (g_choosing) {
        send(("chosen " + id + " []").c_str());  // one dialog at a time, like a modal one
        return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Select .torrent Files", parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Torrent File");
    gtk_file_filter_add_pattern(filter, "*.torrent");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* pending = new PendingChoice{id, send};  // freed by the answer
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
    g_choosing = true;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void start_test_hooks(WebKitWebView* view) {
    const char* folder = std::getenv("VELMORA_SHELL_TEST_DIR");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    auto* hooks = new TestHooks{view, folder, false};  // lives as long as the process
    g_timeout_add(kTestPollMs, poll_test_folder, hooks);
}

std::string json_paths(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (const auto& path : paths) {
        if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) == FALSE) {
            continue;
        }
        if (out.size() > 1) {
            out += ',';
        }
        out += '"';
        for (const char c : path) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

std::vector<std::string> local_paths(const char* uri_list) {
    std::vector<std::string> paths;
    gchar** uris = g_uri_list_extract_uris(uri_list);
    for (gchar** each = uris; each != nullptr && *each != nullptr; ++each) {
        gchar* path = g_filename_from_uri(*each, nullptr, nullptr);  // null for anything remote
        if (path != nullptr) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace velmora::shell
