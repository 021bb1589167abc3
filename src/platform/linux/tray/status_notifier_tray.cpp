// StatusNotifierItem, its D-Bus menu and the notifications, on a GMainContext of their own.
#include "velmora/platform/linux/tray/status_notifier_tray.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

// Object paths where the item and its menu are exported; the item's Menu property points hosts at
// kMenuPath.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Watched to learn when a watcher is on the bus; it also serves as the destination and interface
// name of RegisterStatusNotifierItem.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kTooltip = "Velmora (64bit)";
// Limits in characters, not bytes, that balloon_text applies to a notification's title and body.
constexpr std::size_t kTitleChars = 63;
constexpr std::size_t kBodyChars = 255;
// Timeout for every outgoing bus call; a watcher or notification server that does not reply in
// time makes the call fail.
constexpr int kCallTimeoutMs = 5000;
// Expiry asked of the server in Notify; the close this code sends itself is timed separately, by
// options.balloon_life.
constexpr std::int32_t kBalloonTimeoutMs = 10000;

// The six choices of the page's tray menu, by their numbers; 0 is the menu's root and the
// separators keep out of the choices' numbers.
struct MenuEntry {
    // The number hosts send back in Event; menu_event passes on only 1 to 6, so the separators'
    // 101 and 102 never reach menu_choice.
    std::int32_t id;
    const char* label;  // null: a separator
};
// The order here is the order of the root's children in GetLayout and of the answers to
// GetGroupProperties.
constexpr MenuEntry kMenu[] = {
    {1, "Show"},
    {101, nullptr},
    {2, "Pause All Torrents"},
    {3, "Resume All Torrents"},
    {4, "Stop All Torrents"},
    {5, "Add Torrent"},
    {102, nullptr},
    {6, "Exit"},
};

// The Menu property is declared only when advertise_menu is set, so without it hosts see an item
// that has no menu object.
std::string item_xml(bool advertise_menu) {
    std::string xml =
        "<node><interface name='org.kde.StatusNotifierItem'>"
        "<property name='Category' type='s' access='read'/>"
        "<property name='Id' type='s' access='read'/>"
        "<property name='Title' type='s' access='read'/>"
        "<property name='Status' type='s' access='read'/>"
        "<property name='WindowId' type='i' access='read'/>"
        "<property name='IconName' type='s' access='read'/>"
        "<property name='IconPixmap' type='a(iiay)' access='read'/>"
        "<property name='OverlayIconName' type='s' access='read'/>"
        "<property name='AttentionIconName' type='s' access='read'/>"
        "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
        "<property name='ItemIsMenu' type='b' access='read'/>";
    if (advertise_menu) {
        xml += "<property name='Menu' type='o' access='read'/>";
    }
    xml +=
        "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
        "<arg name='y' type='i' direction='in'/></method>"
        "<method name='Activate'><arg name='x' type='i' direction='in'/>"
        "<arg name='y' type='i' direction='in'/></method>"
        "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
        "<arg name='y' type='i' direction='in'/></method>"
        "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
        "<arg name='orientation' type='s' direction='in'/></method>"
        "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
        "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
        "</interface></node>";
    return xml;
}

// Exported at kMenuPath and answered by menu_method and menu_property.
constexpr const char* kMenuXml =
    "<node><interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg type='i' name='parentId' direction='in'/>"
    "<arg type='i' name='recursionDepth' direction='in'/>"
    "<arg type='as' name='propertyNames' direction='in'/>"
    "<arg type='u' name='revision' direction='out'/>"
    "<arg type='(ia{sv}av)' name='layout' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' name='ids' direction='in'/>"
    "<arg type='as' name='propertyNames' direction='in'/>"
    "<arg type='a(ia{sv})' name='properties' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' name='id' direction='in'/>"
    "<arg type='s' name='name' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<method name='Event'><arg type='i' name='id' direction='in'/>"
    "<arg type='s' name='eventId' direction='in'/><arg type='v' name='data' direction='in'/>"
    "<arg type='u' name='timestamp' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' name='events' direction='in'/>"
    "<arg type='ai' name='idErrors' direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' name='id' direction='in'/>"
    "<arg type='b' name='needUpdate' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg type='ai' name='ids' direction='in'/>"
    "<arg type='ai' name='updatesNeeded' direction='out'/>"
    "<arg type='ai' name='idErrors' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})' name='updatedProps'/>"
    "<arg type='a(ias)' name='removedProps'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u' name='revision'/>"
    "<arg type='i' name='parent'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i' name='id'/>"
    "<arg type='u' name='timestamp'/></signal>"
    "</interface></node>";

