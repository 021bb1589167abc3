// Deleting a torrent's data from disk, and nothing but its data; the paths a torrent may use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>

namespace velmora::lifecycle {

// True for a file path a torrent may be given (a record's renamed files, a rename from the
// pages): relative and without a ".." step, so that it names a place inside the save folder,
// whichever folder that is. The engine writes a file wherever its path leads.
bool stays_in_save_folder(const std::filesystem::path& path);

// Where a torrent's data lies: its save folder, the file or folder it starts with there, and
// every file it wrote (renamed files under their new names), all below the save folder. A file
// whose path would leave the save folder is not among them.
struct TorrentData {
    std::filesystem::path save_folder;
    std::filesystem::path root;
    std::vector<std::filesystem::path> files;  // relative to save_folder
    // Where the engine keeps the pieces of files the user chose not to download; named after
    // the torrent's own key, so it is the torrent's whatever lies beside it.
    std::filesystem::path part_file;
};

// The data a record describes; nullopt without metadata (nothing can have been written then)
// or without a save folder.
std::optional<TorrentData> torrent_data_of(const lt::add_torrent_params& record);
// The data of a torrent in the session, whose metadata carries its renamed files.
std::optional<TorrentData> torrent_data_of(const lt::torrent_info& metadata,
                                           const std::string& save_folder);

// A path in one spelling: normalised, no trailing separator.
std::filesystem::path comparable_path(const std::filesystem::path& path);

// True for a path no deletion may ever take, whatever asks for it: not absolute, the file
// system root, the home folder or a folder above it.
bool is_protected_path(const std::filesystem::path& path, const std::filesystem::path& home);

// The guards every deletion of a torrent's data passes, whether it ran or was stopped: neither
// its save folder nor its root is "/", and neither is the home folder or a folder above it
// (the save folder may be the home folder itself: the data then lies below it).
bool may_remove_torrent_data(const TorrentData& data, const std::filesystem::path& home);

// Removes the torrent's own files, then the folders that held them once they are empty; a file
// the user added to those folders stays, and so do they. A symbolic link inside the data is
// removed as a link; a path that runs through a linked folder is left alone, so nothing outside
// the save folder is touched. True when any of the data existed.
bool remove_torrent_data(const TorrentData& data);

// Removes `path` with everything in it, when it lies strictly inside one of `folders` also
// after resolving the links of its parents (the entry itself is removed as it is: a link goes,
// its target stays). True when the path existed and was removed.
bool remove_inside(const std::filesystem::path& path,
                   const std::vector<std::filesystem::path>& folders);

}  // namespace velmora::lifecycle
