// The desktop requests of the client, carried out by the desktop's own opener.
#pragma once

#include <functional>
#include <optional>

#include "velmora/host/desktop.h"
#include "velmora/platform/linux/event_sound.h"

namespace velmora::platform {

class XdgDesktop final : public host::Desktop {
public:
    void open_file(const std::filesystem::path& file) override;
    void open_folder(const std::filesystem::path& folder) override;
    // No file manager interface is assumed: the parent folder opens.
    void show_in_folder(const std::filesystem::path& item) override;
    // The sound theme's "complete" event, played off the caller's thread (see EventSound).
    void play_default_sound() override { sound_.play(); }
    // The window's own dialog when it has one, else zenity's; empty where there is no
    // display or no zenity.
    std::vector<std::filesystem::path> choose_torrent_files() override;

    // Thread: gui, before the client runs. The dialog of the client's window: no value when it
    // has none to show (zenity's comes then).
    using TorrentChooser = std::function<std::optional<std::vector<std::filesystem::path>>()>;
    void use_window_dialog(TorrentChooser chooser) { window_dialog_ = std::move(chooser); }

private:
    EventSound sound_;
    TorrentChooser window_dialog_;
};

// Starts a program detached from the client, never waiting for it; false when it could not
// be started. Thread: any.
bool spawn_detached(const char* program, const std::string& argument);

}  // namespace velmora::platform
