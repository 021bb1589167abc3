// The tray icon as a StatusNotifierItem on the session bus, and balloons as desktop
// notifications, both through GDBus on a thread of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/host/tray.h"

namespace velmora::platform {

struct TrayOptions {
    // Tell hosts about the icon's own menu (com.canonical.dbusmenu at /MenuBar). A host that
    // knows of it shows it and never asks for the page's menu (ContextMenu); GNOME's host
    // never asks in any case. The menu object is there either way.
    bool advertise_menu = true;
    // A balloon is closed by the client after this long: servers may ignore its timeout.
    std::chrono::milliseconds balloon_life{10000};
};

// The item registers with org.kde.StatusNotifierWatcher whenever one is on the bus, also one
// that appears later; without a watcher nothing shows and nothing fails. Without a session bus
// (no DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus) the tray stays idle: no bus is
// ever launched for it.
class StatusNotifierTray final : public host::Tray {
public:
    explicit StatusNotifierTray(TrayOptions options = {});
    ~StatusNotifierTray() override;
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    void start(host::TrayEvents events) override;
    void set_visible(bool visible) override;
    bool visible() const override;
    // Registered with the watcher that is on the bus now.
    bool hosted() const override;
    // Title and text are cut to 63 and 255 characters; the text's markup is escaped (after the
    // cut) for servers that read markup. Shown for 10 s.
    void show_balloon(const std::string& title, const std::string& text) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The session's desktop asks the item for its context menu (KDE Plasma) rather than showing
// the item's exported menu.
bool desktop_asks_for_context_menu();

// At most `max_chars` characters of the text (invalid UTF-8 replaced), escaped as markup when
// asked.
std::string balloon_text(std::string_view text, std::size_t max_chars, bool escape_markup);

}  // namespace velmora::platform
