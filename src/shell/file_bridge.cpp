// The torrent file dialog and dropped files of velmora-shell.
#include "file_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::shell {
namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr guint kTestPollMs = 100;

SendLine g_send = nullptr;
bool g_choosing = false;

// A drag from another program is the shell's when it carries local files: their real paths go
// to the client, where the page would only get their contents. Its addresses are asked for at
// its first motion; until they arrive the drag is held (the page sees nothing), and a drag of
// anything else (a magnet link, text) is then handed on to the page, which adds links itself.
// Drags from inside the window (text, links of the page) are WebKit's from the start.
enum class DragKind { Unknown, Asked, Files, Other };

struct Drag {
    GdkDragContext* context = nullptr;  // a reference: the next drag may reuse its address
    DragKind kind = DragKind::Unknown;
    std::vector<std::string> paths;
    bool dropped = false;  // dropped before its addresses came
    guint drop_time = 0;
};

Drag g_drag;

GdkAtom uri_list() {
    return gdk_atom_intern_static_string(kUriList);
}

bool offers_uri_list(GdkDragContext* context) {
    for (GList* each = gdk_drag_context_list_targets(context); each != nullptr; each = each->next) {
        if (GDK_POINTER_TO_ATOM(each->data) == uri_list()) {
            return true;
        }
    }
    return false;
}

// The state of this drag; a new drag starts afresh.
Drag& drag_of(GdkDragContext* context) {
    if (g_drag.context != context) {
        if (g_drag.context != nullptr) {
            g_object_unref(g_drag.context);
        }
        g_drag = Drag{};
        g_drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    }
    return g_drag;
}

// The shell's own drags: those it holds or took; the rest go to WebKit's handlers.
bool is_ours(GdkDragContext* context) {
    return g_drag.context == context &&
           (g_drag.kind == DragKind::Asked || g_drag.kind == DragKind::Files);
}

void send_dropped(const std::vector<std::string>& paths) {
    if (g_send != nullptr && !paths.empty()) {
        g_send(("dropped " + json_paths(paths)).c_str());
    }
}

gboolean on_drag_motion(GtkWidget* view,
                        GdkDragContext* context,
                        gint /*x*/,
                        gint /*y*/,
                        guint time,
                        gpointer /*data*/) {
    if (gtk_drag_get_source_widget(context) != nullptr) {
        return FALSE;
    }
    Drag& drag = drag_of(context);
    if (drag.kind == DragKind::Unknown) {
        if (!offers_uri_list(context)) {
            drag.kind = DragKind::Other;
            return FALSE;
        }
        drag.kind = DragKind::Asked;
        gtk_drag_get_data(view, context, uri_list(), time);
    }
    if (drag.kind == DragKind::Other) {
        return FALSE;
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;  // the page never sees it, so it neither highlights nor navigates
}

void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint /*time*/, gpointer /*data*/) {
    // GTK says leave before each drop too: the drag's state stays for the drop
    if (is_ours(context)) {
        g_signal_stop_emission_by_name(view, "drag-leave");
    }
}

gboolean on_drag_drop(GtkWidget* /*view*/,
                      GdkDragContext* context,
                      gint /*x*/,
                      gint /*y*/,
                      guint time,
                      gpointer /*data*/) {
    if (!is_ours(context)) {
        return FALSE;
    }
    if (g_drag.kind == DragKind::Asked) {
        g_drag.dropped = true;  // finished when the addresses come
        g_drag.drop_time = time;
        return TRUE;
    }
    send_dropped(g_drag.paths);
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* view,
                           GdkDragContext* context,
                           gint /*x*/,
                           gint /*y*/,
                           GtkSelectionData* selection,
                           guint /*info*/,
                           guint /*time*/,
                           gpointer /*data*/) {
    if (g_drag.context != context || g_drag.kind != DragKind::Asked ||
        gtk_selection_data_get_target(selection) != uri_list()) {
        return;  // what WebKit asked for
    }
    g_signal_stop_emission_by_name(view, "drag-data-received");
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    if (length > 0 && bytes != nullptr) {
        const std::string text(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(length));
        g_drag.paths = local_paths(text.c_str());
    }
    g_drag.kind = g_drag.paths.empty() ? DragKind::Other : DragKind::Files;
    if (g_drag.dropped) {
        // a drop this quick of something else is lost: the page never saw the drag
        send_dropped(g_drag.paths);
        gtk_drag_finish(context, g_drag.kind == DragKind::Files ? TRUE : FALSE, FALSE,
                        g_drag.drop_time);
    }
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
    // whoever may write there may run script in the page: only a folder of the user's own
    struct stat info {};
    if (::lstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        std::fprintf(stderr, "velmora-shell: the test folder is not private; it is ignored\n");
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
