// The windows of the client's other documents: tray menu, dialogs, plain windows.
#include "popup_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velmora::shell {
namespace {

constexpr std::string_view kTrayDocument = "tray.htm";
constexpr std::string_view kMainDocument = "main.htm";
constexpr std::string_view kDocumentEnding = ".htm";

struct WindowState {
    DocumentWindow kind = DocumentWindow::Plain;
    bool focused = false;  // the tray menu had the focus once: losing it now closes the menu
};

WindowState* state_of(GtkWidget* window) {
    return static_cast<WindowState*>(g_object_get_data(G_OBJECT(window), "velmora-document"));
}

bool tracing() {
    const char* value = std::getenv("VELMORA_SHELL_TRACE");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The document's name: what follows "/app/" up to the query or the fragment.
std::string_view document_name(std::string_view uri) {
    const auto app = uri.find("/app/");
    if (app == std::string_view::npos) {
        return {};
    }
    std::string_view name = uri.substr(app + 5);
    return name.substr(0, name.find_first_of("?#"));
}

// The X server's clock: a window presented with it counts as the user's latest action, so the
// window manager gives it the focus although the click that asked for it went to the panel.
guint32 present_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
        return gdk_x11_get_server_time(surface);
    }
#endif
    (void)window;
    return GDK_CURRENT_TIME;
}

// The pointer's place on the screen, where the display can tell it (X11; a Wayland client
// never learns where the pointer is outside its own windows).
bool pointer_position(GdkDisplay* display, int& x, int& y) {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        return false;
    }
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
#else
    (void)display;
    (void)x;
    (void)y;
    return false;
#endif
}

gboolean on_tray_focus_in(GtkWidget* window, GdkEvent* /*event*/, gpointer /*data*/) {
    state_of(window)->focused = true;
    return FALSE;
}

// A menu that has lost the focus is done with: the user clicked elsewhere, or chose.
gboolean on_tray_focus_out(GtkWidget* window, GdkEvent* /*event*/, gpointer /*data*/) {
    if (state_of(window)->focused) {
        if (tracing()) {
            std::fprintf(stderr, "velmora-shell: tray menu lost the focus\n");
        }
        gtk_window_close(GTK_WINDOW(window));
    }
    return FALSE;
}

void show_tray_menu(GtkWindow* window, WebKitWebView* view, const GdkRectangle& asked) {
    // the page put the corner at the position the tray host reported; the pointer is surer
    int corner_x = asked.x + asked.width;
    int corner_y = asked.y + asked.height;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const bool at_pointer = pointer_position(display, corner_x, corner_y);
    GdkRectangle area{0, 0, 0, 0};
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, corner_x, corner_y)) {
        gdk_monitor_get_workarea(monitor, &area);
    }
    const GdkRectangle place =
        place_at_pointer(area, corner_x, corner_y, asked.width, asked.height);
    gtk_window_move(window, place.x, place.y);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_window_present_with_time(window, present_time(window));
    if (tracing()) {
        std::fprintf(stderr,
                     "velmora-shell: tray menu shown at %d,%d size %dx%d (%s %d,%d; page's corner "
                     "%d,%d)\n",
                     place.x, place.y, place.width, place.height,
                     at_pointer ? "pointer" : "no pointer, corner", corner_x, corner_y,
                     asked.x + asked.width, asked.y + asked.height);
    }
}

void on_ready(WebKitWebView* view, gpointer data) {
    auto* window = GTK_WINDOW(data);
    GdkRectangle asked{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
    const bool sized = asked.width > 0 && asked.height > 0;
    if (sized) {
        gtk_window_set_default_size(window, asked.width, asked.height);
    }
    if (state_of(GTK_WIDGET(window))->kind == DocumentWindow::TrayMenu && sized) {
        show_tray_menu(window, view, asked);
        return;
    }
    gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace

DocumentWindow document_window_kind(const char* uri) {
    if (uri == nullptr) {
        return DocumentWindow::Plain;
    }
    const std::string_view name = document_name(uri);
    if (name == kTrayDocument) {
        return DocumentWindow::TrayMenu;
    }
    // every other document of the pages is a dialog, which keeps the main window waiting
    const bool document = name.size() > kDocumentEnding.size() &&
                          name.substr(name.size() - kDocumentEnding.size()) == kDocumentEnding &&
                          name.find('/') == std::string_view::npos;
    return document && name != kMainDocument ? DocumentWindow::Dialog : DocumentWindow::Plain;
}

void open_document_window(GtkWindow* window,
                          WebKitWebView* view,
                          const char* uri,
                          GtkWindow* owner) {
    auto* state = new WindowState{document_window_kind(uri)};
    g_object_set_data_full(G_OBJECT(window), "velmora-document", state,
                           [](gpointer data) { delete static_cast<WindowState*>(data); });
    switch (state->kind) {
        case DocumentWindow::TrayMenu:
            // No owner: the menu opens while the main window is hidden to the tray as well.
            // A dialog's type, not a popup menu's: a window manager may refuse the focus to a
            // managed window that calls itself a menu, and without the focus nothing closes it.
            gtk_window_set_decorated(window, FALSE);
            gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
            gtk_window_set_skip_taskbar_hint(window, TRUE);
            gtk_window_set_skip_pager_hint(window, TRUE);
            gtk_window_set_keep_above(window, TRUE);
            g_signal_connect(window, "focus-in-event", G_CALLBACK(on_tray_focus_in), nullptr);
            g_signal_connect(window, "focus-out-event", G_CALLBACK(on_tray_focus_out), nullptr);
            break;
        case DocumentWindow::Dialog:
            gtk_window_set_transient_for(window, owner);
            gtk_window_set_modal(window, TRUE);
            gtk_window_set_destroy_with_parent(window, TRUE);
            gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
            gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
            break;
        case DocumentWindow::Plain:
            gtk_window_set_transient_for(window, owner);
            break;
    }
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready), window);
}

GdkRectangle place_at_pointer(
    const GdkRectangle& work_area, int pointer_x, int pointer_y, int width, int height) {
    GdkRectangle place{pointer_x - width, pointer_y - height, width, height};
    if (work_area.width <= 0 || work_area.height <= 0) {
        return place;
    }
    // too big for the area: its top left corner shows
    place.x = std::max(work_area.x, std::min(place.x, work_area.x + work_area.width - width));
    place.y = std::max(work_area.y, std::min(place.y, work_area.y + work_area.height - height));
    return place;
}

}  // namespace velmora::shell
