// Where the folders land for each environment, and the folder setters' fallbacks.
#include "velmora/host/app_paths.h"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velmora::host {
namespace {

// The fake home gets a user-dirs file so the desktop and download folders can be read from it. The
// expectations show that `$HOME` inside it is expanded, and that the trailing slash of "/data/dl/"
// is dropped.
TEST(AppPaths, FollowTheEnvironment) {
    test::TempDir home;
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                       << "XDG_DOWNLOAD_DIR=\"/data/dl/\"\n";
    const std::string h = home.path().string();
    // The environment entries are positional. In the second case the third entry points at a
    // folder with no user-dirs file, and desktop and downloads then fall back to h/Desktop and
    // h/Downloads. In the third case the first entry wins over the XDG data folder and loses its
    // trailing slash.
    const struct {
        const char* label;
        PathEnvironment env;
        std::string appdata;
        std::string desktop;
        std::string downloads;
        std::string temp;
    } cases[] = {
        {"defaults",
         {std::nullopt, std::nullopt, std::nullopt, h, std::nullopt},
         h + "/.local/share/Velmora BitTorrent Client x64",
         h + "/Schreibtisch",
         "/data/dl",
         "/tmp/"},
        {"xdg data home and tmpdir",
         {std::nullopt, "/xdg/data", "/nowhere", h, "/var/tmp"},
         "/xdg/data/Velmora BitTorrent Client x64",
         h + "/Desktop",
         h + "/Downloads",
         "/var/tmp/"},
        {"home override",
         {"/portable/velmora/", "/xdg/data", std::nullopt, h, "/t/"},
         "/portable/velmora",
         h + "/Schreibtisch",
         "/data/dl",
         "/t/"},
    };
    // Every derived folder is checked against the expected appdata folder, so a case only names
    // appdata, desktop, downloads and temp. The temp folder always ends in '/': "/var/tmp" gains
    // one, "/t/" keeps its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const AppPaths p = make_app_paths(c.env);
        EXPECT_EQ(p.appdata_folder, c.appdata);
        EXPECT_EQ(p.record_folder, c.appdata + "/VTR");
        EXPECT_EQ(p.user_record_folder, p.record_folder);
        EXPECT_EQ(p.language_folder, c.appdata + "/ISO-639-1");
        EXPECT_EQ(p.advanced_settings_file, c.appdata + "/advanced-client-settings.xml");
        EXPECT_EQ(p.log_folder, c.appdata + "/Log");
        EXPECT_EQ(p.desktop_folder, c.desktop);
        EXPECT_EQ(p.default_download_folder, c.downloads);
        EXPECT_EQ(p.user_download_folder, p.default_download_folder);
        EXPECT_TRUE(p.completed_downloads_folder.empty());
        EXPECT_EQ(p.temp_folder, c.temp);
    }
}

// An unset or empty variable gives the two defaults. Otherwise each absolute entry gets "velmora"
// appended and loses a trailing slash. A relative entry is skipped, and "::" holds only empty
// entries, so it yields no folders rather than the defaults.
TEST(AppPaths, SharedDataFoldersFollowXdgDataDirs) {
    using Folders = std::vector<std::filesystem::path>;
    const Folders defaults{"/usr/local/share/velmora", "/usr/share/velmora"};
    const struct {
        const char* dirs;
        Folders folders;
    } cases[] = {
        {nullptr, defaults},
        {"", defaults},
        {"/opt/share:relative/share:/usr/share/", {"/opt/share/velmora", "/usr/share/velmora"}},
        {"::", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dirs == nullptr ? "unset" : c.dirs);
        EXPECT_EQ(shared_data_folders(c.dirs), c.folders);
    }
}

// The second `create_app_folders` call must succeed on folders that already exist and must keep
// the file written into the record folder between the calls.
TEST(AppPaths, CreatingTwiceLeavesTheFoldersAndTheirContent) {
    test::TempDir root;
    PathEnvironment env;
    env.home_override = (root / "app").string();
    env.home = (root / "home").string();
    const AppPaths p = make_app_paths(env);
    create_app_folders(p);
    std::ofstream(p.record_folder / "keep.vtr") << "x";
    create_app_folders(p);
    for (const auto& folder : {p.appdata_folder, p.record_folder, p.default_download_folder,
                               p.language_folder, p.log_folder}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(p.record_folder / "keep.vtr"));
}

}  // namespace
}  // namespace velmora::host