// The session bus's address, never one GLib would launch (dbus-launch) to get it.
std::string session_bus_address() {
    // The explicit address comes first, then the usual socket at $XDG_RUNTIME_DIR/bus; an empty
    // result makes connect skip the bus, leaving the tray without an icon or notifications.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        std::error_code ec;
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        if (std::filesystem::exists(socket, ec)) {
            // Escaped because D-Bus address values reserve characters such as ',', ';' and '='.
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string out = std::string("unix:path=") + escaped;
            g_free(escaped);
            return out;
        }
    }
    return {};
}

// The icon's own picture: a green disc with a white arrow pointing down, for hosts that find
// no themed icon by the name. ARGB32 in network byte order, as the item's pixmaps are.
GVariant* icon_pixmaps() {
    constexpr int kSize = 32;
    std::vector<std::uint8_t> pixels(kSize * kSize * 4, 0);
    // The centre is 15.5, so the disc sits evenly on the 32-pixel grid; with a radius of 15, a
    // pixel is drawn when dx²+dy² ≤ 225, and all others stay zero, fully transparent.
    const double centre = (kSize - 1) / 2.0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double dx = x - centre;
            const double dy = y - centre;
            if (dx * dx + dy * dy > (kSize / 2.0 - 1) * (kSize / 2.0 - 1)) {
                continue;
            }
            // Shaft: six columns (|dx| ≤ 2.5) from row 7 to 17. Head: a triangle whose half-width
            // shrinks by one per row, from 9 at row 15 down to two pixels at row 23, overlapping
            // the shaft on rows 15 to 17.
            const bool shaft = std::abs(dx) <= 2.5 && y >= 7 && y <= 17;
            const bool head = y >= 15 && y <= 24 && std::abs(dx) <= 24 - y;
            const bool white = shaft || head;
            std::uint8_t* p = &pixels[static_cast<std::size_t>((y * kSize + x) * 4)];
            // Byte 0 is alpha, then red, green and blue: every pixel inside the disc is opaque.
            p[0] = 0xFF;
            p[1] = white ? 0xFF : 0x2E;
            p[2] = white ? 0xFF : 0x8B;
            p[3] = white ? 0xFF : 0x57;
        }
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(),
                                                sizeof(std::uint8_t));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // One pixmap of 32 by 32; the "@ay" form hands the byte array to the builder.
    g_variant_builder_add(&list, "(ii@ay)", kSize, kSize, bytes);
    return g_variant_builder_end(&list);
}

// A themed icon named after the client when one is installed, else a standard one.
std::string icon_name() {
    // Searched in XDG order: the user's data folder first, then the system's; the first hicolor
    // scalable SVG or 48x48 PNG named velmora decides.
    std::vector<std::filesystem::path> roots{g_get_user_data_dir()};
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
        roots.emplace_back(*dir);
    }
    std::error_code ec;
    for (const auto& root : roots) {
        for (const char* file : {"scalable/apps/velmora.svg", "48x48/apps/velmora.png"}) {
            if (std::filesystem::exists(root / "icons/hicolor" / file, ec)) {
                return "velmora";
            }
        }
    }
    return "network-transmit-receive";
}

// Returns a floating a{sv}; callers hand it on through "@a{sv}", which takes it over.
GVariant* menu_properties(const MenuEntry& entry) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (entry.label == nullptr) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.label));
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

// Every entry is a leaf, so the menu has one level below the root.
GVariant* no_children() {
    return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
}

