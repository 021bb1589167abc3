// Reading, writing and bulk saving of torrent records.
#include "velmora/lifecycle/record_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <unistd.h>

#include "velmora/bridge/event_names.h"
#include "velmora/bridge/ui_value.h"
#include "velmora/engine/error_translation.h"
#include "velmora/engine/info_hash_hex.h"
#include "velmora/engine/session_settings.h"
#include "velmora/lifecycle/data_removal.h"
#include "velmora/lifecycle/file_io.h"

namespace velmora::lifecycle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordExtension = ".vtr";
constexpr std::string_view kSetAsideExtension = ".bad";
// What the pages show for a record that could not be read at all: the system's text for the
// cause, no kind and the generic text.
constexpr std::int32_t kNoErrorKind = -1;
constexpr std::int32_t kUnknownErrorText = 193;

// The engine reads a record's hashes and its info dictionary apart and keeps hashes that are not
// the dictionary's; the session then refuses the torrent. Such a record is refused here instead,
// where the page hears which record it was.
bool names_its_metadata(const lt::add_torrent_params& params, const lt::torrent_info& metadata) {
    const lt::info_hash_t& own = metadata.info_hashes();
    return (!params.info_hashes.has_v1() || params.info_hashes.v1 == own.v1) &&
           (!params.info_hashes.has_v2() || params.info_hashes.v2 == own.v2);
}

// A record may come from anyone (a file opened, dropped or handed over by another copy), and
// the engine writes a renamed file wherever its path leads: a peer's data must never land
// outside the save folder.
bool keeps_its_files_inside(const lt::add_torrent_params& params) {
    return std::all_of(params.renamed_files.begin(), params.renamed_files.end(),
                       [](const auto& renamed) { return stays_in_save_folder(renamed.second); });
}

}  // namespace

// The engine's resume-data reader parses and hashes the record's info dictionary once more, for
// metadata already built from that same dictionary: some 3 of the 20 microseconds a record's
// load takes, tens of thousands of times in a restore. The reader finds keys by their bytes in
// the decoded buffer, so turning the key "4:info" into "4:infx" hides the dictionary from it,
// and nothing else reads this record after it. A record that names "info" twice hides neither:
// the reader would take the second.
void RecordStore::hide_info_from_resume_reader(Parsed& parsed) {
    constexpr std::string_view kKey = "4:info";
    const lt::bdecode_node info = parsed.root.dict_find_dict("info");
    if (!info) {
        return;
    }
    const auto at = static_cast<std::size_t>(info.data_section().data() - parsed.buffer.data());
    if (at < kKey.size() || at > parsed.buffer.size() ||
        std::string_view(parsed.buffer.data() + at - kKey.size(), kKey.size()) != kKey) {
        return;
    }
    char& last = parsed.buffer[at - 1];
    last = 'x';
    if (parsed.root.dict_find("info")) {
        last = 'o';
    }
}

RecordStore::RecordStore(std::filesystem::path record_folder, bridge::UiEventSink& events)
    : folder_(std::move(record_folder)), events_(events) {}

std::filesystem::path RecordStore::record_path(std::string_view hash) const {
    std::string name(hash);
    name += kRecordExtension;
    return folder_ / name;
}

bool RecordStore::record_exists(std::string_view hash) const {
    std::error_code ignored;
    return fs::exists(record_path(hash), ignored);
}

void RecordStore::write_record(std::string_view hash, const lt::add_torrent_params& params) const {
    const std::vector<char> buffer = lt::write_resume_data_buf(params);
    const fs::path target = record_path(hash);
    // the record is either the old one or the new one, never half of either
    write_file_replacing(target, buffer, FileAccess::UserOnly);
}

std::optional<RecordLoad> RecordStore::load_record(const std::filesystem::path& path,
                                                   std::string_view shown_name,
                                                   LoadOrder order) const {
    std::optional<Parsed> parsed = read_and_decode(path, shown_name);
    if (!parsed) {
        return std::nullopt;
    }
    return load_parsed(*parsed, shown_name, order);
}

RecordStore::OwnRecord RecordStore::load_own_record(std::string_view hash) const {
    const std::string shown_name = std::string(hash) + std::string(kRecordExtension);
    lt::error_code unread;
    std::optional<std::vector<char>> buffer =
        read_whole_file(record_path(hash), kLargestRecordBytes, unread);
    if (!buffer) {
        if (unread == std::errc::no_such_file_or_directory ||
            unread == std::errc::not_a_directory) {
            return {};
        }
        report_unreadable(unread, shown_name);
        return {.present = true, .unread = true, .load = std::nullopt};
    }
    std::optional<Parsed> parsed = decode(std::move(*buffer), shown_name);
    if (!parsed) {
        return {.present = true, .load = std::nullopt};
    }
    return {.present = true, .load = load_parsed(*parsed, shown_name, LoadOrder::MetadataFirst)};
}

