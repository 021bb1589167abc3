// The add flows' maps and answers, built from the engine's records of a torrent.
#include "velmora/lifecycle/torrent_maps.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/units.hpp>

#include "velmora/engine/client_functions.h"
#include "velmora/engine/info_hash_hex.h"

namespace velmora::lifecycle {
namespace {

using bridge::moved_map;
using bridge::UiArray;
using bridge::UiMap;
using bridge::UiValue;

// The pages' yes/no integers; "unknown" stands for a torrent whose metadata has not arrived.
constexpr std::int32_t kYes = 3;
constexpr std::int32_t kNo = 1;
constexpr std::int32_t kUnknown = 2;
// The state code the pages show for a paused torrent, whatever the engine's own state.
constexpr std::int32_t kPausedState = 8;

// A v1 info hash is 20 bytes; base64_hash_to_hex refuses any decoded text of another length, so
// this is the only size it accepts.
constexpr std::size_t kHashBytes = 20;

// Only ever gives 3 or 1; the "unknown" 2 comes from added_torrent_map alone, for a torrent whose
// metadata has not arrived.
std::int32_t yes_no(bool value) {
    return value ? kYes : kNo;
}

// Sizes travel as doubles, so byte counts stay exact up to 2^53, far beyond any torrent.
UiValue size_of(std::int64_t bytes) {
    return UiValue(static_cast<double>(bytes));
}

UiValue size_text_of(std::int64_t bytes) {
    return UiValue(engine::size_text(bytes));
}

// This helper and the three after it walk the same file_range in the same order, so index i of the
// names, paths, size texts and sizes arrays always describes the same file.
UiArray file_names(const lt::file_storage& files) {
    UiArray out;
    for (const lt::file_index_t i : files.file_range()) {
        out.emplace_back(std::string(files.file_name(i)));
    }
    return out;
}

// Each path is the file's path under the save folder as the file storage builds it, whereas
// file_names gives the bare file name only.
UiArray file_paths(const lt::file_storage& files) {
    UiArray out;
    for (const lt::file_index_t i : files.file_range()) {
        out.emplace_back(files.file_path(i));
    }
    return out;
}

UiArray file_size_texts(const lt::file_storage& files) {
    UiArray out;
    for (const lt::file_index_t i : files.file_range()) {
        out.push_back(size_text_of(files.file_size(i)));
    }
    return out;
}

UiArray file_sizes(const lt::file_storage& files) {
    UiArray out;
    for (const lt::file_index_t i : files.file_range()) {
        out.push_back(size_of(files.file_size(i)));
    }
    return out;
}

// HTTP seeds speak another protocol, which the pages do not list.
UiArray url_seeds(const lt::torrent_info& metadata) {
    UiArray out;
    for (const lt::web_seed_entry& seed : metadata.web_seeds()) {
        if (seed.type == lt::web_seed_entry::url_seed) {
            out.emplace_back(UiMap{{"url", seed.url}});
        }
    }
    return out;
}

// A torrent with no name yet still gets a non-empty row title: its 40-digit key.
std::string shown_name(const std::string& name, const lt::info_hash_t& hashes) {
    return name.empty() ? engine::torrent_key(hashes) : name;
}

// The type test comes first, so an empty node (what dict_find_dict gives when there is no "info"
// dictionary) reads as false rather than being searched.
bool has_root_hash(const lt::bdecode_node& info) {
    return info.type() == lt::bdecode_node::dict_t && info.dict_find("root hash");
}

// Returns a reference to a function-local static for a missing index, so the caller's reference
// never dangles and a short answer reads its missing items as an empty value.
const UiValue& item(const UiArray& items, std::size_t index) {
    static const UiValue kMissing;
    return index < items.size() ? items[index] : kMissing;
}

// A boolean true is not an int here, so it does not count as a choice.
bool is_nonzero_int(const UiValue& value) {
    return value.is_int() && value.as_int() != 0;
}

// Keeps the trackers' order; anything that is not an array gives an empty list rather than an
// error.
std::vector<std::string> tracker_names(const UiValue& trackers) {
    std::vector<std::string> names;
    if (!trackers.is_array()) {
        return names;
    }
    for (const UiValue& tracker : trackers.as_array()) {
        if (!tracker.is_map()) {
            continue;
        }
        std::string name = tracker.at_key("name").read_text();
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

// -1 for a character outside the standard alphabet.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Strips at most two trailing '=', so a third one stays and fails as an invalid character; after
// that, every character must be in the alphabet.
std::optional<std::string> base64_decode(std::string_view text) {
    constexpr std::size_t kMaxPadding = 2;
    std::size_t padding = 0;
    while (!text.empty() && text.back() == '=' && padding < kMaxPadding) {
        text.remove_suffix(1);
        ++padding;
    }
    // one character alone cannot complete a byte
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    // Example: a 20-byte hash is 27 characters plus one '='; 27 × 6 = 162 bits yield 20 whole
    // bytes, and the 2 bits left over are dropped.
    std::string bytes;
    unsigned bits = 0;
    int bit_count = 0;
    for (const char c : text) {
        const int value = base64_value(c);
        if (value < 0) {
            return std::nullopt;
        }
        // bits keeps growing, but bit_count never exceeds 13, and only the byte just above the
        // leftover bits is taken; high bits shifted out of an unsigned value simply vanish.
        bits = (bits << 6) | static_cast<unsigned>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFFU));
        }
    }
    return bytes;
}

}  // namespace

