// The main window's place, size and state: the client hands over the placement the pages kept
// from the last run before the window first shows, and hears of every change the user makes.
#pragma once

#include <gtk/gtk.h>

#include "velmora/bridge/window_placement.h"

namespace velmora::shell {

using SendLine = void (*)(const char* line);

// Sets the smallest size and sends "placement ..." through `send` after the user moved,
// resized, maximised or restored the window (once the changes have settled).
void track_placement(GtkWindow* window, SendLine send);
// A rectangle off every monitor keeps the window where the desktop puts it; the maximised
// state is taken either way.
void apply_placement(GtkWindow* window, const bridge::WindowPlacement& placement);
// F11: a maximised window is restored, any other maximised. track_placement has the window
// take F11 itself, ahead of the page, which has no use for it (the main page passed its first
// F11 on only once it had been clicked); "toggle-maximized" from the client (its own F11
// handling) does the same.
void toggle_maximized(GtkWindow* window);

// The window's first show waits for the client's word (its placement, and whether the run
// starts shown, minimised or hidden); told_how_to_start ends the wait. Should the word never
// come (a page that does not load), the window shows after a while, so that it can be closed.
void hold_first_show(GtkWindow* window);
void told_how_to_start();
// Minimised: a window not shown yet maps minimised.
void show_minimized(GtkWindow* window);

}  // namespace velmora::shell
