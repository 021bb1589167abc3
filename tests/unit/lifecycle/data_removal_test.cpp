// Deleting a torrent's data takes its files and nothing else, on real files.
#include "velmora/lifecycle/data_removal.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/engine_fixtures.h"
#include "support/temp_dir.h"
#include "velmora/engine/info_hash_hex.h"

namespace velmora::lifecycle {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a nested path can be written in one call.
void write(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// The torrent "album" holds a.bin and disc/b.bin. The helper puts them on disk under the save
// folder, and the running-torrent test relies on a.bin being there without writing it.
class DataRemovalTest : public ::testing::Test {
protected:
    DataRemovalTest() {
        const auto t =
            test::make_test_torrent(save, "album", {{"a.bin", 100}, {"disc/b.bin", 100}});
        record.ti = t.info;
        record.save_path = save.string();
    }

    // Matches on the file's last path component only, so "b.bin" finds disc/b.bin. The answer is
    // -1 when no file matches.
    lt::file_index_t index_of(const std::string& name) const {
        const lt::file_storage& files = record.ti->files();
        for (const lt::file_index_t i : files.file_range()) {
            if (files.file_name(i) == name) {
                return i;
            }
        }
        return lt::file_index_t{-1};
    }

    test::TempDir dir;
    fs::path save = dir / "save";
    lt::add_torrent_params record;
};

// The first removal takes only the torrent's files, so disc stays because the user's notes are
// still in it. Once the notes are gone, a second pass removes the emptied disc and album folders
// but never the save folder. A third call answers false because nothing is left.
TEST_F(DataRemovalTest, TakesTheTorrentsFilesAndFoldersButLeavesTheUsersOwn) {
    write(save / "album" / "disc" / "notes.txt");  // the user's file inside the torrent's folder
    write(save / "other" / "keep.bin");
    const auto data = torrent_data_of(record);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->root, save / "album");

    EXPECT_TRUE(remove_torrent_data(*data));
    EXPECT_FALSE(fs::exists(save / "album" / "a.bin"));
    EXPECT_FALSE(fs::exists(save / "album" / "disc" / "b.bin"));
    EXPECT_TRUE(fs::exists(save / "album" / "disc" / "notes.txt"));
    EXPECT_TRUE(fs::exists(save / "other" / "keep.bin"));

    fs::remove(save / "album" / "disc" / "notes.txt");
    remove_torrent_data(*data);  // nothing of the data is left but its emptied folders
    EXPECT_FALSE(fs::exists(save / "album"));
    EXPECT_TRUE(fs::exists(save));
    EXPECT_FALSE(remove_torrent_data(*data));
}

// The disc folder becomes a link to a folder outside that holds its own b.bin, and a.bin becomes a
// link to an outside file. Removal may delete the links but not what they point to.
TEST_F(DataRemovalTest, NeverFollowsALinkOutOfTheSaveFolder) {
    const fs::path outside = dir / "outside";
    write(outside / "b.bin");
    write(outside / "precious");
    fs::remove_all(save / "album" / "disc");
    fs::create_directory_symlink(outside, save / "album" / "disc");
    fs::remove(save / "album" / "a.bin");
    fs::create_symlink(outside / "precious", save / "album" / "a.bin");

    remove_torrent_data(*torrent_data_of(record));
    EXPECT_TRUE(fs::exists(outside / "b.bin"));  // reached only through the linked folder
    EXPECT_TRUE(fs::exists(outside / "precious"));
    // `symlink_status` is used because `exists` follows the link and would also report a link
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(save / "album" / "a.bin")));  // the link went
}

