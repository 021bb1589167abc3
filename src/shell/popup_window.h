// The windows of the client's other documents, opened by its pages with window.open: the tray
// menu as a small undecorated window at the mouse pointer, the dialogs as modal windows over the
// main window, anything else as a plain window that belongs to the main one.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::shell {

enum class DocumentWindow { Plain, Dialog, TrayMenu };

// The kind of window for one of the client's documents, by its address
// ("http://127.0.0.1:<port>/<token>/app/tray.htm?theme=dark" is the tray menu).
DocumentWindow document_window_kind(const char* uri);

// Sets up `window`, which holds `view`, for the document at `uri` and shows it once the page is
// ready, at the size (and for the tray menu the place) that window.open asked for. `owner` is
// the main window.
void open_document_window(GtkWindow* window,
                          WebKitWebView* view,
                          const char* uri,
                          GtkWindow* owner);

// Where a width x height window goes so that its lower right corner is at the pointer, kept
// inside the work area of the pointer's monitor.
GdkRectangle place_at_pointer(
    const GdkRectangle& work_area, int pointer_x, int pointer_y, int width, int height);

}  // namespace velmora::shell
