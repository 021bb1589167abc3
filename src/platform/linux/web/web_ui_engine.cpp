// Start, main-page wait, page calls and stop of the web UI engine.
#include "velmora/platform/linux/web/web_ui_engine.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include "velmora/bridge/gui_marshal.h"
#include "velmora/platform/linux/web/dropped_files.h"
#include "velmora/platform/linux/web/embedded_pages.h"
#include "velmora/platform/linux/web/page_opener.h"
#include "velmora/platform/linux/web/page_registry.h"
#include "velmora/platform/linux/web/request_rules.h"
#include "velmora/platform/linux/web/shell_window.h"
#include "velmora/platform/linux/web/web_server.h"

namespace velmora::platform {
namespace {

// Longer waits than this are waits without a deadline (a timer could not hold them).
constexpr std::chrono::hours kLongestTimedWait{24 * 365};

}  // namespace

WebUiEngine::WebUiEngine(WebUiOptions options) : options_(std::move(options)) {}

WebUiEngine::~WebUiEngine() {
    if (server_) {
        stop();
    }
}

bool WebUiEngine::start(bridge::UiEngineHost& host, bridge::GuiLoop& loop) {
    loop.assert_gui_thread();
    loop_ = &loop;
    auto token = make_page_token();
    if (!token) {
        std::cerr << "velmora: no random source for the page token\n";
        return false;
    }
    ArchiveLookup lookup =
        options_.archive_lookup ? options_.archive_lookup : embedded_page_lookup();
    if (!lookup) {
        std::cerr << "velmora: the page archive is missing or damaged\n";
        return false;
    }
    dropped_files_ = std::make_shared<DroppedFiles>(
        options_.temp_folder.empty() ? default_temp_folder() : options_.temp_folder);
    // weak: the copies go when the engine stops, whatever still holds the registry
    pages_ = std::make_shared<PageRegistry>(
        loop, host,
        [weak = std::weak_ptr<DroppedFiles>(dropped_files_)](const bridge::DropMessage& drop) {
            const auto files = weak.lock();
            return files ? files->resolve(drop) : std::vector<std::string>();
        });
    std::string error;
    server_ = WebServer::start({options_.port, *token, options_.store_folder, std::move(lookup),
                                dropped_files_, options_.language_folder},
                               pages_, error);
    if (!server_) {
        std::cerr << "velmora: " << error << '\n';
        return false;
    }
    url_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + *token + "/app/main.htm";
    if (options_.open_window && !options_.shell_program.empty()) {
        // The window's close goes to the client like the page's own close request. A window
        // whose page is not connected has nobody to ask: it is gone for good.
        shell_ = std::make_unique<ShellWindow>(
            options_.shell_program,
            [loop = &loop, host = &host, pages = std::weak_ptr<PageRegistry>(pages_)] {
                loop->post([host, pages] {
                    const auto registry = pages.lock();
                    if (registry && registry->has_main_page()) {
                        host->on_close_requested();
                    } else {
                        host->on_main_window_closed();
                    }
                });
            },
            [loop = &loop, host = &host] { loop->post([host] { host->on_minimized(); }); });
        shell_->on_placement([loop = &loop, host = &host](const bridge::WindowPlacement& p) {
            loop->post([host, p] { host->on_window_placement(p); });
        });
        // files dropped on the window come with their real paths, no upload needed
        shell_->on_files_dropped([loop = &loop, host = &host](std::vector<std::string> paths) {
            loop->post([host, paths = std::move(paths)] { host->on_files_dropped(paths); });
        });
    }
    if (!options_.url_file.empty() && !write_url_file(options_.url_file, url_, error)) {
        std::cerr << "velmora: " << error << '\n';
        stop();
        return false;
    }
    // the native window first shows when the host has placed it and said how the run starts
    show_page(true);
    return true;
}

void WebUiEngine::show_page(bool held) {
    if (!options_.open_window) {
        print_page_url(url_);
        return;
    }
    if (shell_) {
        if (held ? shell_->show_held(url_) : shell_->show(url_)) {
            return;
        }
        std::cerr << "velmora: " << options_.shell_program.string()
                  << " could not be started; the page opens in the browser\n";
        shell_.reset();
    }
    std::string target = url_;
    std::string error;
    if (!options_.url_file.empty()) {
        // the browser's command line, which every local user can read, gets a file name
        const auto launch_page = options_.url_file.parent_path() / "ui-open.htm";
        if (write_launch_page(launch_page, url_, error)) {
            target = launch_page.string();
        } else {
            std::cerr << "velmora: " << error << '\n';
        }
    }
    if (!open_with_desktop(target)) {
        std::cerr << "velmora: xdg-open could not be started; open the page yourself\n";
        print_page_url(url_);
    }
}

bool WebUiEngine::wait_for_main_page(std::chrono::milliseconds timeout) {
    if (!server_) {
        return false;
    }
    loop_->assert_gui_thread();
    auto expired = std::make_shared<std::atomic<bool>>(false);
    if (timeout < kLongestTimedWait) {
        bridge::GuiLoop* loop = loop_;
        server_->run_after(timeout, [expired, loop] {
            expired->store(true, std::memory_order_release);
            loop->wake();
        });
    }
    loop_->run_until([&] {
        return !server_ || pages_->has_main_page() || expired->load(std::memory_order_acquire);
    });
    return server_ && pages_->has_main_page();
}

bridge::UiValue WebUiEngine::call_page(std::string_view fn, const bridge::UiValue& arg) {
    if (!server_) {
        return bridge::UiValue();
    }
    return pages_->call_main_page(fn, arg);
}

void WebUiEngine::post_page(std::string_view fn, const bridge::UiValue& arg) {
    if (server_) {
        pages_->post_to_main_page(fn, arg);
    }
}

void WebUiEngine::begin_page_burst() {
    if (server_) {
        pages_->begin_burst();
    }
}

void WebUiEngine::end_page_burst() {
    if (server_) {
        pages_->end_burst();
    }
}

void WebUiEngine::call_page_then(std::string_view fn,
                                 const bridge::UiValue& arg,
                                 std::function<void(bridge::UiValue)> answered) {
    if (!server_) {
        answered(bridge::UiValue());
        return;
    }
    pages_->call_main_page_then(fn, arg, std::move(answered));
}

void WebUiEngine::show_main_window() {
    if (server_ && (shell_ || !pages_->has_main_page())) {
        show_page();
    }
}

void WebUiEngine::hide_main_window() {
    if (server_ && shell_) {
        shell_->hide();
    }
}

void WebUiEngine::place_main_window(const bridge::WindowPlacement& placement) {
    if (server_ && shell_) {
        shell_->place(placement);
    }
}

void WebUiEngine::minimize_main_window() {
    if (server_ && shell_) {
        shell_->minimize();
    }
}

void WebUiEngine::toggle_maximized() {
    if (server_ && shell_ && shell_->running()) {
        shell_->toggle_maximized();
    } else if (server_) {
        pages_->send_window_to_main_page("toggle_maximized");
    }
}

bool WebUiEngine::open_window(std::string_view url) {
    constexpr std::string_view kArchive = "this://app/";
    if (!server_ || url.substr(0, kArchive.size()) != kArchive) {
        return false;  // only the client's own pages open in its windows
    }
    return pages_->send_window_to_main_page("open",
                                            "/app/" + std::string(url.substr(kArchive.size())));
}

std::optional<std::vector<std::filesystem::path>> WebUiEngine::choose_torrent_files() {
    if (!server_ || !shell_) {
        return std::nullopt;
    }
    loop_->assert_gui_thread();
    struct Choice {
        std::mutex mutex;
        bool done = false;
        std::vector<std::string> paths;
    };
    auto choice = std::make_shared<Choice>();
    bridge::GuiLoop* loop = loop_;
    const bool asked = shell_->choose_torrent_files([choice, loop](std::vector<std::string> paths) {
        {
            const std::lock_guard lock(choice->mutex);
            choice->paths = std::move(paths);
            choice->done = true;
        }
        loop->wake();
    });
    if (!asked) {
        return std::nullopt;
    }
    // No time limit: the user may take a while, and the wait ends with the shell at the latest.
    // The loop runs meanwhile, as it does under a modal dialog.
    loop_->run_until([&choice] {
        const std::lock_guard lock(choice->mutex);
        return choice->done;
    });
    const std::lock_guard lock(choice->mutex);
    return std::vector<std::filesystem::path>(choice->paths.begin(), choice->paths.end());
}

void WebUiEngine::stop() {
    if (!server_) {
        return;
    }
    loop_->assert_gui_thread();
    shell_.reset();  // the window goes first: its page would only see the server vanish
    pages_->stop();
    server_->stop();
    server_.reset();
    dropped_files_.reset();  // the last owner: the uploaded copies are removed
}

std::uint16_t WebUiEngine::port() const {
    return server_ ? server_->port() : 0;
}

}  // namespace velmora::platform
