// The window's placement between runs, its first show and F11's maximise.
#include "placement.h"

#include <string>
#include <vector>

#include "velmora/shell/placement_line.h"

namespace velmora::shell {
namespace {

// A move or resize by the user arrives as a stream of configure events: the placement is
// sent once they have stopped for this long.
constexpr guint kSettleMs = 250;
// How long a held window waits for the client's word before it shows by itself.
constexpr guint kHoldLimitSeconds = 10;

struct Tracker {
    GtkWindow* window = nullptr;
    SendLine send = nullptr;
    GdkWindowState state = static_cast<GdkWindowState>(0);
    bridge::WindowPlacement normal;  // the rectangle the window is restored to
    bool known = false;              // `normal` was read from the window at least once
    std::string last_sent;
    guint settle_source = 0;
    guint hold_source = 0;
};

Tracker g_tracker;

bool in_normal_state(GdkWindowState state) {
    return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                     GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
}

gboolean report(gpointer /*data*/) {
    g_tracker.settle_source = 0;
    GtkWindow* window = g_tracker.window;
    if (gtk_widget_get_visible(GTK_WIDGET(window)) == FALSE ||
        (g_tracker.state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        return G_SOURCE_REMOVE;  // a hidden or minimised window reports a place nobody sees
    }
    // read now rather than from the events: the state's event may follow the size's
    if (in_normal_state(g_tracker.state)) {
        gtk_window_get_position(window, &g_tracker.normal.left, &g_tracker.normal.top);
        gtk_window_get_size(window, &g_tracker.normal.width, &g_tracker.normal.height);
        g_tracker.known = true;
    }
    if (!g_tracker.known) {
        return G_SOURCE_REMOVE;  // shown maximised from the start: its normal size comes later
    }
    g_tracker.normal.maximized = (g_tracker.state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    const std::string line = placement_line("placement", g_tracker.normal);
    if (line != g_tracker.last_sent) {
        g_tracker.last_sent = line;
        g_tracker.send(line.c_str());
    }
    return G_SOURCE_REMOVE;
}

void settle_then_report() {
    if (g_tracker.settle_source != 0) {
        g_source_remove(g_tracker.settle_source);
    }
    g_tracker.settle_source = g_timeout_add(kSettleMs, report, nullptr);
}

gboolean on_configure(GtkWidget* /*window*/, GdkEventConfigure* /*event*/, gpointer /*data*/) {
    settle_then_report();
    return FALSE;
}

gboolean on_key(GtkWidget* window, GdkEventKey* event, gpointer /*data*/) {
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval != GDK_KEY_F11 || modifiers != 0) {
        return FALSE;
    }
    toggle_maximized(GTK_WINDOW(window));
    return TRUE;
}

gboolean on_state(GtkWidget* /*window*/, GdkEventWindowState* event, gpointer /*data*/) {
    g_tracker.state = event->new_window_state;
    settle_then_report();
    return FALSE;
}

std::vector<Rect> monitor_areas(GtkWindow* window) {
    std::vector<Rect> areas;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

gboolean show_unasked(gpointer /*data*/) {
    g_tracker.hold_source = 0;
    gtk_window_present(g_tracker.window);
    return G_SOURCE_REMOVE;
}

}  // namespace

void track_placement(GtkWindow* window, SendLine send) {
    g_tracker.window = window;
    g_tracker.send = send;
    GdkGeometry smallest{};
    smallest.min_width = kMinimumWidth;
    smallest.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(window, nullptr, &smallest, GDK_HINT_MIN_SIZE);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
}

void apply_placement(GtkWindow* window, const bridge::WindowPlacement& placement) {
    const auto monitors = monitor_areas(window);
    if (const auto fitted = fit_to_monitors(placement, monitors)) {
        if ((g_tracker.state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
            // the rectangle is the one to come back to: leave the full size first
            gtk_window_unfullscreen(window);
            gtk_window_unmaximize(window);
        }
        gtk_window_move(window, fitted->left, fitted->top);
        gtk_window_resize(window, fitted->width, fitted->height);
        g_tracker.normal = *fitted;
        g_tracker.known = true;
    }
    if (placement.maximized) {
        gtk_window_maximize(window);
    } else {
        gtk_window_unmaximize(window);
    }
}

void toggle_maximized(GtkWindow* window) {
    if ((g_tracker.state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

void hold_first_show(GtkWindow* window) {
    g_tracker.window = window;
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
    g_tracker.hold_source = g_timeout_add_seconds(kHoldLimitSeconds, show_unasked, nullptr);
}

void told_how_to_start() {
    if (g_tracker.hold_source != 0) {
        g_source_remove(g_tracker.hold_source);
        g_tracker.hold_source = 0;
    }
}

void show_minimized(GtkWindow* window) {
    gtk_window_iconify(window);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) == FALSE) {
        gtk_widget_show(GTK_WIDGET(window));
    }
}

}  // namespace velmora::shell
