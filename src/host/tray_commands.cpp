// The tray commands: the stored setting, the icon, its balloons and its menu's choices.
#include "velmora/host/tray_commands.h"

#include "velmora/bridge/event_names.h"
#include "velmora/bridge/ui_engine.h"
#include "velmora/bridge/ui_event_sink.h"
#include "velmora/config/client_settings.h"
#include "velmora/engine/engine_session.h"
#include "velmora/host/app_state.h"
#include "velmora/host/desktop.h"
#include "velmora/host/torrent_commands.h"
#include "velmora/host/tray.h"
#include "velmora/lifecycle/torrent_lifecycle.h"
#include "velmora/lifecycle/torrent_operations.h"

namespace velmora::host {
namespace {

using bridge::UsualResult;

// The user's pause, as the toolbar's pause button sets it.
void set_user_pause(CommandContext& ctx, bool paused) {
    // running_engine can return null. With no running engine, only the page's paused state and the
    // stored setting change.
    if (TorrentServices* services = running_engine(ctx)) {
        if (paused) {
            services->session.session().pause();
        } else {
            services->session.session().resume();
        }
    }
    // The page hears the new state and the setting is stored whether or not the session was
    // reached.
    ctx.events.ui_post(bridge::event::kSetPausedState, UiValue(paused));
    ctx.settings.session_paused = paused;
}

}  // namespace

void run_tray_choice(CommandContext& ctx, int choice) {
    // Choices 2 and 3 share one branch: choice == 2 pauses, and 3 resumes. Any number outside 1..6
    // falls to default and does nothing.
    switch (choice) {
        case 1:
            if (ctx.ui != nullptr) {
                ctx.ui->show_main_window();
            }
            // The window is recorded as shown even when ctx.ui is null and nothing was actually
            // shown.
            ctx.state.window_shown = true;
            break;
        case 2:
        case 3:
            set_user_pause(ctx, choice == 2);
            break;
        case 4:
            if (TorrentServices* services = running_engine(ctx)) {
                services->lifecycle.operations().stop_all();
            }
            break;
        case 5:
            // The user may pick several files, or none. Without ctx.torrents the files are still
            // asked for, but none of them is added.
            for (const auto& file : ctx.desktop.choose_torrent_files()) {
                if (ctx.torrents != nullptr) {
                    ctx.torrents->lifecycle.add_torrent_file(file, {}, false);
                }
            }
            break;
        case 6:
            // the page's exit question is asked even when closing only hides to the tray
            ctx.state.force_exit = 1;
            // post_close may be empty; then only the flag is set, and the close happens whenever
            // something else closes the window.
            if (ctx.post_close) {
                ctx.post_close();
            }
            break;
        default:
            break;
    }
}

std::vector<bridge::CommandEntry> tray_commands(CommandContext& ctx) {
    return {
        {"set_tray_icon", 1, UsualResult::False,
         [&ctx](const CommandArgs& a) {
             // The setting is stored even without a tray, and the handler returns the stored
             // value.
             ctx.settings.show_tray = a.bool_at(0);
             if (ctx.tray != nullptr) {
                 ctx.tray->set_visible(ctx.settings.show_tray);
             }
             return UiValue(ctx.settings.show_tray);
         }},
        {"show_tray_icon_balloon", 2, UsualResult::True,
         [&ctx](const CommandArgs& a) {
             // A balloon needs the setting on, a tray and a visible icon. Argument 1 is passed as
             // the title and argument 0 as the text. The call answers true whether or not a
             // balloon was shown.
             if (ctx.settings.show_tray && ctx.tray != nullptr && ctx.tray->visible()) {
                 ctx.tray->show_balloon(a.text_at(1), a.text_at(0));
             }
             return UiValue(true);
         }},
        {"tray_menu_result", 1, UsualResult::Int,
         [&ctx](const CommandArgs& a) {
             run_tray_choice(ctx, a.int_at(0));
             // The result is 0 for every choice, known or not.
             return UiValue(std::int32_t{0});
         }},
    };
}

}  // namespace velmora::host
