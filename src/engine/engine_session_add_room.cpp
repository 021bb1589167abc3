/*
 * Keeps a count of adds whose answers are still owed and grows the session's alert queue ahead of
 * them. add raises the count and, when the room granted falls short, reserves about double before
 * queueing the add; answered lowers the count, never below zero. reserve reads the session's
 * starting queue size once, under the lock, and only ever raises the setting.
 */
#include "velmora/engine/engine_session_add_room.h"

#include <algorithm>
#include <limits>

namespace velmora::engine {

bool AddRoom::add(lt::session& session, lt::add_torrent_params params) {
    const std::int64_t now_owed = ++outstanding_;
    const auto owed = static_cast<std::size_t>(std::max<std::int64_t>(now_owed, 1));
    if (owed * kAlertsPerAdd > granted_.load()) {
        // For example, 3 owed with 8 granted: 12 > 8, so wanted = max(16, 24) = 24.
        const std::size_t wanted = std::max(granted_.load() * 2, owed * kAlertsPerAdd * 2);
        reserve(session, wanted);
        granted_ = std::max(granted_.load(), wanted);
    }
    // the engine applies settings and adds in the order they come, so the room is there
    // before the add that asked for it is made
    session.async_add_torrent(std::move(params));
    return now_owed == 1;
}

void AddRoom::reserve(lt::session& session, std::size_t alerts) {
    using sp = lt::settings_pack;
    const std::lock_guard lock(grow_lock_);
    if (floor_ == 0) {
        floor_ = static_cast<std::size_t>(
            std::max(session.get_settings().get_int(sp::alert_queue_size), 1));
        applied_ = floor_;
    }
    const std::size_t wanted = std::min<std::size_t>(
        floor_ + alerts, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    if (wanted <= applied_) {
        return;
    }
    sp pack;
    pack.set_int(sp::alert_queue_size, static_cast<std::int32_t>(wanted));
    session.apply_settings(std::move(pack));
    applied_ = wanted;
}

void AddRoom::answered() {
    std::int64_t owed = outstanding_.load();
    while (owed > 0 && !outstanding_.compare_exchange_weak(owed, owed - 1)) {
    }
}

}  // namespace velmora::engine
