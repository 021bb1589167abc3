// Torrent records: one engine resume-data file per torrent, enough to bring the torrent back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/torrent_info.hpp>

#include "velmora/bridge/ui_event_sink.h"

namespace velmora::lifecycle {

// A torrent file is metadata; anything larger is not one. Its decoder limits are the engine's
// own for torrent files.
inline constexpr std::uintmax_t kLargestTorrentFileBytes = 64U << 20U;
inline constexpr int kTorrentFileDepthLimit = 100;
inline constexpr int kTorrentFileTokenLimit = 2'000'000;

// A record is the torrent's info dictionary, no larger than the torrent file it came from, plus
// the engine's resume data, which grows with the torrent's pieces and files by less than the
// torrent file spends on them (a byte of piece state against a 20-byte hash, a priority against
// a whole file entry) and repeats the piece layers a torrent file carries beside its info
// dictionary. Twice the torrent file's limits therefore hold the record of any torrent the
// client accepts, so that it reads back at the next start; a larger file counts as unreadable,
// which bounds what a stray file in the folder can cost.
inline constexpr std::uintmax_t kLargestRecordBytes = 2 * kLargestTorrentFileBytes;
inline constexpr int kRecordDepthLimit = 1000;
inline constexpr int kRecordTokenLimit = 2 * kTorrentFileTokenLimit;

struct RecordLoad {
    std::shared_ptr<lt::torrent_info> metadata;
    lt::add_torrent_params params;
};

// Which of the last two load steps runs first; it only decides which error is reported when
// both would fail.
enum class LoadOrder { MetadataFirst, ResumeDataFirst };

// Record files in one folder. Thread: any; every method is safe to call concurrently.
class RecordStore {
public:
    RecordStore(std::filesystem::path record_folder, bridge::UiEventSink& events);

    // The folder joined with hash + ".vtr".
    std::filesystem::path record_path(std::string_view hash) const;
    // True for any kind of file system entry at record_path.
    bool record_exists(std::string_view hash) const;
    // Replaces the record as a whole (a temporary file renamed over it), so a reader never
    // sees half a record and a failed write keeps the previous one. Failures are not reported:
    // the next resume-data answer writes the record again.
    void write_record(std::string_view hash, const lt::add_torrent_params& params) const;
    // The first records of new torrents, all made durable by one flush of the file system;
    // a record there already, or written before this one lands, is kept. Slow: for a worker.
    // Only the records expected (below) land: a torrent deleted while its first record was on
    // its way leaves none behind for the page, which removes the record with the torrent.
    struct NewRecord {
        std::string hash;
        lt::add_torrent_params params;
    };
    void expect_new_records(const std::vector<NewRecord>& records) const;
    void write_new_records(const std::vector<NewRecord>& records) const;
    // The torrent is being deleted: its first record, if still on its way, must not land.
    void withdraw_new_record(std::string_view hash) const;

    // Read, decode, build the metadata and read the resume data. On failure raises the record
    // error event [message, shown_name, kind, text id] and gives nullopt.
    std::optional<RecordLoad> load_record(const std::filesystem::path& path,
                                          std::string_view shown_name,
                                          LoadOrder order = LoadOrder::MetadataFirst) const;

    // The torrent's own record (record_path of its hash), loaded as load_record does in the
    // order metadata first. Without any file there, `present` is false and nothing is
    // reported: one open tells both, where record_exists and then a load walk the path twice.
    struct OwnRecord {
        bool present = false;
        // Present but not read at all (too large, a read error): nothing shows it broken, and
        // the cause may pass. Its failure is reported.
        bool unread = false;
        std::optional<RecordLoad> load;  // nullopt when present but not loaded (reported)
    };
    OwnRecord load_own_record(std::string_view hash) const;

    // The decoded record; `root` points into `buffer`, so move it, never copy it.
    struct Decoded {
        std::vector<char> buffer;
        lt::bdecode_node root;
        std::shared_ptr<lt::torrent_info> metadata;
    };
    // The first three load steps (read, decode, metadata), for export and opening a record
    // file; the result feeds a later read_resume_params call.
    std::optional<Decoded> load_metadata(const std::filesystem::path& path,
                                         std::string_view shown_name) const;
    std::optional<lt::add_torrent_params> read_resume_params(const Decoded& decoded,
                                                             std::string_view shown_name) const;

    // Raises the record error event for an engine error, translated for the pages.
    void report_record_error(const lt::error_code& error, std::string_view shown_name) const;
    void delete_record(std::string_view hash) const;
    // Renames the record to record_path + ".bad", over an older one of that name, so that a
    // record that cannot be used leaves its place without its bytes being lost. False when the
    // record is still in its place.
    bool set_aside_record(std::string_view hash) const;

private:
    struct Parsed {
        std::vector<char> buffer;
        lt::bdecode_node root;
    };
    std::optional<Parsed> read_and_decode(const std::filesystem::path& path,
                                          std::string_view shown_name) const;
    std::optional<Parsed> decode(std::vector<char> buffer, std::string_view shown_name) const;
    std::optional<RecordLoad> load_parsed(Parsed& parsed,
                                          std::string_view shown_name,
                                          LoadOrder order) const;
    static void hide_info_from_resume_reader(Parsed& parsed);
    std::shared_ptr<lt::torrent_info> build_metadata(const lt::bdecode_node& root,
                                                     std::string_view shown_name) const;
    std::optional<lt::add_torrent_params> read_params(const lt::bdecode_node& root,
                                                      std::string_view shown_name) const;
    // The checks of parameters read back beside their metadata; reports the first that fails.
    bool usable_params(const lt::add_torrent_params& params,
                       const lt::torrent_info& metadata,
                       std::string_view shown_name) const;
    void report_unreadable(const lt::error_code& error, std::string_view shown_name) const;
    void raise_error_event(std::string message,
                           std::string_view shown_name,
                           std::int32_t kind,
                           std::int32_t text_id) const;

    std::filesystem::path folder_;
    bridge::UiEventSink& events_;
    // held while expected first records are renamed into place, so that a withdrawal either
    // comes before a record lands or finds it landed (and the page's removal then takes it)
    mutable std::mutex new_records_lock_;
    mutable std::unordered_set<std::string> new_records_expected_;
};

// A list of torrent keys, duplicates allowed. Thread: any (guarded by its own mutex).
class PendingHashes {
public:
    void add(std::string hash);
    // Removes one occurrence; false when absent.
    bool take_one(std::string_view hash);
    // Removes every occurrence; false when absent.
    bool take_all(std::string_view hash);
    bool contains(std::string_view hash) const;
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> hashes_;
};

// Resume-data saving for the whole session; blocks the calling thread. Asks every valid torrent
// with metadata for its resume data (with its info dictionary), after refreshing its trackers,
// and writes each answer as its record. The wait ends when every request is answered or after
// `silence` without any alert; a failed answer counts as an answer only when `for_exit`. Alerts
// taken that are not resume-data answers go to `other`, valid only during that call. The session
// stays up; tearing it down is the caller's job. Returns the number of records written.
int save_all_records(lt::session_handle& session,
                     const RecordStore& store,
                     bool for_exit,
                     const std::function<void(lt::alert*)>& other,
                     std::chrono::milliseconds silence = std::chrono::seconds(10));

// Gives the torrent its own tracker list back, which resets every tracker's state, and
// announces to all of them now. Does nothing for an invalid handle.
void refresh_trackers(const lt::torrent_handle& handle);
// The same with the tracker list already read.
void refresh_trackers(const lt::torrent_handle& handle, std::vector<lt::announce_entry> trackers);

}  // namespace velmora::lifecycle
