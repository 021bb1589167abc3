// The notification-area icon and its balloons, as the desktop offers them.
#pragma once

#include <functional>
#include <string>

namespace velmora::host {

// What the user did at the icon. Thread: the tray's own; the receiver moves the work to the
// gui thread.
struct TrayEvents {
    // The icon's primary action (a double click on most hosts).
    std::function<void()> activate;
    // The icon's context menu was asked for at this screen position.
    std::function<void(int x, int y)> context_menu;
    // A choice of the icon's own menu (1..6, the page menu's numbers), for hosts that show a
    // menu of their own instead of asking for the page's.
    std::function<void(int choice)> menu_choice;
};

// Thread: gui. A desktop without a notification area shows nothing and fails nothing.
class Tray {
public:
    virtual ~Tray() = default;
    // Connects to the desktop; once, before the other calls.
    virtual void start(TrayEvents events) = 0;
    virtual void set_visible(bool visible) = 0;
    // The icon is meant to show (whether a host draws it is the desktop's business).
    virtual bool visible() const = 0;
    // A host of the desktop has taken the icon: hiding the window to it leaves a way back.
    virtual bool hosted() const = 0;
    // A passing message from the icon; fire and forget.
    virtual void show_balloon(const std::string& title, const std::string& text) = 0;
};

}  // namespace velmora::host
