// Data deletion that stays inside the torrent's own files.
#include "velmora/lifecycle/data_removal.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <libtorrent/torrent_info.hpp>

#include "velmora/engine/info_hash_hex.h"

namespace velmora::lifecycle {
namespace {

namespace fs = std::filesystem;

bool exists_as_entry(const fs::file_status& status) {
    // An entry counts when its status is known and it is not missing. Because callers pass a
    // symlink_status, a dangling link still counts.
    return fs::status_known(status) && status.type() != fs::file_type::not_found;
}

bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is not a real folder here.
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::is_directory(status);
}

// True when `inner` lies below `outer`, both in comparable spelling.
bool lies_below(const fs::path& inner, const fs::path& outer) {
    // The four-iterator mismatch stops at the first differing step. For outer "/a/b": inner
    // "/a/b/c" gives true, "/a/b" gives false because it is equal, and "/a/bc" gives false because
    // the step "bc" differs from "b".
    const auto [outer_end, inner_it] =
        std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end() && inner_it != inner.end();
}

std::size_t depth(const fs::path& path) {
    // The count of path elements, for example "a/b/c" gives 3.
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// Removes one file of the data, unless the way to it leaves the real folders below `save`.
bool remove_one_file(const fs::path& save, const fs::path& relative) {
    fs::path place = save;
    // Each parent step is checked in turn: for "a/b/f" that is save/a, then save/a/b. For a single
    // name the loop does not run.
    for (auto it = relative.begin(); it != std::prev(relative.end()); ++it) {
        place /= *it;
        if (!is_real_folder(place)) {
            return false;  // missing, or a link that may lead anywhere
        }
    }
    place /= relative.filename();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(place, ec);
    if (ec || !exists_as_entry(status)) {
        return false;
    }
    if (!fs::is_directory(status)) {  // a folder in a file's place is not the torrent's
        // The removal error is ignored; the function reports that the entry existed, not that it
        // went.
        fs::remove(place, ec);
    }
    return true;
}

}  // namespace

fs::path comparable_path(const fs::path& path) {
    // For "/a/b/" normalising keeps an empty filename, and parent_path gives "/a/b". The root "/"
    // is kept as it is.
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

bool stays_in_save_folder(const fs::path& path) {
    // Both a root directory and a root name count as a root path, so a path with either is
    // refused, as is an empty path.
    if (path.empty() || path.has_root_path()) {
        return false;
    }
    // refused wherever it stands: through a linked folder even "a/../b" may lead elsewhere
    return std::none_of(path.begin(), path.end(),
                        [](const fs::path& step) { return step == ".."; });
}

namespace {

// `path_of` gives each file's path as the torrent would write it.
template <class PathOf>
std::optional<TorrentData> data_of(const lt::torrent_info& metadata,
                                   const std::string& save_folder,
                                   PathOf path_of) {
    if (!metadata.is_valid() || save_folder.empty()) {
        return std::nullopt;
    }
    TorrentData data;
    data.save_folder = comparable_path(save_folder);
    const lt::file_storage& storage = metadata.files();
    for (const lt::file_index_t i : storage.file_range()) {
        // Pad files are never written to disk, so they are not part of the data.
        if (storage.pad_file_at(i)) {
            continue;
        }
        const fs::path path = path_of(storage, i);
        // A file whose path would leave the save folder is dropped silently rather than refusing
        // the whole torrent.
        if (stays_in_save_folder(path)) {
            data.files.push_back(path.lexically_normal());
        }
    }
    // A single file's root is the file itself. Otherwise, or when that file was dropped, the root
    // is the folder named after the torrent.
    if (storage.num_files() == 1 && !data.files.empty()) {
        data.root = data.save_folder / data.files.front();
    } else {
        data.root = data.save_folder / metadata.name();
    }
    // built front to back: g++ 12 at -O3 reports a false overlap for "." + std::string
    std::string part_file = ".";
    // The part file is a relative name, so remove_torrent_data looks for it in the save folder
    // like any other file.
    part_file += engine::torrent_key(metadata.info_hashes());
    part_file += ".parts";
    data.part_file = std::move(part_file);
    return data;
}

}  // namespace

std::optional<TorrentData> torrent_data_of(const lt::add_torrent_params& record) {
    if (!record.ti) {
        return std::nullopt;
    }
    return data_of(*record.ti, record.save_path,
                   [&record](const lt::file_storage& storage, lt::file_index_t i) {
                       // A renamed file's new path takes the place of the metadata's path.
                       const auto renamed = record.renamed_files.find(i);
                       return fs::path(renamed != record.renamed_files.end()
                                           ? renamed->second
                                           : storage.file_path(i));
                   });
}

std::optional<TorrentData> torrent_data_of(const lt::torrent_info& metadata,
                                           const std::string& save_folder) {
    return data_of(metadata, save_folder, [](const lt::file_storage& storage, lt::file_index_t i) {
        return fs::path(storage.file_path(i));
    });
}

bool is_protected_path(const fs::path& path, const fs::path& home) {
    const fs::path p = comparable_path(path);
    // Relative paths and the root are always protected.
    if (!p.is_absolute() || p == p.root_path()) {
        return true;
    }
    const fs::path h = comparable_path(home);
    // Example: p "/home" and home "/home/u" gives protected, because home lies below p. With an
    // empty home, only the checks above apply.
    return !home.empty() && (p == h || lies_below(h, p));
}

bool may_remove_torrent_data(const TorrentData& data, const fs::path& home) {
    const fs::path save = comparable_path(data.save_folder);
    if (!save.is_absolute() || save == save.root_path() ||
        (!home.empty() && lies_below(comparable_path(home), save))) {
        return false;
    }
    return !is_protected_path(data.root, home);
}

bool remove_torrent_data(const TorrentData& data) {
    bool existed = false;
    std::set<fs::path> folders;
    for (const fs::path& file : data.files) {
        // remove_one_file comes before || so that it runs even once existed is already true; the
        // other order would short-circuit and skip the removal.
        existed = remove_one_file(data.save_folder, file) || existed;
        // Each ancestor is collected once: "a/b/f" adds "a/b" and then "a".
        for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            folders.insert(folder);
        }
    }
    if (!data.part_file.empty()) {
        existed = remove_one_file(data.save_folder, data.part_file) || existed;
    }
    std::vector<fs::path> deepest_first(folders.begin(), folders.end());
    // Deeper folders are removed first, for example "a/b" (depth 2) before "a" (depth 1), so an
    // emptied child no longer keeps its parent from being removed.
    std::sort(deepest_first.begin(), deepest_first.end(),
              [](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
    for (const fs::path& folder : deepest_first) {
        const fs::path place = data.save_folder / folder;
        // Any real folder still present counts as existing data, whether or not its removal then
        // succeeds.
        if (is_real_folder(place)) {
            existed = true;
            std::error_code ec;
            fs::remove(place, ec);  // fails, as it should, while anything is left in it
        }
    }
    return existed;
}

bool remove_inside(const fs::path& path, const std::vector<fs::path>& folders) {
    const fs::path p = comparable_path(path);
    const fs::path name = p.filename();
    // Names that cannot be removed as an entry are refused: an empty name (as for "/"), "." and
    // "..".
    if (!p.is_absolute() || name.empty() || name == "." || name == "..") {
        return false;
    }
    std::error_code ec;
    // Only the parent is resolved; the target keeps its own name, so a link at the target is
    // judged and removed as the link itself.
    const fs::path parent = fs::canonical(p.parent_path(), ec);
    if (ec) {
        return false;
    }
    const fs::path target = parent / name;
    const bool inside = std::any_of(folders.begin(), folders.end(), [&target](const fs::path& f) {
        std::error_code folder_error;
        const fs::path folder = fs::canonical(f, folder_error);
        // A folder that cannot be resolved is skipped. Because the test is strict, a folder itself
        // is never removed.
        return !folder_error && lies_below(target, folder);
    });
    if (!inside || !exists_as_entry(fs::symlink_status(target, ec))) {
        return false;
    }
    fs::remove_all(target, ec);  // a link inside is removed as a link, never followed
    return !ec;
}

}  // namespace velmora::lifecycle