// Parent 0 gives the whole tree; another id gives that entry alone; an unknown id gives nullptr,
// which menu_method answers with UnknownId. Depth and property names asked for are not read, so
// every property is always sent.
GVariant* menu_layout(std::int32_t parent) {
    if (parent != 0) {
        for (const auto& entry : kMenu) {
            if (entry.id == parent) {
                return g_variant_new("(i@a{sv}@av)", entry.id, menu_properties(entry),
                                     no_children());
            }
        }
        return nullptr;
    }
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (const auto& entry : kMenu) {
        g_variant_builder_add(
            &children, "v",
            g_variant_new("(i@a{sv}@av)", entry.id, menu_properties(entry), no_children()));
    }
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    // The root's "children-display" of "submenu" tells hosts that it has children to show.
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&root),
                         g_variant_builder_end(&children));
}

}  // namespace

// Invalid UTF-8 is replaced first, then the text is cut at max_chars characters: 300 characters
// with a limit of 255 keep the first 255. Escaping comes after the cut, so no entity is split, but
// an escaped body can be longer than the limit ("&" becomes "&amp;").
std::string balloon_text(std::string_view text, std::size_t max_chars, bool escape_markup) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    const glong chars = g_utf8_strlen(valid, -1);
    // The end is the byte position of character number max_chars, so a multi-byte character is
    // never cut in half.
    const gchar* end = static_cast<std::size_t>(chars) > max_chars
                           ? g_utf8_offset_to_pointer(valid, static_cast<glong>(max_chars))
                           : valid + std::strlen(valid);
    std::string out;
    if (escape_markup) {
        gchar* escaped = g_markup_escape_text(valid, end - valid);
        out = escaped;
        g_free(escaped);
    } else {
        out.assign(valid, static_cast<std::size_t>(end - valid));
    }
    g_free(valid);
    return out;
}

// True when XDG_CURRENT_DESKTOP contains "KDE" anywhere, as in a colon-separated list; an unset
// variable gives false.
bool desktop_asks_for_context_menu() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop != nullptr && std::strstr(desktop, "KDE") != nullptr;
}

// Everything below the public calls runs on the tray's thread, which alone touches the bus.
struct StatusNotifierTray::Impl {
    TrayOptions options;
    host::TrayEvents events;
    // What set_visible last asked for, readable from any thread; want_visible is the tray thread's
    // own copy.
    std::atomic<bool> visible{false};
    // Set by registered once the watcher accepts the item while it is wanted and the watcher is
    // there; cleared by hiding and by the watcher leaving.
    std::atomic<bool> hosted{false};
    // Made when Impl is built, so invoke can queue work before the thread starts; run makes the
    // context the thread's default.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    GDBusConnection* bus = nullptr;
    // Every async call takes it; cancelling it in disconnect or in the destructor makes pending
    // calls finish at once with an error.
    GCancellable* cancellable = g_cancellable_new();
    GDBusNodeInfo* item_info = nullptr;
    GDBusNodeInfo* menu_info = nullptr;
    guint item_object = 0;
    guint menu_object = 0;
    guint watch = 0;
    // The id from g_bus_own_name_on_connection, and 0 while the icon is hidden; show compares it
    // with the request to see whether anything changes.
    guint owner = 0;
    // Makes each show ask for a new name, e.g. ...-1234-1 and then ...-1234-2, so hosts read the
    // item afresh.
    unsigned owned_names = 0;
    std::string bus_name;
    // Set only when the name now requested is granted; registration also waits for the watcher and
    // for want_visible.
    bool name_acquired = false;
    bool watcher_present = false;
    bool want_visible = false;
    std::mutex tasks_lock;
    std::vector<std::function<void()>> tasks;  // guarded by tasks_lock
    std::string icon = icon_name();

    explicit Impl(TrayOptions chosen) : options(chosen) {}

