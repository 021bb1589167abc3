// Application folders from the XDG conventions, overridable for tests and portable runs.
#include "velmora/host/app_paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace velmora::host {
namespace {

namespace fs = std::filesystem;

// Treats an unset variable and one set to the empty string alike, so either case falls through to
// the caller's default.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// Strips every trailing '/' but keeps a lone root. For example, "/home/u//" becomes "/home/u", and
// "/" stays "/".
fs::path without_trailing_separator(fs::path p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

// Reads XDG_<key>_DIR from user-dirs.dirs ("$HOME/Downloads" or an absolute path).
std::optional<fs::path> user_dir(const PathEnvironment& env,
                                 const fs::path& home,
                                 const std::string& key) {
    // When XDG_CONFIG_HOME is unset, the file is looked for under home/.config. If the file can't
    // be opened, getline fails at once and the result is nullopt.
    const fs::path config = env.xdg_config_home ? fs::path(*env.xdg_config_home) : home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    const std::string prefix = "XDG_" + key + "_DIR=\"";
    std::string line;
    while (std::getline(in, line)) {
        // Only lines that start with the prefix and end in a closing quote count. The size check
        // stops the prefix's own opening quote from passing as the closing one.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') {
            continue;
        }
        // Takes the text between the quotes. For example, XDG_DOWNLOAD_DIR="$HOME/Downloads"
        // yields "$HOME/Downloads", which becomes home + "/Downloads".
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            return without_trailing_separator(home.string() + value.substr(5));
        }
        // Relative values are skipped and the search goes on. The first usable matching line wins.
        if (!value.empty() && value.front() == '/') {
            return without_trailing_separator(value);
        }
    }
    return std::nullopt;
}

}  // namespace

PathEnvironment PathEnvironment::from_process(std::optional<std::string> home_override) {
    PathEnvironment env;
    // An explicit override (from --home) takes priority over $VELMORA_HOME.
    env.home_override = home_override ? home_override : env_text("VELMORA_HOME");
    env.xdg_data_home = env_text("XDG_DATA_HOME");
    env.xdg_config_home = env_text("XDG_CONFIG_HOME");
    env.home = env_text("HOME");
    env.tmpdir = env_text("TMPDIR");
    return env;
}

AppPaths make_app_paths(const PathEnvironment& env) {
    // Without $HOME, "/tmp" stands in as the home for every home-relative default below.
    const fs::path home = env.home ? fs::path(*env.home) : fs::path("/tmp");
    AppPaths p;
    if (env.home_override) {
        // A relative override is resolved against the current working directory.
        p.appdata_folder = without_trailing_separator(fs::absolute(*env.home_override));
    } else {
        const fs::path data =
            env.xdg_data_home ? fs::path(*env.xdg_data_home) : home / ".local" / "share";
        p.appdata_folder = without_trailing_separator(data / kAppFolderName);
    }
    p.record_folder = p.appdata_folder / "VTR";
    p.user_record_folder = p.record_folder;
    p.language_folder = p.appdata_folder / "ISO-639-1";
    p.advanced_settings_file = p.appdata_folder / "advanced-client-settings.xml";
    p.log_folder = p.appdata_folder / "Log";
    p.desktop_folder = user_dir(env, home, "DESKTOP").value_or(home / "Desktop");
    p.default_download_folder = user_dir(env, home, "DOWNLOAD").value_or(home / "Downloads");
    p.user_download_folder = p.default_download_folder;
    // Unlike the other paths, the temp folder always ends in '/'. For example, TMPDIR=/var/tmp
    // gives "/var/tmp/".
    p.temp_folder = env.tmpdir ? *env.tmpdir : "/tmp/";
    if (p.temp_folder.back() != '/') {
        p.temp_folder += '/';
    }
    return p;
}

std::vector<fs::path> shared_data_folders(const char* data_dirs) {
    const std::string dirs =
        data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
    std::vector<fs::path> folders;
    std::size_t start = 0;
    // Using <= visits the segment after the last ':'. Empty segments, as in "/a::/b", are relative
    // and dropped, giving /a/velmora and /b/velmora.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path dir = dirs.substr(start, end - start);
        if (dir.is_absolute()) {
            folders.push_back(dir / "velmora");
        }
        start = end + 1;
    }
    return folders;
}

void create_private_folder(const fs::path& folder) {
    std::error_code ignored;
    // The error_code overloads keep an existing folder or a denied permission from throwing.
    fs::create_directories(folder, ignored);
    // what the client keeps (records, settings, logs, the page stores) tells what the user
    // downloads: on a machine shared with others, nobody else may look in
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
}

void create_app_folders(const AppPaths& paths) {
    create_private_folder(paths.appdata_folder);
    create_private_folder(paths.record_folder);
    std::error_code ignored;
    // Only the download folder skips the 0700 permissions.
    fs::create_directories(paths.default_download_folder, ignored);
    create_private_folder(paths.language_folder);
    create_private_folder(paths.log_folder);
}

fs::path existing_or(const std::string& text, const fs::path& fallback) {
    std::error_code ec;
    // symlink_status counts a dangling symlink as existing. A status error leaves "not found", so
    // the fallback is returned.
    if (!text.empty() && fs::exists(fs::symlink_status(text, ec))) {
        return text;
    }
    return fallback;
}

}  // namespace velmora::host
