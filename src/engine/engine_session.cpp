// Start-up of the engine session, in its fixed order.
#include "velmora/engine/engine_session.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session_stats.hpp>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velmora/bridge/event_names.h"
#include "velmora/bridge/ui_event_sink.h"
#include "velmora/engine/client_functions.h"
#include "velmora/engine/disk_back_end.h"

namespace velmora::engine {
namespace {

// Log files tell what the user downloads and from whom: they are created for the user alone
// (an existing one is made so too) before the logging library opens them to append.
void make_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

// The engine library of this platform is built without its own assertion log, so the client's
// own assertion reports go to the file the engine's would have used.
void redirect_assertions(const std::filesystem::path& file) {
    static std::mutex write_lock;
    set_assertion_reporter([file](std::string_view expression, std::string_view function,
                                  std::string_view source, int line) {
        const std::lock_guard lock(write_lock);
        make_private_file(file);
        std::ofstream out(file, std::ios::app);
        out << source << ':' << line << ": " << function << ": assertion failed: " << expression
            << '\n';
    });
}

// VELMORA_DISK_IO=posix picks the engine's posix disk back end instead of its memory-mapped one.
lt::disk_io_constructor_type disk_io_from_environment() {
    const char* value = std::getenv("VELMORA_DISK_IO");
    return disk_io_named(value != nullptr ? value : "");
}

// VELMORA_ALERT_QUEUE=<n> starts the alert queue at n instead: a small queue shows in a test
// what a burst would lose where nothing makes room for it.
AlertSetup alerts_from_environment(AlertSetup setup) {
    const char* value = std::getenv("VELMORA_ALERT_QUEUE");
    if (value != nullptr) {
        const long size = std::strtol(value, nullptr, 10);
        if (size > 0 && size <= std::numeric_limits<std::int32_t>::max()) {
            setup.queue_size = static_cast<std::int32_t>(size);
        }
    }
    return setup;
}

}  // namespace

EngineSession::EngineSession(config::ClientSettings& settings,
                             std::filesystem::path log_folder,
                             bridge::UiEventSink& events,
                             bool loopback_only)
    : settings_(settings),
      log_folder_(std::move(log_folder)),
      events_(events),
      loopback_only_(loopback_only) {}

EngineSession::~EngineSession() {
    tear_down();
    session_.reset();
}

void EngineSession::prepare_logs() {
    const std::filesystem::path assert_log = log_folder_ / kAssertLogFileName;
    redirect_assertions(assert_log);
    if (settings_.delete_logs) {
        std::error_code ignored;
        for (const LogCategory category : kLogCategories) {
            std::filesystem::remove(log_folder_ / log_file_name(category), ignored);
        }
        std::filesystem::remove(assert_log, ignored);
    }
    for (const LogCategory category : kLogCategories) {
        if (!log_enabled(settings_, category)) {
            continue;
        }
        const std::filesystem::path file = log_folder_ / log_file_name(category);
        make_private_file(file);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
        auto logger = std::make_shared<spdlog::logger>(log_category_name(category), sink);
        logger->set_level(spdlog::level::info);
        loggers_[static_cast<std::size_t>(category)] = std::move(logger);
    }
}

void EngineSession::start() {
    if (session_) {
        return;
    }
    prepare_logs();
    const AlertSetup alerts = alerts_from_environment(alert_setup(settings_));
    const std::int32_t random_port = draw_random_port(std::time(nullptr));
    PackInputs inputs{alerts,
                      loopback_only_ ? loopback_interfaces_for(settings_, random_port)
                                     : interfaces_for(settings_, random_port),
                      loopback_only_};
    // The three extensions are added once each below; the engine's default list holds the same
    // three, and a second copy of each would answer every peer twice.
    lt::session_params params(settings_pack_for(settings_, inputs), {});
    params.disk_io_constructor = disk_io_from_environment();
    session_ = std::make_unique<lt::session>(std::move(params));
    if (loopback_only_) {
        apply_loopback_filter();
    }
    session_->add_extension(&lt::create_ut_pex_plugin);
    session_->add_extension(&lt::create_ut_metadata_plugin);
    session_->add_extension(&lt::create_smart_ban_plugin);
    session_->add_extension(alert_prefetch_);
    if (settings_.use_dht && !loopback_only_) {
        session_->apply_settings(dht_tuning_for(settings_));
    }
    positions_ = find_metric_positions(lt::session_stats_metrics());
    if (settings_.session_paused) {
        session_->pause();
    }
    config::write_shared(settings_.port, session_->listen_port());
    config::write_shared(settings_.ssl_port, session_->ssl_listen_port());
    publish_ports();
}

void EngineSession::apply_loopback_filter() {
    lt::ip_filter filter;
    filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                    lt::ip_filter::blocked);
    filter.add_rule(lt::make_address("127.0.0.0"), lt::make_address("127.255.255.255"), 0);
    filter.add_rule(lt::make_address("::"),
                    lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                    lt::ip_filter::blocked);
    filter.add_rule(lt::make_address("::1"), lt::make_address("::1"), 0);
    session_->set_ip_filter(filter);
}

void EngineSession::publish_ports() {
    events_.ui_call(bridge::event::kSetPortVariable,
                    bridge::UiArray{bridge::UiValue(config::read_shared(settings_.port)),
                                    bridge::UiValue(config::read_shared(settings_.ssl_port))});
}

void EngineSession::tear_down() {
    if (!session_ || torn_down_.exchange(true)) {
        return;
    }
    // the proxy's end waits for the engine's threads
    const lt::session_proxy ended = session_->abort();
}

void EngineSession::set_alert_notify(std::function<void()> notify) {
    const std::lock_guard lock(notify_lock_);
    // cleared also once the session is gone: a worker's add may still come, and must not reach
    // a notify whose owner is going
    alert_notify_ = started() ? notify : nullptr;
    if (started()) {
        session_->set_alert_notify(std::move(notify));
    }
}

void EngineSession::add_torrent(lt::add_torrent_params params) {
    if (!add_room_.add(*session_, std::move(params))) {
        return;
    }
    // The engine notifies only when alerts start waiting in an empty queue, and the answers
    // to the tick's own requests wait there until the next tick: the first add of a burst
    // would be heard of up to a second late. Told now, the pump empties the queue, so that
    // the add's answer finds it empty.
    const std::lock_guard lock(notify_lock_);
    if (alert_notify_) {
        alert_notify_();
    }
}

spdlog::logger* EngineSession::category_logger(LogCategory category) const {
    return loggers_[static_cast<std::size_t>(category)].get();
}

void EngineSession::write_log(LogCategory category, std::string_view text) const {
    if (spdlog::logger* logger = category_logger(category)) {
        logger->info("{}", text);
    }
}

}  // namespace velmora::engine
