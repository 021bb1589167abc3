// What the pump asks of a torrent as it hands on an add or a status update, read ahead on the
// engine's thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

namespace velmora::engine {

// An added torrent as the engine's thread saw it when it announced the add.
struct AddedTorrent {
    lt::torrent_status status;  // read with AlertPrefetch::kAddedStatusFlags
    std::vector<lt::announce_entry> trackers;
};

// A torrent's add event carries its status and tracker list, and each status update its tracker
// list. Asked of a handle from another thread, each is a round trip to the engine's thread, which
// takes it behind all the work queued there before: in a restore, the adds still to be made,
// tens of thousands, and the announcement of the first add waited for all of them. The engine's
// thread reads them here instead, without a round trip, as it announces the add or the status
// update; the engine holds its alert queue meanwhile, so what is kept for an alert is always
// there before the alert can be popped.
// Thread: on_alert on the engine's thread; the takes on any.
class AlertPrefetch final : public lt::plugin {
public:
    // What an add event shows: the name, the save path and the metadata beside the status's
    // plain fields.
    static constexpr lt::status_flags_t kAddedStatusFlags = lt::torrent_handle::query_name |
                                                            lt::torrent_handle::query_save_path |
                                                            lt::torrent_handle::query_torrent_file;

    lt::feature_flags_t implemented_features() override { return alert_feature; }
    void on_alert(const lt::alert* alert) override;

    // What was read when the torrent's add, or a status update of it, was announced; handed
    // out once. Nullopt when nothing was read (a failed add, a handle already gone). An add
    // taken passes over those announced before it that were never taken: the pump takes the
    // adds in their order, so they will never be.
    std::optional<AddedTorrent> take_added(const lt::torrent_handle& handle);
    std::optional<std::vector<lt::announce_entry>> take_updated(const lt::torrent_handle& handle);

private:
    struct KeptAdd {
        lt::torrent_handle handle;
        AddedTorrent read;
    };

    std::mutex lock_;
    // In the order the engine announced the adds, which is the order the pump takes them in;
    // those before next_added_ are taken. One block for all, handed back once all are taken: a
    // restore keeps thousands at a time, and a node each, made on the engine's thread between
    // the torrents it keeps, left megabytes of holes behind.
    std::vector<KeptAdd> added_;
    std::size_t next_added_ = 0;
    // ordered by each handle's owner, which stays the same after its torrent is gone; a later
    // update's list replaces one not taken yet
    std::map<lt::torrent_handle, std::vector<lt::announce_entry>> updated_;
};

}  // namespace velmora::engine
