// Where the client keeps its files, worked out once at start-up.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::host {

// Paths are UTF-8 and carry no trailing separator, except `temp_folder`.
struct AppPaths {
    std::filesystem::path appdata_folder;
    std::filesystem::path record_folder;
    std::filesystem::path user_record_folder;
    std::filesystem::path language_folder;
    std::filesystem::path advanced_settings_file;
    std::filesystem::path log_folder;
    std::filesystem::path desktop_folder;
    std::filesystem::path default_download_folder;
    std::filesystem::path user_download_folder;
    std::filesystem::path completed_downloads_folder;
    std::string temp_folder;
    // Data installed for every user (the country database of a new install); empty unless the
    // process start fills it in, so a client built by a test sees only its own folders.
    std::vector<std::filesystem::path> shared_data_folders;
    // Held while the gui thread changes one of the user's folders, and by every other thread
    // that reads one (the tick, the add workers). Shared so that the paths stay copyable.
    std::shared_ptr<std::mutex> folders_lock = std::make_shared<std::mutex>();
};

// A copy of one of the user's folders, taken under the folders lock. Thread: any.
inline std::filesystem::path shared_folder(const AppPaths& paths,
                                           std::filesystem::path AppPaths::*folder) {
    const std::lock_guard lock(*paths.folders_lock);
    return paths.*folder;
}

// The environment the folders derive from; read once from the process environment.
struct PathEnvironment {
    std::optional<std::string> home_override;  // --home, else $VELMORA_HOME
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<std::string> tmpdir;

    static PathEnvironment from_process(std::optional<std::string> home_override);
};

inline constexpr const char* kAppFolderName = "Velmora BitTorrent Client x64";

AppPaths make_app_paths(const PathEnvironment& env);

// The client's folders in the system's data folders ($XDG_DATA_DIRS, given as `data_dirs`,
// or /usr/local/share and /usr/share), in their order; relative entries do not count.
std::vector<std::filesystem::path> shared_data_folders(const char* data_dirs);

// Creates the folders in their fixed order; failures are ignored (an existing folder is the
// normal case, and a missing one shows up where it is used). The app data folder and the
// client's folders in it are the user's alone (0700, an existing one too); the download
// folder keeps the user's umask.
void create_app_folders(const AppPaths& paths);
// Creates `folder` (and its parents, with the umask) and makes it the user's alone.
void create_private_folder(const std::filesystem::path& folder);

// A user-chosen folder: the text when something exists there, otherwise the fallback.
std::filesystem::path existing_or(const std::string& text, const std::filesystem::path& fallback);

}  // namespace velmora::host