std::optional<RecordLoad> RecordStore::load_parsed(Parsed& parsed,
                                                   std::string_view shown_name,
                                                   LoadOrder order) const {
    std::shared_ptr<lt::torrent_info> metadata;
    std::optional<lt::add_torrent_params> params;
    if (order == LoadOrder::MetadataFirst) {
        metadata = build_metadata(parsed.root, shown_name);
        if (metadata) {
            hide_info_from_resume_reader(parsed);
            params = read_params(parsed.root, shown_name);
        }
    } else {
        params = read_params(parsed.root, shown_name);
        if (params) {
            metadata = build_metadata(parsed.root, shown_name);
        }
    }
    if (!metadata || !params) {
        return std::nullopt;
    }
    if (!usable_params(*params, *metadata, shown_name)) {
        return std::nullopt;
    }
    return RecordLoad{std::move(metadata), std::move(*params)};
}

std::optional<RecordStore::Decoded> RecordStore::load_metadata(const std::filesystem::path& path,
                                                               std::string_view shown_name) const {
    std::optional<Parsed> parsed = read_and_decode(path, shown_name);
    if (!parsed) {
        return std::nullopt;
    }
    std::shared_ptr<lt::torrent_info> metadata = build_metadata(parsed->root, shown_name);
    if (!metadata) {
        return std::nullopt;
    }
    // moving the vector keeps its storage, so the decoded nodes still point into it
    return Decoded{std::move(parsed->buffer), std::move(parsed->root), std::move(metadata)};
}

std::optional<lt::add_torrent_params> RecordStore::read_resume_params(
    const Decoded& decoded, std::string_view shown_name) const {
    std::optional<lt::add_torrent_params> params = read_params(decoded.root, shown_name);
    if (params && !usable_params(*params, *decoded.metadata, shown_name)) {
        return std::nullopt;
    }
    return params;
}

bool RecordStore::usable_params(const lt::add_torrent_params& params,
                                const lt::torrent_info& metadata,
                                std::string_view shown_name) const {
    if (!names_its_metadata(params, metadata)) {
        report_record_error(lt::errors::mismatching_info_hash, shown_name);
        return false;
    }
    if (!keeps_its_files_inside(params)) {
        report_record_error(lt::errors::torrent_invalid_name, shown_name);
        return false;
    }
    return true;
}

std::optional<lt::add_torrent_params> RecordStore::read_params(const lt::bdecode_node& root,
                                                               std::string_view shown_name) const {
    lt::error_code error;
    lt::add_torrent_params params = lt::read_resume_data(root, error);
    if (error) {
        report_record_error(error, shown_name);
        return std::nullopt;
    }
    return params;
}

void RecordStore::report_record_error(const lt::error_code& error,
                                      std::string_view shown_name) const {
    engine::ErrorReport report = engine::translate_error(error);
    raise_error_event(std::move(report.message), shown_name, report.kind, report.text_id);
}

void RecordStore::delete_record(std::string_view hash) const {
    std::error_code ignored;
    fs::remove(record_path(hash), ignored);
}

bool RecordStore::set_aside_record(std::string_view hash) const {
    fs::path target = record_path(hash);
    target += kSetAsideExtension;
    std::error_code error;
    fs::rename(record_path(hash), target, error);
    return !error;
}

std::optional<RecordStore::Parsed> RecordStore::read_and_decode(const std::filesystem::path& path,
                                                                std::string_view shown_name) const {
    lt::error_code unread;
    std::optional<std::vector<char>> buffer = read_whole_file(path, kLargestRecordBytes, unread);
    if (!buffer) {
        report_unreadable(unread, shown_name);
        return std::nullopt;
    }
    return decode(std::move(*buffer), shown_name);
}

std::optional<RecordStore::Parsed> RecordStore::decode(std::vector<char> buffer,
                                                       std::string_view shown_name) const {
    lt::error_code error;
    lt::bdecode_node root =
        lt::bdecode(buffer, error, nullptr, kRecordDepthLimit, kRecordTokenLimit);
    if (error) {
        report_record_error(error, shown_name);
        return std::nullopt;
    }
    // moving the vector keeps its storage, so the decoded nodes still point into it
    return Parsed{std::move(buffer), std::move(root)};
}

