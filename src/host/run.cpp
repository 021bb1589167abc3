// Process-level start: the single-instance rule, then the client on the chosen UI engine.
#include "velmora/host/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmora/bridge/gui_marshal.h"
#include "velmora/config/client_settings.h"
#include "velmora/host/client.h"
#include "velmora/host/command_line.h"
#include "velmora/host/quick_actions.h"
#include "velmora/logging/crash_report.h"
#include "velmora/platform/linux/console_ui_engine.h"
#include "velmora/platform/linux/logind_keep_awake.h"
#include "velmora/platform/linux/logind_power.h"
#include "velmora/platform/linux/single_instance.h"
#include "velmora/platform/linux/termination_signals.h"
#include "velmora/platform/linux/tray/status_notifier_tray.h"
#include "velmora/platform/linux/web/shell_window.h"
#include "velmora/platform/linux/web/web_ui_engine.h"
#include "velmora/platform/linux/xdg_desktop.h"
#include "velmora/platform/linux/xdg_shell.h"

namespace velmora::host {
namespace {

// The executable's path through the /proc/self/exe link, or an empty path when the link cannot be
// read.
std::filesystem::path running_program() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

// The console engine works on the standard streams. Every other choice gets a web engine whose url
// file, store, language and temp folders all come from the app paths.
std::unique_ptr<bridge::UiEngine> make_ui_engine(const CommandLine& line, const AppPaths& paths) {
    if (line.ui == UiKind::Console) {
        return std::make_unique<platform::ConsoleUiEngine>(stdin, stdout);
    }
    platform::WebUiOptions options;
    options.port = line.ui_port;
    options.open_window = line.open_window;
    // A desktop session gets the native window; without one (or without the shell installed)
    // the desktop's browser opens the page as before.
    if (line.open_window && platform::has_display()) {
        options.shell_program = platform::ShellWindow::find_beside(running_program());
    }
    options.url_file = paths.appdata_folder / "ui-url";
    options.store_folder = paths.appdata_folder;
    options.language_folder = paths.language_folder;
    options.temp_folder = paths.temp_folder;
    return std::make_unique<platform::WebUiEngine>(std::move(options));
}

// The program that carries out the power actions; a test run names a harmless one.
std::filesystem::path power_program() {
    // An unset variable and an empty one both fall back to systemctl.
    const char* chosen = std::getenv("VELMORA_POWER_PROGRAM");
    return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                                : std::filesystem::path("/usr/bin/systemctl");
}

// The launcher's help link is a page of the web: the desktop's opener shows it, with no
// client involved.
bool open_user_guide() {
    if (platform::spawn_detached("xdg-open", std::string(kUserGuideAddress))) {
        return true;
    }
    // Failure is only reported on stderr; the caller decides whether it ends the run.
    std::cerr << "velmora: could not open the user guide: " << kUserGuideAddress << '\n';
    return false;
}

}  // namespace

int run_velmora(int argc, const char* const* argv) {
    logging::install_crash_reporting();
    platform::block_termination_signals();
    const CommandLine line = parse_command_line(argc, argv);
    // A malformed command line ends with status 2 before any folder or lock is touched; help and
    // version end with 0.
    if (line.error) {
        std::cerr << "velmora: " << *line.error << '\n';
        return 2;
    }
    if (line.help) {
        std::cout << usage_text();
        return 0;
    }
    if (line.version) {
        std::cout << "velmora " << config::kAppVersion << '\n';
        return 0;
    }
    std::vector<QuickAction> actions;
    std::vector<std::string> action_ids;
    bool user_guide = false;
    // The user guide is split from the other actions: it is handled in this process, while the
    // others go to this client or, as ids, to an already running one.
    for (const QuickAction action : line.actions) {
        if (action == QuickAction::UserGuide) {
            user_guide = true;
        } else {
            actions.push_back(action);
            action_ids.emplace_back(quick_action_entry(action).id);
        }
    }
    if (user_guide) {
        const bool opened = open_user_guide();
        // When the guide was the only request, the process ends here with 0 or 1, depending on
        // whether the opener started. Otherwise it carries on even if opening failed.
        if (actions.empty() && line.args.empty()) {
            return opened ? 0 : 1;
        }
    }
    AppPaths paths = make_app_paths(PathEnvironment::from_process(line.home));
    paths.shared_data_folders = shared_data_folders(std::getenv("XDG_DATA_DIRS"));
    // The lock lives in the app data folder, so that folder comes first.
    create_private_folder(paths.appdata_folder);
    // The process that gets the lock becomes the client; a later launch hands its arguments and
    // action ids to the holder and exits with 0.
    auto lock = platform::InstanceLock::acquire(paths.appdata_folder);
    if (!lock) {
        platform::forward_to_running_instance(paths.appdata_folder, line.args, action_ids,
                                              std::cerr);
        return 0;
    }

    bridge::GuiLoop loop;
    platform::XdgDesktop desktop;
    platform::LogindKeepAwake keep_awake;
    platform::XdgShell shell(platform::shell_folders_from_environment(), running_program());
    platform::LogindPower power(power_program());
    auto ui = make_ui_engine(line, paths);
    // Only the web engine offers a file chooser, so the desktop gets a window dialog only in that
    // case.
    if (auto* web = dynamic_cast<platform::WebUiEngine*>(ui.get())) {
        desktop.use_window_dialog([web] { return web->choose_torrent_files(); });
    }
    // The page's own menu opens only from a window that may open windows unasked: the native
    // one. KDE's host then asks for it; elsewhere the host shows the icon's exported menu.
    const bool page_menu = line.ui == UiKind::Web && line.open_window && platform::has_display() &&
                           !platform::ShellWindow::find_beside(running_program()).empty() &&
                           platform::desktop_asks_for_context_menu();
    platform::StatusNotifierTray tray({.advertise_menu = !page_menu});
    platform::InstanceListener listener;
    Client* client_ptr = nullptr;
    InstanceHooks hooks;
    const auto folder = paths.appdata_folder;
    // Each callback hops to the gui thread through run_on_gui and reaches the client through
    // client_ptr, which is assigned only once the Client below is constructed.
    hooks.start_listening = [&] {
        listener.start(folder,
                       {[&](const std::string& text) {
                            loop.run_on_gui([&] { client_ptr->route_argument(text); });
                        },
                        [&] {
                            loop.run_on_gui([&] {
                                ui->show_main_window();
                                client_ptr->state().window_shown = true;
                            });
                        },
                        [&](const std::string& id) {
                            // An id that names no quick action is dropped without any reply.
                            if (const auto action = quick_action_named(id)) {
                                loop.run_on_gui([&] { client_ptr->run_quick_action(*action); });
                            }
                        }});
    };
    // Stops the listener before giving up the lock, so the listener is gone by the time another
    // launch can take the lock.
    hooks.release = [&] {
        listener.stop();
        lock->release();
    };
    Client client(loop, *ui, desktop, keep_awake, std::move(paths), std::move(hooks),
                  {&shell, &power, &tray});
    client_ptr = &client;
    // Termination signals, blocked at the top of run_velmora, are routed to the client only once
    // it exists.
    platform::watch_termination_signals([&client](int) { client.on_termination_signal(); });
    // The process exit status is whatever Client::run returns.
    return client.run(line.args, std::move(actions));
}

}  // namespace velmora::host
