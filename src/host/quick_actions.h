// The launcher's quick actions: what the desktop entry offers beside starting the client, and
// the option that carries each one to the client (`velmora --action=pause-all`).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velmora::host {

enum class QuickAction { PauseAll, ResumeAll, StopAll, UserGuide };

struct QuickActionEntry {
    QuickAction action;
    std::string_view id;       // the option's value and the entry's action group name
    std::string_view caption;  // the launcher's text
    std::string_view icon;     // a name of the freedesktop icon naming set
    int tray_choice;           // the tray menu choice it does in the running client; 0 for none
};

// In the order the launcher lists them.
inline constexpr std::array<QuickActionEntry, 4> kQuickActions{{
    {QuickAction::PauseAll, "pause-all", "Pause All Torrents", "media-playback-pause", 2},
    {QuickAction::ResumeAll, "resume-all", "Resume All Torrents", "media-playback-start", 3},
    {QuickAction::StopAll, "stop-all", "Stop All Torrents", "media-playback-stop", 4},
    {QuickAction::UserGuide, "user-guide", "User Guide", "help-browser", 0},
}};

inline constexpr std::string_view kQuickActionOption = "--action";

// The user guide opens in the browser; it needs no client, running or not.
inline constexpr std::string_view kUserGuideAddress = "https://velmora.org/user-guide";

inline std::optional<QuickAction> quick_action_named(std::string_view id) {
    for (const auto& entry : kQuickActions) {
        if (entry.id == id) {
            return entry.action;
        }
    }
    return std::nullopt;
}

inline const QuickActionEntry& quick_action_entry(QuickAction action) {
    for (const auto& entry : kQuickActions) {
        if (entry.action == action) {
            return entry;
        }
    }
    return kQuickActions.front();  // every enumerator is listed
}

}  // namespace velmora::host
