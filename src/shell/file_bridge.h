// The window's files: the torrent file dialog the client asks for, and files dropped on the
// window, both handed to the client as real paths.
#pragma once

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::shell {

// Writes one line to the client.
using SendLine = void (*)(const char* line);

// Takes drags of local files from other programs on `view` before the page does: their paths
// go to the client as "dropped <json array>", and such a drop never makes the view navigate.
// Other drags (a magnet link from a browser, text, the page's own) stay the page's.
void take_file_drops(WebKitWebView* view, SendLine send);

// Lets the page know it runs in this window (window.webkit.messageHandlers.velmora): it then
// asks the client for the native dialog rather than showing its own.
void mark_page_host(WebKitWebView* view);

// "choose-torrents <id>": shows the multi-select dialog for torrent files over `parent` and
// answers "chosen <id> <json array>" when it closes ([] when cancelled, or at once when a dialog
// is already up).
void choose_torrents(GtkWindow* parent, const std::string& id, SendLine send);

// A test run (VELMORA_SHELL_TEST_DIR) drives the window through files in that folder; nothing
// otherwise.
void start_test_hooks(WebKitWebView* view);

// ["a","b"]: the paths as a JSON array of strings; a path that is not UTF-8 is left out (JSON
// cannot carry it).
std::string json_paths(const std::vector<std::string>& paths);

// The local files of a text/uri-list, in order; other addresses are left out.
std::vector<std::string> local_paths(const char* uri_list);

}  // namespace velmora::shell
