// The disk back ends, and the mend the posix one needs to keep unwanted files off the disk.
#include "velmora/engine/disk_back_end.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/storage_defs.hpp>

namespace velmora::engine {
namespace {

using Priorities = lt::aux::vector<lt::download_priority_t, lt::file_index_t>;

// The engine's posix back end builds a torrent's storage without the file priorities it is
// given: until the torrent changes a priority, every piece that overlaps a file the user chose
// not to download is written into that file, which is thereby created, instead of into the
// torrent's part file. This back end hands the priorities to the new storage at once, on the
// engine's thread, before any check or write can reach it, and leaves everything else to the
// posix one.
class PosixDiskIoWithPriorities final : public lt::disk_interface {
public:
    // Takes sole ownership of the posix back end; every override dereferences inner_, so it must
    // not be null.
    explicit PosixDiskIoWithPriorities(std::unique_ptr<lt::disk_interface> inner)
        : inner_(std::move(inner)) {}

    // The inner back end builds the storage first; the priorities are then queued on that same
    // back end, so they come ahead of any job the engine submits for this storage afterwards.
    lt::storage_holder new_torrent(const lt::storage_params& params,
                                   const std::shared_ptr<void>& torrent) override {
        lt::storage_holder storage = inner_->new_torrent(params, torrent);
        const Priorities& priorities = params.priorities;
        // Priorities are sent only when some file is marked dont_download. For example, {4, 0, 4}
        // sends them, while {4, 4} or an empty list sends nothing, since writing into every file
        // is then what the user wants. An empty holder, meaning no storage was made, also gets
        // nothing.
        if (storage && std::find(priorities.begin(), priorities.end(), lt::dont_download) !=
                           priorities.end()) {
            // The completion does nothing: neither the error nor the priorities handed back are
            // looked at here.
            inner_->async_set_file_priority(storage, priorities,
                                            [](const lt::storage_error&, const Priorities&) {});
        }
        // The holder is returned at once, without waiting for the priority job to complete.
        return storage;
    }

    // From here on, each override forwards unchanged to the inner back end, moving its handlers
    // and strings, so reads, writes, hashing, checks and moves behave exactly as in the posix one.
    void remove_torrent(lt::storage_index_t storage) override { inner_->remove_torrent(storage); }

    void async_read(lt::storage_index_t storage,
                    const lt::peer_request& request,
                    std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                    lt::disk_job_flags_t flags) override {
        inner_->async_read(storage, request, std::move(handler), flags);
    }

    bool async_write(lt::storage_index_t storage,
                     const lt::peer_request& request,
                     const char* buffer,
                     std::shared_ptr<lt::disk_observer> observer,
                     std::function<void(const lt::storage_error&)> handler,
                     lt::disk_job_flags_t flags) override {
        return inner_->async_write(storage, request, buffer, std::move(observer),
                                   std::move(handler), flags);
    }

    void async_hash(
        lt::storage_index_t storage,
        lt::piece_index_t piece,
        lt::span<lt::sha256_hash> v2,
        lt::disk_job_flags_t flags,
        std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>
            handler) override {
        inner_->async_hash(storage, piece, v2, flags, std::move(handler));
    }

    void async_hash2(
        lt::storage_index_t storage,
        lt::piece_index_t piece,
        int offset,
        lt::disk_job_flags_t flags,
        std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>
            handler) override {
        inner_->async_hash2(storage, piece, offset, flags, std::move(handler));
    }

    void async_move_storage(
        lt::storage_index_t storage,
        std::string path,
        lt::move_flags_t flags,
        std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler)
        override {
        inner_->async_move_storage(storage, std::move(path), flags, std::move(handler));
    }

    void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override {
        inner_->async_release_files(storage, std::move(handler));
    }

    void async_check_files(
        lt::storage_index_t storage,
        const lt::add_torrent_params* resume_data,
        lt::aux::vector<std::string, lt::file_index_t> links,
        std::function<void(lt::status_t, const lt::storage_error&)> handler) override {
        inner_->async_check_files(storage, resume_data, std::move(links), std::move(handler));
    }

    void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override {
        inner_->async_stop_torrent(storage, std::move(handler));
    }

    void async_rename_file(
        lt::storage_index_t storage,
        lt::file_index_t index,
        std::string name,
        std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler)
        override {
        inner_->async_rename_file(storage, index, std::move(name), std::move(handler));
    }

    void async_delete_files(lt::storage_index_t storage,
                            lt::remove_flags_t options,
                            std::function<void(const lt::storage_error&)> handler) override {
        inner_->async_delete_files(storage, options, std::move(handler));
    }

    // A priority change the torrent makes later goes straight through; the posix storage honours
    // it from then on, so only the initial set needs the mend above.
    void async_set_file_priority(
        lt::storage_index_t storage,
        Priorities priorities,
        std::function<void(const lt::storage_error&, Priorities)> handler) override {
        inner_->async_set_file_priority(storage, std::move(priorities), std::move(handler));
    }

    void async_clear_piece(lt::storage_index_t storage,
                           lt::piece_index_t piece,
                           std::function<void(lt::piece_index_t)> handler) override {
        inner_->async_clear_piece(storage, piece, std::move(handler));
    }

    // The wrapper keeps no counters of its own; all disk statistics come from the inner back end.
    void update_stats_counters(lt::counters& counters) const override {
        inner_->update_stats_counters(counters);
    }

    std::vector<lt::open_file_state> get_status(lt::storage_index_t storage) const override {
        return inner_->get_status(storage);
    }

    // The wrapper queues no jobs itself, so the inner back end's abort covers all outstanding
    // work, whether or not wait is set.
    void abort(bool wait) override { inner_->abort(wait); }
    void submit_jobs() override { inner_->submit_jobs(); }
    void settings_updated() override { inner_->settings_updated(); }

private:
    // This is destroyed with the wrapper, so the posix back end lives exactly as long as the
    // session's disk interface does.
    std::unique_ptr<lt::disk_interface> inner_;
};

// Its signature matches lt::disk_io_constructor_type, so disk_io_named can return it as a plain
// function. It builds the posix back end from the same io context, settings and counters, then
// wraps it.
std::unique_ptr<lt::disk_interface> posix_disk_io_with_priorities(
    lt::io_context& io, const lt::settings_interface& settings, lt::counters& counters) {
    return std::make_unique<PosixDiskIoWithPriorities>(
        lt::posix_disk_io_constructor(io, settings, counters));
}

}  // namespace

// Only the exact, case-sensitive text "posix" picks the wrapped posix back end. "Posix", "posix "
// or an empty name all fall through to the memory-mapped one.
lt::disk_io_constructor_type disk_io_named(std::string_view name) {
    if (name == "posix") {
        return posix_disk_io_with_priorities;
    }
    // Any other name, including an unset environment value passed on as an empty string, gets the
    // engine's memory-mapped back end without any wrapper.
    return lt::mmap_disk_io_constructor;
}

}  // namespace velmora::engine