// A relative rename inside the save folder is the file's new path. The absolute rename points
// outside, so that file drops out of the data entirely, leaving a single file.
TEST_F(DataRemovalTest, RenamedFilesCountUnderTheirNewNamesAndNeverOutsideTheSaveFolder) {
    record.renamed_files[index_of("a.bin")] = "album/renamed.bin";
    record.renamed_files[index_of("b.bin")] = (dir / "elsewhere.bin").string();
    write(dir / "elsewhere.bin");
    write(save / "album" / "renamed.bin");
    const auto data = torrent_data_of(record);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->files.size(), 1U);
    remove_torrent_data(*data);
    EXPECT_FALSE(fs::exists(save / "album" / "renamed.bin"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere.bin"));
}

// A torrent in the session carries its renames in its metadata; the same paths count there.
TEST_F(DataRemovalTest, ARunningTorrentsDataFollowsItsMetadataAndItsPartFileGoesWithIt) {
    // The renames are applied to a copy of the metadata, and the overload taking a save path reads
    // them from there. The part file, named from the torrent key in the save folder, is deleted
    // with the data.
    lt::torrent_info metadata = *record.ti;
    metadata.rename_file(index_of("a.bin"), "album/renamed.bin");
    metadata.rename_file(index_of("b.bin"), (dir / "elsewhere.bin").string());
    write(save / "album" / "renamed.bin");
    write(dir / "elsewhere.bin");
    const fs::path part_file =
        save / ("." + engine::torrent_key(metadata.info_hashes()) + ".parts");
    write(part_file);
    const auto data = torrent_data_of(metadata, save.string());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->files, std::vector<fs::path>{"album/renamed.bin"});
    EXPECT_TRUE(remove_torrent_data(*data));
    EXPECT_FALSE(fs::exists(save / "album" / "renamed.bin"));
    EXPECT_TRUE(fs::exists(save / "album" / "a.bin"));  // no longer a file of the torrent
    EXPECT_FALSE(fs::exists(part_file));
    EXPECT_TRUE(fs::exists(dir / "elsewhere.bin"));
}

// Any ".." step is refused, even "R/../x", which would resolve inside the folder. An empty path
// and an absolute path are refused too, while "./a.bin" stays.
TEST(DataRemoval, OnlyRelativePathsWithoutAStepUpStayInTheSaveFolder) {
    const struct {
        const char* path;
        bool stays;
    } cases[] = {
        {"album/a.bin", true}, {"a.bin", true}, {"./a.bin", true},       {"", false},
        {"/etc/x", false},     {"../x", false}, {"R/../../../x", false}, {"R/../x", false},
        {"R/..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(stays_in_save_folder(c.path), c.stays);
    }
}

// The root must lie below an absolute save folder. The save folder may be the home folder itself
// but not "/" or a folder above home. A root above the save folder is refused.
TEST(DataRemoval, NoDeletionUnderTheRootOrAboveTheHomeFolder) {
    const struct {
        const char* save;
        const char* root;
        bool allowed;
    } cases[] = {
        {"/home/user/Downloads", "/home/user/Downloads/film", true},
        {"/home/user", "/home/user/film", true},  // the data lies below the home folder
        {"/", "/tmp", false},
        {"/home", "/home/film", false},
        {"/home/user/Downloads", "/home/user", false},
        {"relative", "relative/film", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(may_remove_torrent_data({c.save, c.root, {}, {}}, "/home/user"), c.allowed);
    }
}

// Without metadata the torrent's files are unknown, so there is no data to delete.
TEST_F(DataRemovalTest, NoMetadataMeansNoDataToDelete) {
    record.ti.reset();
    EXPECT_FALSE(torrent_data_of(record));
}

// The root, relative paths, the home folder with or without a trailing slash, folders above it,
// and a path that resolves to home through ".." are all protected. Other absolute paths are not.
TEST(DataRemoval, ProtectedPaths) {
    const struct {
        const char* path;
        bool is_protected;
    } cases[] = {
        {"/", true},
        {"relative/path", true},
        {"/home/user", true},
        {"/home/user/", true},
        {"/home", true},
        {"/home/user/x/..", true},
        {"/home/user/Downloads/film", false},
        {"/srv/data/film", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_protected_path(c.path, "/home/user"), c.is_protected);
    }
}

// `remove_inside` refuses the allowed folder itself, a path reached through a link, a path outside
// and a missing path. It removes a link itself, leaving its target, and accepts a folder named
// with a trailing slash.
TEST(DataRemoval, RemovesOnlyInsideTheGivenFolders) {
    test::TempDir dir;
    const fs::path downloads = dir / "downloads";
    write(downloads / "film" / "part1");
    write(dir / "outside" / "secret");
    fs::create_directory_symlink(dir / "outside", downloads / "link");

    EXPECT_FALSE(remove_inside(downloads, {downloads}));  // the folder itself
    EXPECT_FALSE(remove_inside(downloads / "link" / "secret", {downloads}));
    EXPECT_TRUE(fs::exists(dir / "outside" / "secret"));
    EXPECT_FALSE(remove_inside(dir / "outside", {downloads}));
    EXPECT_FALSE(remove_inside(downloads / "missing", {downloads}));

    EXPECT_TRUE(remove_inside(downloads / "link", {downloads}));  // the link, not its target
    EXPECT_TRUE(fs::exists(dir / "outside" / "secret"));
    EXPECT_TRUE(remove_inside(downloads / "film/", {downloads}));
    EXPECT_FALSE(fs::exists(downloads / "film"));
}

}  // namespace
}  // namespace velmora::lifecycle
