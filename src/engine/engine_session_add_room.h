// The engine session's door for adds, and room in its alert queue for their answers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>

namespace velmora::engine {

// The engine drops an alert that finds its queue full, and a dropped add answer is a torrent
// that runs without the page ever hearing of it. A burst of adds (a drop of thousands of files,
// an auto-load folder, a loop of commands, a restore) can outrun the pump, so every add goes in
// through here: the queue grows ahead of the answers still owed, before the engine takes the
// adds. Thread: any.
class AddRoom {
public:
    // The alerts an add brings while it waits for the pump: its answer, its state changes,
    // its check. A little more than seen, so that a burst never comes near the limit.
    static constexpr std::size_t kAlertsPerAdd = 4;

    // Hands the add to the engine after making room for its answers; true when no other add
    // was waiting for its answer.
    bool add(lt::session& session, lt::add_torrent_params params);
    // Room for `alerts` answers beside the usual traffic, for a burst not made of adds (a bulk
    // save's resume data) or known ahead (a restore). Never lowers the queue.
    void reserve(lt::session& session, std::size_t alerts);
    // One add answered (or found in the session without its answer).
    void answered();
    std::int64_t outstanding() const { return outstanding_.load(); }

private:
    std::atomic<std::int64_t> outstanding_{0};
    std::mutex grow_lock_;
    // the room asked for adds; grown by doubling, so that a burst of thousands changes the
    // engine's settings a dozen times, not once an add
    std::atomic<std::size_t> granted_{0};
    // under grow_lock_: the queue as the session started with it, read once (asking the engine
    // waits behind every add it has queued), and the size set last
    std::size_t floor_ = 0;
    std::size_t applied_ = 0;
};

}  // namespace velmora::engine