// Describes a torrent file that is not yet in the engine: every counter is zero, the queue
// position 0 and the added time the caller's local now; "meta" is always yes, since a file carries
// its metadata. Only this map has auto_load and pre_allocate.
UiMap pre_add_map(const lt::torrent_info& metadata,
                  const UiArray& trackers,
                  const PreAddContext& context) {
    const lt::file_storage& files = metadata.files();
    return moved_map({
        {"name", metadata.name()},
        {"hash", engine::torrent_key(metadata.info_hashes())},
        {"queue_position", 0},
        {"added_time", engine::local_time_text(context.now)},
        {"all_time_upload_string", size_text_of(0)},
        {"all_time_download_string", size_text_of(0)},
        {"all_time_upload", size_of(0)},
        {"all_time_download", size_of(0)},
        {"total_size_string", size_text_of(metadata.total_size())},
        {"total_size", size_of(metadata.total_size())},
        {"comment", metadata.comment()},
        {"creator", metadata.creator()},
        {"date_created", engine::utc_time_text(metadata.creation_date())},
        {"piece_length_string", size_text_of(metadata.piece_length())},
        {"piece_count", metadata.num_pieces()},
        {"pri", yes_no(metadata.priv())},
        {"i2p", yes_no(metadata.is_i2p())},
        {"merkle", yes_no(is_old_merkle_torrent(metadata))},
        {"file_count", metadata.num_files()},
        {"save_path", context.save_path},
        {"meta", kYes},
        {"block_size", ""},
        {"file_list", file_names(files)},
        {"list_files_path", file_paths(files)},
        {"list_size_string", file_size_texts(files)},
        {"list_size", file_sizes(files)},
        {"trackers", trackers},
        {"web_seeds", url_seeds(metadata)},
        {"upload_mode", kNo},
        {"share_mode", kNo},
        {"super_seeding", kNo},
        {"sequential_download", kNo},
        {"auto_load", context.auto_load},
        {"pre_allocate", context.pre_allocate},
    });
}

