// The alert dispatch table: each engine alert becomes a page event or lifecycle work.
#include "velmora/engine/alert_pump.h"

#include <exception>
#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <malloc.h>

#include "velmora/bridge/event_names.h"
#include "velmora/bridge/ui_event_sink.h"
#include "velmora/engine/error_translation.h"
#include "velmora/engine/info_hash_hex.h"

namespace velmora::engine {
namespace {

namespace ev = bridge::event;
using bridge::UiArray;
using bridge::UiMap;
using bridge::UiValue;

// Leads every payload report_failure sends, ahead of the exception's text and the false flag.
constexpr std::int32_t kCycleError = 74;
// Offset added to a performance warning's code to form the text id that is sent: warning code 3
// goes out as 204, code 5 as 206.
constexpr std::int32_t kPerformanceTextBase = 201;
// The adds started together at most: a restore's first batch holds tens of thousands, and the
// page is to see the first of them while the pump starts the rest.
constexpr std::size_t kAddsStartedTogether = 1024;

// Which of the nine event toggles gates each kind of engine error.
enum Toggle : std::size_t {
    // Each value is an index into settings_.event_toggles, so the order matters: kFileErrors reads
    // slot 0 and kI2pErrors slot 8. Moving an entry changes which toggle gates which kind of
    // error.
    kFileErrors,
    kLsdErrors,
    kPeerErrors,
    // Read directly in the performance case, which checks schedule_paused and not the port change
    // flag.
    kPerformanceWarnings,
    kPortMappingErrors,
    kUdpErrors,
    kDhtErrors,
    // One toggle gates tracker errors, tracker warnings and url seed errors alike.
    kTrackerErrors,
    kI2pErrors,
};

// Narrows to the 32-bit integer the page values carry. Callers pass file indices, failure counts,
// enum states and text ids.
UiValue int_value(long long v) {
    return UiValue(static_cast<std::int32_t>(v));
}

// The torrent's key from its handle; empty when the torrent is already gone.
std::string hash_of(const lt::torrent_handle& handle) {
    // The validity check comes first, so a torrent that is gone costs no exception. info_hashes
    // can still throw if the torrent leaves between the check and the call, and that case also
    // yields the empty key.
    if (!handle.is_valid()) {
        return {};
    }
    try {
        return torrent_key(handle.info_hashes());
    } catch (const std::exception&) {
        return {};
    }
}

// Most torrent alerts get their key through this, so the key is empty once the handle is gone.
// Removal and deletion alerts use the hashes carried in the alert instead.
std::string hash_of(const lt::torrent_alert& alert) {
    return hash_of(alert.handle);
}

// [message, kind, text id] appended to a payload.
void append_error(UiArray& payload, const lt::error_code& error) {
    // Only kind and text id are appended. Each caller decides where the message goes, so payload
    // layouts differ from event to event.
    const ErrorReport report = translate_error(error);
    payload.emplace_back(report.kind);
    payload.emplace_back(report.text_id);
}

std::string message_of(const lt::error_code& error) {
    return translate_error(error).message;
}

}  // namespace

// Gives the label sent with listen events. Kinds not listed come out as a question mark.
const char* socket_type_text(lt::socket_type_t type) {
    switch (type) {
        case lt::socket_type_t::tcp:
            return "tcp";
        case lt::socket_type_t::tcp_ssl:
            return "tcp ssl";
        case lt::socket_type_t::utp:
            return "udp";
        case lt::socket_type_t::i2p:
            return "i2p";
        case lt::socket_type_t::socks5:
            return "socks5";
        case lt::socket_type_t::utp_ssl:
            return "utp ssl";
        default:
            return "?";
    }
}

// Keeps references only, so every object passed in must outlive the pump. The country lookup is
// the one thing moved in, and it may be empty.
AlertPump::AlertPump(EngineSession& engine,
                     config::ClientSettings& settings,
                     const std::atomic<bool>& running,
                     EngineFlags& flags,
                     StatusReporter& status,
                     AlertHandoff& lifecycle,
                     bridge::UiEventSink& events,
                     CountryLookup country)
    : engine_(engine),
      settings_(settings),
      running_(running),
      flags_(flags),
      status_(status),
      lifecycle_(lifecycle),
      events_(events),
      country_(std::move(country)) {}

// The single gate for both tick and drain. A pass runs only while running, not held, with the
// engine started, and with no other pass under way. Setting ticking_ under tick_lock_ is what lets
// hold() wait for the pass, and every true return must be matched by end_pass().
bool AlertPump::begin_pass() {
    const std::lock_guard lock(tick_lock_);
    if (!running_ || ticking_ || held_ || !engine_.started()) {
        return false;
    }
    ticking_ = true;
    return true;
}

// Finishes answered lifecycle work first, then pops everything queued and walks it in segments.
// All adds in a segment are started as one batch before any alert in that segment is handled;
// after that, alerts are handled in their queued order. Lifecycle failures are reported to the
// page and never stop the pass.
void AlertPump::pop_and_dispatch(lt::session& session) {
    // Shared by every step, so an exception from any one of them becomes a page report and the
    // walk goes on.
    const auto failed = [this](const std::exception& e) { report_failure(e.what()); };
    try {
        lifecycle_.finish_answered(failed);
    } catch (const std::exception& e) {
        failed(e);
    }
    std::vector<lt::alert*> alerts;
    // The library keeps popped alerts alive only until its next pop_alerts, so none of these
    // pointers may be kept beyond this pass.
    session.pop_alerts(&alerts);
    std::vector<const lt::add_torrent_alert*> adds;
    // Example: 2500 queued adds with no removals split into segments of 1024, 1024 and 452 adds.
    // Each segment is started together before its alerts are announced.
    for (auto segment = alerts.begin(); segment != alerts.end() && running_;) {
        // A segment ends with a removal: a torrent added again after it is started only once
        // the lifecycle has heard that it left. It ends too once it holds enough adds.
        adds.clear();
        auto end = segment;
        // A segment closes as soon as its 1024th add is seen, so the alert after that add opens
        // the next segment.
        while (end != alerts.end() && adds.size() < kAddsStartedTogether) {
            // end is advanced before the checks, so a removal that stops the scan still belongs to
            // this segment. It is handled after this segment's adds are started and before any add
            // that follows it.
            const lt::alert* alert = *end++;
            if (const auto* add = lt::alert_cast<lt::add_torrent_alert>(alert)) {
                adds.push_back(add);
            } else if (alert->type() == lt::torrent_removed_alert::alert_type) {
                break;
            }
        }
        // A segment with no adds, such as one holding only a removal, skips the batch start.
        if (!adds.empty()) {
            try {
                lifecycle_.start_adds(adds, failed);
            } catch (const std::exception& e) {
                failed(e);
            }
        }
        // once not running, the rest of the batch is dropped
        for (; segment != end && running_; ++segment) {
            // Adds go to the lifecycle rather than to handle(), which has no case for them.
            if (const auto* add = lt::alert_cast<lt::add_torrent_alert>(*segment)) {
                // Counted before the announcement, so an add whose announcement fails still weighs
                // on the memory release policy.
                ++adds_announced_;
                try {
                    lifecycle_.announce_add(*add, failed);
                } catch (const std::exception& e) {
                    failed(e);
                }
            } else {
                dispatch(*segment);
            }
        }
        // Also correct when running_ went false partway through, since the outer loop then stops.
        segment = end;
    }
}

// The callback is taken out and cleared under the lock but run after the lock is released. It may
// therefore call back into the pump, for instance idle() or release(), without locking tick_lock_
// twice. notify_all wakes any hold() waiting for this pass.
void AlertPump::end_pass() {
    std::function<void()> ended;
    {
        const std::lock_guard lock(tick_lock_);
        ticking_ = false;
        ended = std::move(on_tick_end_);
        on_tick_end_ = nullptr;
    }
    tick_done_.notify_all();
    if (ended) {
        ended();
    }
}

// A full pass. It asks the engine for fresh statuses and session counters, which come back as
// alerts for dispatch, then handles what is queued, then considers handing memory back. Does
// nothing when begin_pass refuses.
void AlertPump::tick() {
    if (!begin_pass()) {
        return;
    }
    lt::session& session = engine_.session();
    // When only changed torrents are wanted, the engine reports them as a state update alert,
    // handled through the prefetch. Otherwise the status reporter reads all torrents itself, and
    // only when has_statuses() says there are any.
    if (settings_.update_only_changed_torrents) {
        session.post_torrent_updates(lt::status_flags_t::all());
    } else if (status_.has_statuses()) {
        status_.refresh_all(session);
    }
    session.post_session_stats();
    pop_and_dispatch(session);
    end_pass();
    release_memory_after_busy_ticks();
}

// A tick of 10,000 torrents builds, encodes and frees some 40 MB of payloads and messages on the
// threads that raise, deliver and write them, and a restore more. The allocator keeps those
// pages: without this the process stayed about a kilobyte per torrent above what its torrents
// hold. Handing them back takes a few milliseconds at 10,000 torrents; the policy says when.
void AlertPump::release_memory_after_busy_ticks() {
    // adds_announced_ only grows here. Whether to trim is the policy's decision alone, made from
    // the sum of updates raised and adds announced.
    if (!heap_release_.after_tick(status_.updates_raised() + adds_announced_)) {
        return;
    }
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// Handles only what is already queued, under the same gate as tick. It asks for no statuses or
// counters and skips the memory step.
void AlertPump::drain() {
    if (!begin_pass()) {
        return;
    }
    pop_and_dispatch(engine_.session());
    end_pass();
}

// Non-blocking form of hold(): no new pass may begin. The callback replaces any stored one not yet
// run, and the thread that ends the pass under way runs it.
void AlertPump::request_hold(std::function<void()> ended) {
    const std::lock_guard lock(tick_lock_);
    held_ = true;
    on_tick_end_ = std::move(ended);
}

// A snapshot only; a pass may begin right after this returns unless the pump is held.
bool AlertPump::idle() const {
    const std::lock_guard lock(tick_lock_);
    return !ticking_;
}

// Blocks until the pass under way ends, and returns at once if none is running. held_ is set
// first, so begin_pass refuses every later pass until release(). It must not be called from inside
// a pass, whose ticking_ would never clear.
void AlertPump::hold() {
    std::unique_lock lock(tick_lock_);
    held_ = true;
    tick_done_.wait(lock, [this] { return !ticking_; });
}

// Only lets later passes begin. It neither starts a pass nor runs a callback stored by
// request_hold.
void AlertPump::release() {
    const std::lock_guard lock(tick_lock_);
    held_ = false;
}

// Every pass failure goes out as the same event: the fixed code, the exception text, then false.
void AlertPump::report_failure(const char* what) {
    events_.ui_call(ev::kPostNoFormatError,
                    UiArray{UiValue(kCycleError), UiValue(what), UiValue(false)});
}

// An exception from one alert's handling is reported and contained, so the rest of the segment is
// still handled.
void AlertPump::dispatch(lt::alert* alert) {
    try {
        handle(alert);
    } catch (const std::exception& e) {
        report_failure(e.what());
    }
}

// Hides network errors while a port change is under way. on_listen_succeeded clears the flag, so
// errors raised during rebinding are not shown, but those after a new port is up are.
bool AlertPump::network_errors_shown(std::size_t toggle) const {
    return config::read_shared(settings_.event_toggles[toggle]) && !flags_.port_change_in_progress;
}

void AlertPump::on_listen_succeeded(const lt::listen_succeeded_alert& a) {
    // the settings record is where the live ports are kept
    auto& settings = settings_;
    // Secure sockets report into ssl_port and all others into port, so a TCP and a uTP listener
    // both write the same field.
    if (a.socket_type == lt::socket_type_t::tcp_ssl ||
        a.socket_type == lt::socket_type_t::utp_ssl) {
        config::write_shared(settings.ssl_port, a.port);
    } else {
        config::write_shared(settings.port, a.port);
    }
    // Published after the port is written and before the flag is cleared, so network errors show
    // again only once the new ports are out.
    engine_.publish_ports();
    flags_.port_change_in_progress = false;
    events_.ui_call(ev::kListenSucceededAlert,
                    UiArray{UiValue(a.address.to_string()), UiValue(std::int32_t{a.port}),
                            UiValue(socket_type_text(a.socket_type))});
}

// Turns one alert into a page event, a lifecycle call, a log write or nothing. Adds never arrive
// here, because the segment walk announces them.
void AlertPump::handle(lt::alert* alert) {
    switch (alert->type()) {
        case lt::state_update_alert::alert_type: {
            const auto& a = static_cast<const lt::state_update_alert&>(*alert);
            // Each status takes its prefetched tracker list, which also removes that list from the
            // prefetch. When nothing was kept, the null pointer leaves the status reporter to read
            // the handle itself.
            for (const auto& status : a.status) {
                const std::optional<std::vector<lt::announce_entry>> trackers =
                    engine_.alert_prefetch().take_updated(status.handle);
                status_.update_torrent(status, trackers ? &*trackers : nullptr);
            }
            break;
        }
        case lt::torrent_need_cert_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_need_cert_alert&>(*alert);
            events_.ui_call(ev::kTorrentNeedCertAlert, UiValue(hash_of(a)));
            break;
        }
        case lt::torrent_paused_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_paused_alert&>(*alert);
            events_.ui_call(ev::kTorrentPausedAlert, UiValue(hash_of(a)));
            break;
        }
        case lt::torrent_resumed_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_resumed_alert&>(*alert);
            // Only the state is wanted, so no extra fields are requested. An invalid handle throws
            // here, and dispatch turns that into a failure report.
            const auto state = a.handle.status(lt::status_flags_t{}).state;
            events_.ui_call(ev::kTorrentResumedAlert,
                            UiArray{UiValue(hash_of(a)), int_value(static_cast<int>(state))});
            break;
        }
        case lt::metadata_received_alert::alert_type: {
            const auto& a = static_cast<const lt::metadata_received_alert&>(*alert);
            // A torrent that is already gone is not passed on to the lifecycle.
            if (a.handle.is_valid()) {
                lifecycle_.on_metadata_received(a);
            }
            break;
        }
        case lt::metadata_failed_alert::alert_type: {
            const auto& a = static_cast<const lt::metadata_failed_alert&>(*alert);
            UiArray payload{UiValue(message_of(a.error)), UiValue(hash_of(a))};
            append_error(payload, a.error);
            events_.ui_call(ev::kMetadataFailedAlert, std::move(payload));
            break;
        }
        case lt::dht_bootstrap_alert::alert_type: {
            // With DHT enabled, each valid torrent is made to announce to the DHT once the
            // bootstrap is reported.
            if (settings_.use_dht) {
                for (const auto& handle : engine_.session().get_torrents()) {
                    if (handle.is_valid()) {
                        handle.force_dht_announce();
                    }
                }
            }
            break;
        }
        case lt::torrent_deleted_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_deleted_alert&>(*alert);
            // Uses the hashes carried in the alert, since the handle may be gone by now and
            // hash_of would then give an empty key.
            events_.ui_call(ev::kTorrentDeletedAlert, UiValue(torrent_key(a.info_hashes)));
            break;
        }
        case lt::torrent_delete_failed_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_delete_failed_alert&>(*alert);
            // The only error payload sent as a keyed map, with message, kind and text id under
            // their own names.
            const ErrorReport report = translate_error(a.error);
            events_.ui_call(ev::kTorrentDeleteFailedAlert,
                            UiMap{{"hash", UiValue(torrent_key(a.info_hashes))},
                                  {"msg", UiValue(report.message)},
                                  {"category", UiValue(report.kind)},
                                  {"translation", UiValue(report.text_id)}});
            break;
        }
        case lt::external_ip_alert::alert_type: {
            const auto& a = static_cast<const lt::external_ip_alert&>(*alert);
            const lt::address& address = a.external_address;
            // With no lookup supplied, the country code goes out as XX.
            events_.ui_call(
                ev::kIpChanged,
                UiMap{{"ip", UiValue(address.to_string())},
                      {"ip_type", UiValue(std::int32_t{address.is_v6() ? 1 : 0})},
                      {"cc", UiValue(country_ ? country_(address) : std::string("XX"))}});
            break;
        }
        case lt::storage_moved_alert::alert_type: {
            const auto& a = static_cast<const lt::storage_moved_alert&>(*alert);
            lifecycle_.on_storage_moved(a);
            break;
        }
        case lt::storage_moved_failed_alert::alert_type: {
            const auto& a = static_cast<const lt::storage_moved_failed_alert&>(*alert);
            lifecycle_.on_storage_moved_failed(a);
            break;
        }
        case lt::listen_succeeded_alert::alert_type: {
            const auto& a = static_cast<const lt::listen_succeeded_alert&>(*alert);
            on_listen_succeeded(a);
            break;
        }
        case lt::listen_failed_alert::alert_type: {
            const auto& a = static_cast<const lt::listen_failed_alert&>(*alert);
            UiArray payload{UiValue(message_of(a.error)), UiValue(a.listen_interface())};
            append_error(payload, a.error);
            payload.emplace_back(lt::operation_name(a.op));
            payload.emplace_back(socket_type_text(a.socket_type));
            payload.emplace_back(std::int32_t{a.port});
            events_.ui_call(ev::kListenFailedAlert, std::move(payload));
            break;
        }
        case lt::torrent_checked_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_checked_alert&>(*alert);
            events_.ui_post(ev::kTorrentCheckedAlert, UiValue(hash_of(a)));
            break;
        }
        case lt::torrent_removed_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_removed_alert&>(*alert);
            // The page hears of the removal before the lifecycle does. Any add queued after it
            // falls in the next segment, so it is started only after this has run.
            events_.ui_call(ev::kTorrentRemovedAlert, UiValue(torrent_key(a.info_hashes)));
            lifecycle_.on_torrent_removed(a);
            break;
        }
        case lt::torrent_finished_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_finished_alert&>(*alert);
            lifecycle_.on_torrent_finished(a);
            break;
        }
        case lt::save_resume_data_alert::alert_type: {
            const auto& a = static_cast<const lt::save_resume_data_alert&>(*alert);
            lifecycle_.on_save_resume_data(a);
            break;
        }
        case lt::save_resume_data_failed_alert::alert_type: {
            const auto& a = static_cast<const lt::save_resume_data_failed_alert&>(*alert);
            // A missing-metadata failure is not shown to the page, but the lifecycle hears of
            // every failure either way.
            if (a.error != lt::error_code(lt::errors::no_metadata, lt::libtorrent_category())) {
                UiArray payload{UiValue(message_of(a.error)), UiValue(hash_of(a))};
                append_error(payload, a.error);
                events_.ui_call(ev::kSaveResumeDataFailedAlert, std::move(payload));
            }
            lifecycle_.on_save_resume_data_failed(a);
            break;
        }
        case lt::torrent_error_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_error_alert&>(*alert);
            // Layout here is file name, message, key, kind, text id.
            UiArray payload{UiValue(a.filename()), UiValue(message_of(a.error)),
                            UiValue(hash_of(a))};
            append_error(payload, a.error);
            events_.ui_call(ev::kDoTorrentErrorAlert, std::move(payload));
            break;
        }
        case lt::file_renamed_alert::alert_type: {
            const auto& a = static_cast<const lt::file_renamed_alert&>(*alert);
            events_.ui_call(ev::kDoFileRenamedAlert,
                            UiArray{int_value(static_cast<int>(a.index)), UiValue(hash_of(a)),
                                    UiValue(a.new_name())});
            break;
        }
        case lt::file_rename_failed_alert::alert_type: {
            const auto& a = static_cast<const lt::file_rename_failed_alert&>(*alert);
            UiArray payload{int_value(static_cast<int>(a.index)), UiValue(hash_of(a))};
            append_error(payload, a.error);
            payload.emplace_back(message_of(a.error));
            events_.ui_call(ev::kDoFileRenameFailedAlert, std::move(payload));
            break;
        }
        case lt::performance_alert::alert_type: {
            const auto& a = static_cast<const lt::performance_alert&>(*alert);
            // Gated by its toggle and by schedule_paused, not by the port change flag.
            if (config::read_shared(settings_.event_toggles[kPerformanceWarnings]) &&
                !flags_.schedule_paused) {
                // A warning with no torrent, or whose torrent is gone, carries the integer 0 in
                // place of the key.
                const std::string hash = hash_of(a);
                events_.ui_call(ev::kSetPerformanceAllert,
                                UiArray{hash.empty() ? UiValue(std::int32_t{0}) : UiValue(hash),
                                        int_value(kPerformanceTextBase + a.warning_code)});
            }
            break;
        }
        case lt::tracker_error_alert::alert_type: {
            const auto& a = static_cast<const lt::tracker_error_alert&>(*alert);
            if (network_errors_shown(kTrackerErrors)) {
                events_.ui_call(ev::kTrackerErrorAlert,
                                UiArray{int_value(a.times_in_row), UiValue(a.tracker_url()),
                                        UiValue(hash_of(a))});
            }
            break;
        }
        case lt::i2p_alert::alert_type: {
            const auto& a = static_cast<const lt::i2p_alert&>(*alert);
            if (network_errors_shown(kI2pErrors)) {
                UiArray payload{UiValue(message_of(a.error))};
                append_error(payload, a.error);
                events_.ui_call(ev::kI2pAlert, std::move(payload));
            }
            break;
        }
        case lt::tracker_warning_alert::alert_type: {
            const auto& a = static_cast<const lt::tracker_warning_alert&>(*alert);
            if (network_errors_shown(kTrackerErrors)) {
                events_.ui_call(ev::kDoTrackerWarningAlert,
                                UiArray{UiValue(a.warning_message()), UiValue(hash_of(a))});
            }
            break;
        }
        case lt::peer_error_alert::alert_type: {
            const auto& a = static_cast<const lt::peer_error_alert&>(*alert);
            if (network_errors_shown(kPeerErrors)) {
                // Only the peer's address is sent, not its port.
                UiArray payload{UiValue(message_of(a.error)), UiValue(hash_of(a)),
                                UiValue(a.endpoint.address().to_string())};
                append_error(payload, a.error);
                events_.ui_call(ev::kDoPeerErrorAlert, std::move(payload));
            }
            break;
        }
        case lt::udp_error_alert::alert_type: {
            const auto& a = static_cast<const lt::udp_error_alert&>(*alert);
            if (network_errors_shown(kUdpErrors)) {
                // As with peers, only the address of the endpoint goes out.
                UiArray payload{UiValue(message_of(a.error)),
                                UiValue(a.endpoint.address().to_string())};
                append_error(payload, a.error);
                events_.ui_call(ev::kDoUdpErrorAlert, std::move(payload));
            }
            break;
        }
        case lt::portmap_error_alert::alert_type: {
            const auto& a = static_cast<const lt::portmap_error_alert&>(*alert);
            if (network_errors_shown(kPortMappingErrors)) {
                // The transport goes out as 1 for UPnP and 0 for any other transport.
                UiArray payload{UiValue(message_of(a.error)),
                                int_value(static_cast<int>(a.mapping)),
                                int_value(a.map_transport == lt::portmap_transport::upnp ? 1 : 0)};
                append_error(payload, a.error);
                events_.ui_call(ev::kDoPortmapErrorAlert, std::move(payload));
            }
            break;
        }
        case lt::dht_error_alert::alert_type: {
            const auto& a = static_cast<const lt::dht_error_alert&>(*alert);
            if (network_errors_shown(kDhtErrors)) {
                UiArray payload{UiValue(message_of(a.error))};
                append_error(payload, a.error);
                events_.ui_call(ev::kDoDhtErrorAlert, std::move(payload));
            }
            break;
        }
        case lt::lsd_error_alert::alert_type: {
            const auto& a = static_cast<const lt::lsd_error_alert&>(*alert);
            if (network_errors_shown(kLsdErrors)) {
                UiArray payload{UiValue(message_of(a.error))};
                append_error(payload, a.error);
                events_.ui_call(ev::kLsdErrorAlert, std::move(payload));
            }
            break;
        }
        case lt::file_error_alert::alert_type: {
            const auto& a = static_cast<const lt::file_error_alert&>(*alert);
            // File errors depend on their toggle alone, so they are shown even during a port
            // change.
            if (config::read_shared(settings_.event_toggles[kFileErrors])) {
                UiArray payload{UiValue(message_of(a.error)), UiValue(hash_of(a)),
                                UiValue(a.filename())};
                append_error(payload, a.error);
                events_.ui_call(ev::kDoFileErrorAlert, std::move(payload));
            }
            break;
        }
        case lt::url_seed_alert::alert_type: {
            const auto& a = static_cast<const lt::url_seed_alert&>(*alert);
            // An alert whose error value is zero carries no error and is not shown.
            if (network_errors_shown(kTrackerErrors) && a.error.value() != 0) {
                UiArray payload{UiValue(message_of(a.error)), UiValue(hash_of(a)),
                                UiValue(a.server_url())};
                append_error(payload, a.error);
                events_.ui_call(ev::kDoUrlErrorAlert, std::move(payload));
            }
            break;
        }
        case lt::session_stats_alert::alert_type: {
            const auto& a = static_cast<const lt::session_stats_alert&>(*alert);
            // Each session counters alert drives one status bar update, paired with the listening
            // state and the engine's metric positions.
            status_.statusbar_tick(engine_.session().is_listening(), a.counters(),
                                   engine_.metric_positions());
            break;
        }
        case lt::file_completed_alert::alert_type: {
            const auto& a = static_cast<const lt::file_completed_alert&>(*alert);
            events_.ui_post(ev::kDoFileComplete,
                            UiMap{{"hash", UiValue(hash_of(a))},
                                  {"idx", int_value(static_cast<int>(a.index))}});
            break;
        }
        case lt::state_changed_alert::alert_type: {
            const auto& a = static_cast<const lt::state_changed_alert&>(*alert);
            events_.ui_post(ev::kStateChangedAlert,
                            UiArray{UiValue(hash_of(a)), int_value(static_cast<int>(a.state))});
            break;
        }
        case lt::alerts_dropped_alert::alert_type: {
            const auto& a = static_cast<const lt::alerts_dropped_alert&>(*alert);
            // the engine posts this last in a pass, once all the pass's adds were handed on
            if (a.dropped_alerts.test(lt::add_torrent_alert::alert_type)) {
                // dropped_alerts is a bitset indexed by alert type. Only lost adds matter to the
                // lifecycle; other lost kinds are ignored here.
                lifecycle_.on_adds_dropped();
            }
            break;
        }
        case lt::dht_log_alert::alert_type: {
            const auto& a = static_cast<const lt::dht_log_alert&>(*alert);
            // Each log alert kind is written under its own category.
            engine_.write_log(LogCategory::Dht, a.log_message());
            break;
        }
        case lt::peer_log_alert::alert_type: {
            const auto& a = static_cast<const lt::peer_log_alert&>(*alert);
            engine_.write_log(LogCategory::Peer, a.log_message());
            break;
        }
        case lt::torrent_log_alert::alert_type: {
            const auto& a = static_cast<const lt::torrent_log_alert&>(*alert);
            engine_.write_log(LogCategory::Torrent, a.log_message());
            break;
        }
        case lt::log_alert::alert_type: {
            const auto& a = static_cast<const lt::log_alert&>(*alert);
            engine_.write_log(LogCategory::Session, a.log_message());
            break;
        }
        default:
            break;  // not a kind the client follows
    }
}

}  // namespace velmora::engine
