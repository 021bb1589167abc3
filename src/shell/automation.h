// velmora-shell under WebDriver (WebKitWebDriver): tests and the page benchmark drive the
// shell's own window. Only with the --automation argument; a normal start never allows it.
//
// In that mode no client starts the shell and no socket carries the page's address: the
// driver's first navigation names the page, and its origin is then the only one the window
// keeps to. VELMORA_SHELL_AUTOMATION_SCRIPT may name a script file that runs in the page
// before the page's own scripts (what a benchmark counts with).
#pragma once

#include <webkit2/webkit2.h>

namespace velmora::shell_automation {

// True when argv asks for automation; removes the argument from argv.
bool requested(int* argc, char** argv);

// Whether requested() said yes.
bool active();

// The main window's view, made for the driver: controlled by automation, with the script of
// VELMORA_SHELL_AUTOMATION_SCRIPT if any.
WebKitWebView* make_view(WebKitWebContext* context);

// Lets the driver's sessions start on `context`, each given `view` (in `window`) as its
// browsing context; closing the window ends the shell.
void enable(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window);

// True once, for the first navigation other than about:blank, in automation mode: the one
// whose origin the window takes.
bool take_first_navigation(const char* uri);

}  // namespace velmora::shell_automation