    ~Impl() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        g_object_unref(cancellable);
    }

    // Thread: any. Runs the task on the tray's thread, in order with the others. The tasks
    // cross under a mutex of ours rather than inside GLib's source, so the hand-over is one
    // that thread checkers see (GLib's own locking is invisible to them).
    void invoke(std::function<void()> task) {
        {
            const std::lock_guard hold(tasks_lock);
            tasks.push_back(std::move(task));
        }
        // One wake-up per invoke; the first to run drains the vector, so later ones find it empty.
        // Tasks run in the order they were queued because they are appended and taken out under
        // the same lock.
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->run_tasks();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // Thread: the tray's. Each wake-up runs whatever has arrived; a later one finds nothing.
    void run_tasks() {
        std::vector<std::function<void()>> due;
        {
            const std::lock_guard hold(tasks_lock);
            // Swapped out under the lock and run outside it, so a task may call invoke without
            // deadlocking on tasks_lock.
            due.swap(tasks);
        }
        for (auto& task : due) {
            task();
        }
    }

    void run() {
        // Pushed before connect so GDBus delivers replies, name-watch and name-owner callbacks to
        // this context, on this thread.
        g_main_context_push_thread_default(context);
        connect();
        // Returns only once the quit task queued by the destructor has run.
        g_main_loop_run(loop);
        disconnect();
        // what the disconnection queued (cancelled calls' callbacks) runs before the end
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    void connect() {
        const std::string address = session_bus_address();
        if (address.empty()) {
            return;
        }
        GError* error = nullptr;
        // Blocks the tray thread only; the cancellable lets the destructor end a wait on a bus
        // that does not answer.
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &error);
        if (bus == nullptr) {
            g_clear_error(&error);
            return;
        }
        // Keeps a closed bus connection from ending the process.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        item_info = g_dbus_node_info_new_for_xml(item_xml(options.advertise_menu).c_str(), nullptr);
        menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
        // Static because GDBus keeps the table's address for as long as the object stays
        // registered; each handler gets this as its user data.
        static const GDBusInterfaceVTable item_table = {
            &Impl::item_method, &Impl::item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_table = {
            &Impl::menu_method, &Impl::menu_property, nullptr, {}};
        item_object = g_dbus_connection_register_object(bus, kItemPath, item_info->interfaces[0],
                                                        &item_table, this, nullptr, nullptr);
        menu_object = g_dbus_connection_register_object(bus, kMenuPath, menu_info->interfaces[0],
                                                        &menu_table, this, nullptr, nullptr);
        // watcher_appeared fires once the watcher is on the bus, and a name may be owned at any
        // later time through show; whichever comes last sends the registration.
        watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &Impl::watcher_appeared, &Impl::watcher_vanished,
                                               this, nullptr);
    }

    void disconnect() {
        // Cancelled first so pending calls complete as cancelled; the iteration loop in run then
        // delivers their callbacks.
        g_cancellable_cancel(cancellable);
        if (bus == nullptr) {
            return;
        }
        // A hidden icon owns no name (owner is 0), so there is none to give up.
        if (owner != 0) {
            g_bus_unown_name(owner);
        }
        g_bus_unwatch_name(watch);
        g_dbus_connection_unregister_object(bus, item_object);
        g_dbus_connection_unregister_object(bus, menu_object);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
        g_dbus_node_info_unref(item_info);
        g_dbus_node_info_unref(menu_info);
    }

    // The icon comes and goes with a bus name of its own: a watcher forgets an item whose
    // name leaves the bus, and a new name makes hosts read the item afresh.
    void show(bool on) {
        // Recorded even when nothing else happens, since register_with_watcher and registered read
        // it later.
        want_visible = on;
        // Nothing to do without a bus, or when the request matches the current state (a nonzero
        // owner means shown).
        if (bus == nullptr || on == (owner != 0)) {
            return;
        }
        if (!on) {
            // Giving up the name makes the watcher forget the item; owner goes to 0 so a late
            // name_acquired_cb for this name is ignored.
            g_bus_unown_name(owner);
            owner = 0;
            name_acquired = false;
            hosted = false;
            return;
        }
        bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                   std::to_string(++owned_names);
        owner = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             &Impl::name_acquired_cb, &Impl::name_lost_cb, this,
                                             nullptr);
    }

    // Called from both name_acquired_cb and watcher_appeared; it sends only when all three
    // conditions hold. A watcher that comes back gets a new registration under the same name.
    void register_with_watcher() {
        if (!name_acquired || !watcher_present || !want_visible) {
            return;
        }
        g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable,
                               &Impl::registered, this);
    }

    static void registered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            return;  // refused, or the tray ends: the icon stays unhosted
        }
        g_variant_unref(reply);
        auto* self = static_cast<Impl*>(data);
        // The reply may come after the icon was hidden or the watcher left; checking both again
        // keeps hosted from claiming a state that has passed.
        self->hosted = self->want_visible && self->watcher_present;
    }

    static void name_acquired_cb(GDBusConnection*, const gchar* name, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // After a hide and a show, a callback for the earlier name carries a different name and is
        // ignored.
        if (self->owner != 0 && self->bus_name == name) {
            self->name_acquired = true;
            self->register_with_watcher();
        }
    }

    static void name_lost_cb(GDBusConnection*, const gchar*, gpointer) {}

    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_present = true;
        self->register_with_watcher();
    }

    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        // name_acquired stays true, so when the watcher comes back the registration is sent again.
        static_cast<Impl*>(data)->watcher_present = false;
        static_cast<Impl*>(data)->hosted = false;
    }

    static void item_method(GDBusConnection*,
                            const gchar*,
                            const gchar*,
                            const gchar*,
                            const gchar* method,
                            GVariant* parameters,
                            GDBusMethodInvocation* invocation,
                            gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::int32_t x = 0;
        std::int32_t y = 0;
        // Only ContextMenu's coordinates are read; Activate ignores its own, and SecondaryActivate
        // and Scroll are accepted with no effect. Every method gets an empty reply.
        if (std::strcmp(method, "ContextMenu") == 0) {
            g_variant_get(parameters, "(ii)", &x, &y);
            if (self->events.context_menu) {
                self->events.context_menu(x, y);
            }
        } else if (std::strcmp(method, "Activate") == 0) {
            if (self->events.activate) {
                self->events.activate();
            }
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* item_property(GDBusConnection*,
                                   const gchar*,
                                   const gchar*,
                                   const gchar*,
                                   const gchar* name,
                                   GError** error,
                                   gpointer data) {
        // Values are built afresh on each read; IconName and ToolTip use the icon name looked up
        // once, when Impl was built.
        auto* self = static_cast<Impl*>(data);
        const std::string_view p = name;
        if (p == "Category") {
            return g_variant_new_string("ApplicationStatus");
        }
        if (p == "Id") {
            return g_variant_new_string("velmora");
        }
        if (p == "Title") {
            return g_variant_new_string("Velmora");
        }
        if (p == "Status") {
            return g_variant_new_string("Active");
        }
        if (p == "WindowId") {
            return g_variant_new_int32(0);
        }
        if (p == "IconName") {
            return g_variant_new_string(self->icon.c_str());
        }
        if (p == "IconPixmap") {
            return icon_pixmaps();
        }
        if (p == "OverlayIconName" || p == "AttentionIconName") {
            return g_variant_new_string("");
        }
        if (p == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", self->icon.c_str(),
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 kTooltip, "");
        }
        if (p == "ItemIsMenu") {
            // FALSE so hosts send Activate for a click and reach the menu separately.
            return g_variant_new_boolean(FALSE);
        }
        if (p == "Menu") {
            return g_variant_new_object_path(kMenuPath);
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    static void menu_method(GDBusConnection*,
                            const gchar*,
                            const gchar*,
                            const gchar*,
                            const gchar* method,
                            GVariant* parameters,
                            GDBusMethodInvocation* invocation,
                            gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view m = method;
        if (m == "GetLayout") {
            std::int32_t parent = 0;
            // Only parentId is read.
            g_variant_get_child(parameters, 0, "i", &parent);
            GVariant* layout = menu_layout(parent);
            if (layout == nullptr) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "com.canonical.dbusmenu.Error.UnknownId", "no such item");
                return;
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u@(ia{sv}av))", 1U, layout));
        } else if (m == "GetGroupProperties") {
            GVariant* ids = g_variant_get_child_value(parameters, 0);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            for (const auto& entry : kMenu) {
                // An empty list asks for every entry; otherwise only the listed entries come back,
                // still in kMenu order, once each even when an id is listed twice, with unknown
                // ids left out.
                bool asked = g_variant_n_children(ids) == 0;
                for (gsize i = 0; !asked && i < g_variant_n_children(ids); ++i) {
                    std::int32_t id = 0;
                    g_variant_get_child(ids, i, "i", &id);
                    asked = id == entry.id;
                }
                if (asked) {
                    g_variant_builder_add(&out, "(i@a{sv})", entry.id, menu_properties(entry));
                }
            }
            g_variant_unref(ids);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        } else if (m == "GetProperty") {
            std::int32_t id = 0;
            const gchar* name = nullptr;
            // "&s" borrows the name from parameters, so it stays valid only for this call.
            g_variant_get(parameters, "(i&s)", &id, &name);
            for (const auto& entry : kMenu) {
                if (entry.id != id) {
                    continue;
                }
                GVariant* props = menu_properties(entry);
                // The lookup takes its own reference to the value; props is floating, so sinking
                // and releasing it frees it. Asking for "label" on a separator finds nothing and
                // falls through to UnknownProperty.
                GVariant* value = g_variant_lookup_value(props, name, nullptr);
                g_variant_unref(g_variant_ref_sink(props));
                if (value != nullptr) {
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
                    g_variant_unref(value);
                    return;
                }
            }
            g_dbus_method_invocation_return_dbus_error(
                invocation, "com.canonical.dbusmenu.Error.UnknownProperty", "no such property");
        } else if (m == "Event") {
            std::int32_t id = 0;
            const gchar* event = nullptr;
            g_variant_get_child(parameters, 0, "i", &id);
            g_variant_get_child(parameters, 1, "&s", &event);
            // Other events and ids are dropped in menu_event; the reply is empty either way.
            self->menu_event(id, event);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (m == "EventGroup") {
            GVariantIter* iter = nullptr;
            g_variant_get(parameters, "(a(isvu))", &iter);
            std::int32_t id = 0;
            const gchar* event = nullptr;
            GVariant* event_data = nullptr;
            guint32 timestamp = 0;
            // Each round of g_variant_iter_loop frees the previous event_data, so no unref is
            // needed; idErrors always comes back empty.
            while (g_variant_iter_loop(iter, "(i&svu)", &id, &event, &event_data, &timestamp)) {
                self->menu_event(id, event);
            }
            g_variant_iter_free(iter);
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else if (m == "AboutToShow") {
            // FALSE: the menu never needs refreshing before it is shown.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
            GVariant* none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@ai@ai)", none, none2));
        } else {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        }
    }

    void menu_event(std::int32_t id, const gchar* event) {
        // Only "clicked" on ids 1 to 6 reaches menu_choice; the root's 0 and the separators' 101
        // and 102 fail the range check.
        if (std::strcmp(event, "clicked") == 0 && id >= 1 && id <= 6 && events.menu_choice) {
            events.menu_choice(id);
        }
    }

    static GVariant* menu_property(GDBusConnection*,
                                   const gchar*,
                                   const gchar*,
                                   const gchar*,
                                   const gchar* name,
                                   GError** error,
                                   gpointer) {
        const std::string_view p = name;
        if (p == "Version") {
            // The dbusmenu protocol version reported to hosts.
            return g_variant_new_uint32(3);
        }
        if (p == "TextDirection") {
            return g_variant_new_string("ltr");
        }
        if (p == "Status") {
            return g_variant_new_string("normal");
        }
        if (p == "IconThemePath") {
            return g_variant_new_strv(nullptr, 0);
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    // A balloon on its way: the server's capabilities decide the escaping, then Notify, then
    // the close after its life.
    struct Balloon {
        // Carries copies of the strings across the GetCapabilities round trip; notify allocates it
        // and capabilities_known frees it whatever the outcome.
        Impl* impl;
        std::string title;
        std::string text;
    };

    void notify(const std::string& title, const std::string& text) {
        // Without a bus the balloon is dropped.
        if (bus == nullptr) {
            return;
        }
        g_dbus_connection_call(bus, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                               G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable,
                               &Impl::capabilities_known, new Balloon{this, title, text});
    }

    static void capabilities_known(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Balloon> balloon(static_cast<Balloon*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            return;  // no server, or the tray ends
        }
        bool markup = false;
        GVariantIter* iter = nullptr;
        const gchar* capability = nullptr;
        g_variant_get(reply, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &capability)) {
            // Only the body is escaped, and only when the server parses markup; the title is sent
            // as plain text.
            markup = markup || std::strcmp(capability, "body-markup") == 0;
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);

        Impl* self = balloon->impl;
        // Checked again because the reply may arrive after disconnect has cleared bus.
        if (self->bus == nullptr) {
            return;
        }
        const std::string title = balloon_text(balloon->title, kTitleChars, false);
        const std::string body = balloon_text(balloon->text, kBodyChars, markup);
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("velmora"));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        g_dbus_connection_call(
            self->bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susss@as@a{sv}i)", "Velmora", 0U, self->icon.c_str(), title.c_str(),
                          body.c_str(), g_variant_new_strv(nullptr, 0),
                          g_variant_builder_end(&hints), kBalloonTimeoutMs),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, self->cancellable,
            &Impl::notified, self);
    }

    static void notified(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            return;
        }
        auto* self = static_cast<Impl*>(data);
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        GSource* timer =
            g_timeout_source_new(static_cast<guint>(self->options.balloon_life.count()));
        // Freed by the destroy notify once the source is removed, after it fires or when the
        // context goes.
        auto* closing = new std::pair<Impl*, guint32>(self, id);
        g_source_set_callback(
            timer,
            [](gpointer held) -> gboolean {
                auto [impl, notification] = *static_cast<std::pair<Impl*, guint32>*>(held);
                // After disconnect the close is skipped.
                if (impl->bus != nullptr) {
                    g_dbus_connection_call(impl->bus, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "CloseNotification",
                                           g_variant_new("(u)", notification), nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                           impl->cancellable, nullptr, nullptr);
                }
                return G_SOURCE_REMOVE;
            },
            closing, [](gpointer held) { delete static_cast<std::pair<Impl*, guint32>*>(held); });
        // After the unref the context holds the only reference, until the callback returns
        // G_SOURCE_REMOVE.
        g_source_attach(timer, self->context);
        g_source_unref(timer);
    }
};