std::shared_ptr<lt::torrent_info> RecordStore::build_metadata(const lt::bdecode_node& root,
                                                              std::string_view shown_name) const {
    lt::error_code error;
    auto metadata = std::make_shared<lt::torrent_info>(root, error);
    if (error) {
        report_record_error(error, shown_name);
        return nullptr;
    }
    return metadata;
}

void RecordStore::report_unreadable(const lt::error_code& error,
                                    std::string_view shown_name) const {
    // the cause, never the text of no error at all
    const lt::error_code cause = error ? error : system_error_code(EIO);
    raise_error_event(cause.message(), shown_name, kNoErrorKind, kUnknownErrorText);
}

void RecordStore::raise_error_event(std::string message,
                                    std::string_view shown_name,
                                    std::int32_t kind,
                                    std::int32_t text_id) const {
    bridge::UiArray arg{
        bridge::UiValue(std::move(message)),
        bridge::UiValue(shown_name),
        bridge::UiValue(kind),
        bridge::UiValue(text_id),
    };
    events_.ui_call(bridge::event::kVtrError, bridge::UiValue(std::move(arg)));
}

void PendingHashes::add(std::string hash) {
    std::lock_guard lock(mutex_);
    hashes_.push_back(std::move(hash));
}

bool PendingHashes::take_one(std::string_view hash) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(hashes_.begin(), hashes_.end(), hash);
    if (found == hashes_.end()) {
        return false;
    }
    hashes_.erase(found);
    return true;
}

bool PendingHashes::take_all(std::string_view hash) {
    std::lock_guard lock(mutex_);
    return std::erase(hashes_, hash) > 0;
}

bool PendingHashes::contains(std::string_view hash) const {
    std::lock_guard lock(mutex_);
    return std::find(hashes_.begin(), hashes_.end(), hash) != hashes_.end();
}

bool PendingHashes::empty() const {
    std::lock_guard lock(mutex_);
    return hashes_.empty();
}

namespace {

// A torrent to save, with the tracker list it is given back before the save.
struct TorrentToSave {
    lt::torrent_handle handle;
    std::vector<lt::announce_entry> trackers;
};

// Every torrent with metadata, each with its tracker list, in one engine call. The filter runs
// on the engine's thread, where a handle answers at once; asked from here, each list was a
// round trip to that thread, ten thousand of them one after another at exit.
std::vector<TorrentToSave> torrents_to_save(lt::session_handle& session) {
    std::vector<TorrentToSave> torrents;
    session.get_torrent_status(
        [&torrents](const lt::torrent_status& status) {
            if (status.has_metadata) {
                try {
                    torrents.push_back({status.handle, status.handle.trackers()});
                } catch (const std::exception&) {
                    // left the session meanwhile: there is nothing to save
                }
            }
            return false;  // keeps nothing: the list above is all that is wanted
        },
        {});
    return torrents;
}

// Asks every torrent with metadata for its resume data; the number of answers to wait for.
int request_all_resume_data(lt::session_handle& session) {
    std::vector<TorrentToSave> torrents = torrents_to_save(session);
    engine::make_alert_room(session, torrents.size());
    // Every torrent's trackers are refreshed before any save is asked for, so that the saves
    // queued on the engine's thread never hold up the refreshes, nor the refreshes the answers.
    for (TorrentToSave& torrent : torrents) {
        refresh_trackers(torrent.handle, std::move(torrent.trackers));
    }
    int requested = 0;
    for (const TorrentToSave& torrent : torrents) {
        const lt::torrent_handle& handle = torrent.handle;
        if (!handle.is_valid()) {
            continue;
        }
        try {
            handle.save_resume_data(lt::torrent_handle::save_info_dict);
            ++requested;
        } catch (const lt::system_error&) {
            // removed since the listing: no answer will come for it
        }
    }
    return requested;
}

// Temporary names unique among the bulk saves of this process.
std::uint64_t next_temp_number() {
    static std::atomic<std::uint64_t> number{0};
    return number.fetch_add(1, std::memory_order_relaxed);
}

// The records of one bulk save. Each goes to a file beside its record without waiting for the
// disk; one flush of the file system then makes them all durable before any is renamed over its
// record, so a record is still either the old one or the whole new one. One flush per record
// (write_record's way) cost seconds for every thousand records.
class RecordBatch {
public:
    explicit RecordBatch(const RecordStore& store) : store_(store) {}
    ~RecordBatch() {
        for (const Pending& p : pending_) {
            ::unlink(p.temp.c_str());
        }
    }
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;