// Without metadata the file arrays come out empty, file_count is 0 and "meta" is no, because
// "meta" is judged by the file count rather than by the metadata pointer. Added time is in UTC
// here, unlike the local time of the pre-add map.
UiMap added_torrent_map(const lt::torrent_status& status, UiArray trackers) {
    const std::shared_ptr<const lt::torrent_info> metadata = status.torrent_file.lock();
    // Declared outside the conditional so that the reference below binds to an object that lives
    // as long as the function.
    const lt::file_storage empty_files;
    const lt::file_storage& files = metadata ? metadata->files() : empty_files;
    const std::int32_t is_private = metadata ? yes_no(metadata->priv()) : kUnknown;
    const std::int32_t is_i2p = metadata ? yes_no(metadata->is_i2p()) : kUnknown;
    const std::int32_t is_merkle = metadata ? yes_no(is_old_merkle_torrent(*metadata)) : kUnknown;
    const std::int64_t total_size = metadata ? metadata->total_size() : 0;
    const std::int64_t piece_length = metadata ? metadata->piece_length() : 0;
    return moved_map({
        {"name", shown_name(status.name, status.info_hashes)},
        {"hash", engine::torrent_key(status.info_hashes)},
        {"block_size", size_text_of(status.block_size)},
        {"queue_position", static_cast<std::int32_t>(status.queue_position)},
        {"added_time", engine::utc_time_text(status.added_time)},
        {"all_time_upload_string", size_text_of(status.all_time_upload)},
        {"all_time_download_string", size_text_of(status.all_time_download)},
        {"all_time_upload", size_of(status.all_time_upload)},
        {"all_time_download", size_of(status.all_time_download)},
        {"total_size_string", size_text_of(total_size)},
        {"total_size", size_of(total_size)},
        {"comment", metadata ? metadata->comment() : std::string()},
        {"creator", metadata ? metadata->creator() : std::string()},
        {"date_created",
         metadata ? engine::utc_time_text(metadata->creation_date()) : std::string()},
        {"piece_length_string", size_text_of(piece_length)},
        {"piece_count", metadata ? metadata->num_pieces() : 0},
        {"pri", is_private},
        {"i2p", is_i2p},
        {"file_count", files.num_files()},
        {"save_path", status.save_path},
        {"merkle", is_merkle},
        {"meta", yes_no(files.num_files() > 0)},
        {"file_list", file_names(files)},
        {"list_files_path", file_paths(files)},
        {"list_size_string", file_size_texts(files)},
        {"list_size", file_sizes(files)},
        {"trackers", std::move(trackers)},
        {"web_seeds", metadata ? url_seeds(*metadata) : UiArray()},
        {"upload_mode", yes_no(static_cast<bool>(status.flags & lt::torrent_flags::upload_mode))},
        {"share_mode", kNo},
        {"super_seeding", kNo},
        {"sequential_download", kNo},
    });
}

// Its keys differ from the other maps' (block_size_string, piece_length as text, files,
// file_paths, file_sizes), since the pages update an existing row with them.
UiMap metadata_map(const lt::torrent_status& status, const lt::torrent_info& metadata) {
    const lt::file_storage& files = metadata.files();
    // A paused torrent shows 8 whatever its engine state, so a paused one that is downloading
    // still reads as paused.
    const bool paused = static_cast<bool>(status.flags & lt::torrent_flags::paused);
    return moved_map({
        {"name", shown_name(metadata.name(), status.info_hashes)},
        {"hash", engine::torrent_key(status.info_hashes)},
        {"block_size_string", size_text_of(status.block_size)},
        {"total_size_string", size_text_of(metadata.total_size())},
        {"total_size", size_of(metadata.total_size())},
        {"comment", metadata.comment()},
        {"piece_length", size_text_of(metadata.piece_length())},
        {"piece_count", metadata.num_pieces()},
        {"pri", yes_no(metadata.priv())},
        {"i2p", yes_no(metadata.is_i2p())},
        {"file_count", metadata.num_files()},
        {"merkle", yes_no(is_old_merkle_torrent(metadata))},
        {"files", file_names(files)},
        {"file_paths", file_paths(files)},
        {"file_sizes_string", file_size_texts(files)},
        {"file_sizes", file_sizes(files)},
        {"state", paused ? kPausedState : static_cast<std::int32_t>(status.state)},
    });
}

// Decodes the info section again on every call; a section that is empty or does not decode counts
// as not merkle.
bool is_old_merkle_torrent(const lt::torrent_info& metadata) {
    const lt::span<const char> info = metadata.info_section();
    if (info.empty()) {
        return false;
    }
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode(info, ec);
    return !ec && has_root_hash(node);
}

