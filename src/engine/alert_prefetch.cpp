// Statuses and tracker lists read on the engine's thread as it announces adds and status updates.
#include "velmora/engine/alert_prefetch.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <libtorrent/alert_types.hpp>

namespace velmora::engine {

void AlertPrefetch::on_alert(const lt::alert* alert) {
    // Called with the engine's alert queue held; the pump's takes never wait for that queue, so
    // the two locks are never taken the other way round. On the engine's own thread a handle
    // answers at once: no round trip, no wait.
    if (const auto* added = lt::alert_cast<lt::add_torrent_alert>(alert)) {
        const lt::torrent_handle& handle = added->handle;
        if (added->error || !handle.is_valid()) {
            return;
        }
        try {
            AddedTorrent read{handle.status(kAddedStatusFlags), handle.trackers()};
            const std::lock_guard lock(lock_);
            added_.push_back({handle, std::move(read)});
        } catch (const std::exception&) {
            // nothing is kept; the pump asks the handle itself
        }
    } else if (const auto* update = lt::alert_cast<lt::state_update_alert>(alert)) {
        const std::lock_guard lock(lock_);
        for (const lt::torrent_status& status : update->status) {
            if (!status.handle.is_valid()) {
                continue;
            }
            try {
                updated_.insert_or_assign(status.handle, status.handle.trackers());
            } catch (const std::exception&) {
                // nothing is kept; the pump asks the handle itself
            }
        }
    }
}

std::optional<AddedTorrent> AlertPrefetch::take_added(const lt::torrent_handle& handle) {
    const std::lock_guard lock(lock_);
    const auto found =
        std::find_if(added_.begin() + static_cast<std::ptrdiff_t>(next_added_), added_.end(),
                     [&handle](const KeptAdd& kept) { return kept.handle == handle; });
    if (found == added_.end()) {
        return std::nullopt;
    }
    AddedTorrent taken = std::move(found->read);
    next_added_ = static_cast<std::size_t>(found - added_.begin()) + 1;
    if (next_added_ == added_.size()) {
        std::vector<KeptAdd>().swap(added_);
        next_added_ = 0;
    }
    return taken;
}

std::optional<std::vector<lt::announce_entry>> AlertPrefetch::take_updated(
    const lt::torrent_handle& handle) {
    const std::lock_guard lock(lock_);
    auto node = updated_.extract(handle);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

}  // namespace velmora::engine