    // A write that fails leaves the old record; the next resume-data answer writes it again.
    void add(std::string_view hash, const lt::add_torrent_params& params) {
        Pending p{fs::path(), store_.record_path(hash), std::string(hash)};
        p.temp = p.target.parent_path() / (".velmora-" + std::to_string(::getpid()) + "-bulk-" +
                                           std::to_string(next_temp_number()) + ".tmp");
        FileDescriptor file(::open(p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                   static_cast<mode_t>(FileAccess::UserOnly)));
        if (!file.is_open()) {
            return;
        }
        const bool written = write_all(file.get(), lt::write_resume_data_buf(params));
        // The disk starts on it now, while the other answers come in; the flush at commit then
        // waits for little more than the last of them.
        if (written) {
            ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        if (!file.close() || !written) {
            ::unlink(p.temp.c_str());
            return;
        }
        pending_.push_back(std::move(p));
    }

    // The number of records replaced.
    int commit() { return flush() ? land(true, {}) : 0; }

    // False when nothing is known to be on the disk: then nothing may land.
    bool flush() {
        if (pending_.empty()) {
            return false;
        }
        const FileDescriptor folder(::open(pending_.front().target.parent_path().c_str(),
                                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return folder.is_open() && ::syncfs(folder.get()) == 0;
    }

    // Renames the flushed records into place; `replacing` false keeps any record that is there
    // by then (a newer one written meanwhile stays), and `wanted`, when given, may leave a
    // record out.
    int land(bool replacing, const std::function<bool(const std::string&)>& wanted) {
        int renamed = 0;
        for (const Pending& p : pending_) {
            const bool keep = !wanted || wanted(p.hash);
            const int moved = !keep       ? -1
                              : replacing ? ::rename(p.temp.c_str(), p.target.c_str())
                                          : ::renameat2(AT_FDCWD, p.temp.c_str(), AT_FDCWD,
                                                        p.target.c_str(), RENAME_NOREPLACE);
            if (moved == 0) {
                ++renamed;
            } else {
                ::unlink(p.temp.c_str());
            }
        }
        pending_.clear();
        return renamed;
    }

private:
    struct Pending {
        fs::path temp;
        fs::path target;
        std::string hash;
    };
    const RecordStore& store_;
    std::vector<Pending> pending_;
};

}  // namespace

void RecordStore::expect_new_records(const std::vector<NewRecord>& records) const {
    const std::lock_guard lock(new_records_lock_);
    for (const NewRecord& record : records) {
        new_records_expected_.insert(record.hash);
    }
}

void RecordStore::withdraw_new_record(std::string_view hash) const {
    const std::lock_guard lock(new_records_lock_);
    new_records_expected_.erase(std::string(hash));
}

void RecordStore::write_new_records(const std::vector<NewRecord>& records) const {
    RecordBatch batch(*this);
    for (const NewRecord& record : records) {
        if (!record_exists(record.hash)) {
            batch.add(record.hash, record.params);
        }
    }
    const bool flushed = batch.flush();
    const std::lock_guard lock(new_records_lock_);
    if (flushed) {
        batch.land(false, [this](const std::string& hash) {
            return new_records_expected_.contains(hash);
        });
    }
    for (const NewRecord& record : records) {
        new_records_expected_.erase(record.hash);
    }
}

int save_all_records(lt::session_handle& session,
                     const RecordStore& store,
                     bool for_exit,
                     const std::function<void(lt::alert*)>& other,
                     std::chrono::milliseconds silence) {
    int outstanding = request_all_resume_data(session);
    RecordBatch batch(store);
    std::vector<lt::alert*> alerts;
    while (outstanding > 0) {
        if (session.wait_for_alert(silence) == nullptr) {
            break;
        }
        session.pop_alerts(&alerts);
        for (lt::alert* alert : alerts) {
            if (const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                batch.add(engine::torrent_key(saved->params.info_hashes), saved->params);
                --outstanding;
            } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert) != nullptr) {
                if (for_exit) {
                    --outstanding;
                }
            } else if (other) {
                other(alert);
            }
        }
    }
    return batch.commit();
}

void refresh_trackers(const lt::torrent_handle& handle) {
    if (!handle.is_valid()) {
        return;
    }
    try {
        refresh_trackers(handle, handle.trackers());
    } catch (const lt::system_error&) {
        // the torrent left the session meanwhile; there is nothing left to announce
    }
}

void refresh_trackers(const lt::torrent_handle& handle, std::vector<lt::announce_entry> trackers) {
    if (!handle.is_valid()) {
        return;
    }
    try {
        handle.replace_trackers(std::move(trackers));
        handle.force_reannounce(0, -1);
    } catch (const lt::system_error&) {
        // the torrent left the session meanwhile; there is nothing left to announce
    }
}

}  // namespace velmora::lifecycle