bool is_old_merkle_torrent_file(std::span<const char> torrent_file) {
    lt::error_code ec;
    const lt::bdecode_node node =
        lt::bdecode(lt::span<const char>(torrent_file.data(), std::ssize(torrent_file)), ec);
    if (ec || node.type() != lt::bdecode_node::dict_t) {
        return false;
    }
    return has_root_hash(node.dict_find_dict("info"));
}

// Example: [1, false, true, 0, "", [{"name":"a"}, {"name":""}, 5], "dl", true] gives apply and
// start true, no rename, trackers {"a"}, save_folder "dl" and pre_allocate true.
PreAddAnswer read_pre_add_answer(const UiValue& answer) {
    PreAddAnswer out;
    if (!answer.is_array()) {
        return out;
    }
    const UiArray& items = answer.as_array();
    out.apply = is_nonzero_int(item(items, 0));
    out.keep_stopped = item(items, 1).read_bool();
    out.start = item(items, 2).read_bool();
    out.renamed = is_nonzero_int(item(items, 3));
    out.new_name = item(items, 4).read_text();
    out.trackers = tracker_names(item(items, 5));
    out.save_folder = item(items, 6).read_text();
    out.pre_allocate = item(items, 7).read_bool();
    return out;
}

// Example: [-3, 9, "x", 4] gives priorities 0, 7, 0, 4; the bounds come from the engine's own
// dont_download and top_priority values.
std::vector<lt::download_priority_t> read_file_priorities(const UiValue& answer) {
    std::vector<lt::download_priority_t> priorities;
    if (!answer.is_array()) {
        return priorities;
    }
    const auto lowest = static_cast<std::int32_t>(static_cast<std::uint8_t>(lt::dont_download));
    const auto highest = static_cast<std::int32_t>(static_cast<std::uint8_t>(lt::top_priority));
    for (const UiValue& element : answer.as_array()) {
        const std::int32_t value = element.is_int() ? element.as_int() : 0;
        priorities.emplace_back(static_cast<std::uint8_t>(std::clamp(value, lowest, highest)));
    }
    return priorities;
}

// Works on a copy of the file storage, so params.ti is changed only through remap_files, all at
// once.
UiArray apply_root_rename(lt::add_torrent_params& params, const std::string& new_name) {
    UiArray paths;
    if (!params.ti) {
        return paths;
    }
    lt::file_storage renamed = params.ti->files();
    renamed.set_name(new_name);
    // Only a single-file torrent whose one file path equals the torrent's name has that file as
    // its root; in a multi-file torrent the name is the folder above the files, and no file is
    // renamed.
    if (renamed.num_files() == 1 && renamed.file_path(lt::file_index_t{0}) == params.ti->name()) {
        // a single file is the torrent's root: renaming the torrent renames the file
        renamed.rename_file(lt::file_index_t{0}, new_name);
    }
    params.ti->remap_files(renamed);
    // Cleared first so that no rename from an earlier call outlives this one; then every file
    // index gets its new path, renamed or not.
    params.renamed_files.clear();
    for (const lt::file_index_t i : renamed.file_range()) {
        std::string path = renamed.file_path(i);
        params.renamed_files[i] = path;
        paths.emplace_back(UiMap{{"path", std::move(path)}, {"idx", static_cast<std::int32_t>(i)}});
    }
    return paths;
}

// Example: 27 characters plus "=" decode to 20 bytes and become 40 hex digits; an empty text or
// one of 32 characters (24 bytes) gives nullopt.
std::optional<std::string> base64_hash_to_hex(std::string_view text) {
    const std::optional<std::string> bytes = base64_decode(text);
    if (!bytes || bytes->size() != kHashBytes) {
        return std::nullopt;
    }
    // The size test above guarantees the 20 bytes sha1_hash reads from the pointer.
    return engine::hash_to_hex(lt::sha1_hash(bytes->data()));
}

}  // namespace velmora::lifecycle