// Builds the context, loop and cancellable and looks up the icon name on the caller's thread;
// there is no thread and no bus until start.
StatusNotifierTray::StatusNotifierTray(TrayOptions options)
    : impl_(std::make_unique<Impl>(options)) {}

StatusNotifierTray::~StatusNotifierTray() {
    if (impl_->thread.joinable()) {
        // a connection still being made to a bus that does not answer gives up at once
        g_cancellable_cancel(impl_->cancellable);
        GMainLoop* loop = impl_->loop;
        impl_->invoke([loop] { g_main_loop_quit(loop); });
        impl_->thread.join();
    }
}

void StatusNotifierTray::start(host::TrayEvents events) {
    // A second start is ignored, so events are set only once.
    if (impl_->thread.joinable()) {
        return;
    }
    impl_->events = std::move(events);
    // The thread holds a raw Impl pointer; the destructor joins it before impl_ is freed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void StatusNotifierTray::set_visible(bool visible) {
    // Stored at once, so visible() reflects the request before the tray thread handles it, and
    // even when there is no bus.
    impl_->visible.store(visible);
    impl_->invoke([impl = impl_.get(), visible] { impl->show(visible); });
}

bool StatusNotifierTray::visible() const {
    return impl_->visible.load();
}

bool StatusNotifierTray::hosted() const {
    // Written by the tray thread, read here from any thread.
    return impl_->hosted.load();
}

void StatusNotifierTray::show_balloon(const std::string& title, const std::string& text) {
    // The task carries its own copies of title and text.
    impl_->invoke([impl = impl_.get(), title, text] { impl->notify(title, text); });
}

}  // namespace velmora::platform
