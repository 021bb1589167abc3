// The main window as a process of its own: velmora-shell, started and spoken to over a socket.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/bridge/window_placement.h"
#include "velmora/platform/linux/web/shell_files.h"

namespace velmora::platform {

// Starts velmora-shell with one end of a socket pair and hands it the page address over it
// (see src/shell/velmora_shell.cpp for the lines). The shell is a child that may end at any
// time: the client goes on, and the next show starts a new one. GTK and WebKit stay in that
// process; the client only ever sees a socket.
class ShellWindow {
public:
    // `closed` runs on a thread of this class each time the user closes the window; the
    // client then decides whether to end. `minimized` runs there when the user minimises it.
    ShellWindow(std::filesystem::path program,
                std::function<void()> closed,
                std::function<void()> minimized = {});
    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    // Thread: one (the gui thread). Brings the window to the front when a shell runs, else
    // starts one showing `url`. False when no shell could be started.
    bool show(const std::string& url);
    // Thread: one. Starts a shell whose window waits for show, minimize or hide before it
    // first shows (the placement goes first); as show when a shell runs.
    bool show_held(const std::string& url);
    // Thread: one. The placement for the window, also for one started later.
    void place(const bridge::WindowPlacement& placement);
    void minimize();
    void toggle_maximized();
    // Thread: before the first show. Runs on a thread of this class with each placement the
    // window reports.
    void on_placement(std::function<void(const bridge::WindowPlacement&)> placed);
    // Thread: one. Hides the window of a running shell (to the tray); show brings it back.
    void hide();
    // Thread: one, before the first show. `dropped` runs on a thread of this class with the
    // paths of files dropped on the window.
    void on_files_dropped(std::function<void(std::vector<std::string>)> dropped);
    // Thread: one. Shows the shell's torrent file dialog over the window; `answered` runs once
    // on a thread of this class with the chosen paths (none when cancelled or when the shell
    // ends first). False, and no answer, when no shell runs.
    bool choose_torrent_files(std::function<void(std::vector<std::string>)> answered);
    // Thread: one. True while the last shell started has not ended.
    bool running() const;
    // Thread: one. Tells the shell to go (its socket closes) and waits for its end, killing it
    // when it does not go within a few seconds.
    void stop();

    // The shell's program beside the client's executable; empty when there is none.
    static std::filesystem::path find_beside(const std::filesystem::path& client_program);

private:
    struct Run;
    bool start(const std::string& url, bool held = false);
    void send(const std::string& line);

    std::filesystem::path program_;
    std::function<void()> closed_;
    std::function<void()> minimized_;
    std::shared_ptr<ShellFiles> files_ = std::make_shared<ShellFiles>();
    std::shared_ptr<Run> run_;
    std::function<void(const bridge::WindowPlacement&)> placed_;
    // the last placement known, written by the watcher threads too
    std::shared_ptr<std::mutex> placement_lock_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<bridge::WindowPlacement>> placement_ =
        std::make_shared<std::optional<bridge::WindowPlacement>>();
};

// True when the session has a display a window can go to (X11 or Wayland).
bool has_display();

}  // namespace velmora::platform
