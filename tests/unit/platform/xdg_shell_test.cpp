// The desktop entries and default applications, in temporary folders, read back by xdg-mime.
#include "velmora/platform/linux/xdg_shell.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "velmora/host/quick_actions.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

using Reports = std::vector<std::pair<std::string, std::string>>;

// Reads the whole file; a missing file gives an empty string.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates any missing parent folders first, so tests can write deep paths under the temporary
// folder.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Writes a shell script and makes it executable, so the path stands for a real program.
void make_program(const fs::path& file) {
    write_text(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms(0755));
}

// Returns the first whole line that begins with start, or nothing when no line does.
std::optional<std::string> line_starting(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0) {
            return line;
        }
    }
    return std::nullopt;
}

class XdgShellTest : public ::testing::Test {
protected:
    // The client program has to exist before any shell is built from it.
    XdgShellTest() { make_program(exe); }

    // Each call builds a new XdgShell over the same folders, so state carries over between calls
    // only through the files on disk.
    XdgShell shell(const fs::path& program) const { return XdgShell(folders, program); }

    // Every report the code makes is kept as a (text, path) pair; most tests end by expecting none
    // at all.
    host::Shell::ErrorReport recorder() {
        return [this](const std::string& text, const std::string& path) {
            reports.emplace_back(text, path);
        };
    }

    // The default as the freedesktop tools see it, in an environment holding only our folders;
    // a rival installed system-wide claims every type, so only mimeapps.list can name us.
    std::string query_default(const std::string& type) const {
        // The rival is rewritten before every query, so it is in place even after a test has
        // cleared folders.
        write_text(dir / "system" / "applications" / "rival.desktop",
                   "[Desktop Entry]\nType=Application\nName=Rival\nExec=/bin/true %u\n"
                   "InitialPreference=9\nMimeType=application/x-bittorrent;"
                   "x-scheme-handler/magnet;application/x-vtr;\n");
        // env -i empties the environment, so xdg-mime sees only these variables and never the real
        // user's settings.
        test::ChildProcess query(
            {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
             "XDG_CONFIG_HOME=" + folders.config_home.string(),
             "XDG_DATA_HOME=" + folders.data_home.string(),
             "XDG_DATA_DIRS=" + (dir / "system").string(),
             "XDG_CONFIG_DIRS=" + (dir / "system").string(), "XDG_CURRENT_DESKTOP=X-Generic",
             "xdg-mime", "query", "default", type},
            {});
        // The query has eight seconds and must exit with 0; on failure its stderr is shown.
        EXPECT_EQ(query.wait(std::chrono::seconds(8)), 0) << query.stderr_text();
        std::string answer = query.stdout_text();
        // xdg-mime ends its answer with a newline, which is stripped so it compares equal to a
        // bare entry name.
        while (!answer.empty() && answer.back() == '\n') {
            answer.pop_back();
        }
        return answer;
    }

    test::TempDir dir;
    // The third member, the system data folders, is left empty here; only the installed-client
    // test fills it.
    ShellFolders folders{dir / "config", dir / "data", {}};
    fs::path exe = dir / "bin" / "velmora";
    Reports reports;
};

TEST_F(XdgShellTest, RegisteringMakesTheClientTheDefaultTheDesktopSees) {
    auto ours = shell(exe);
    // Before registering, the client is not the default, and the rival's higher preference wins
    // every type.
    EXPECT_FALSE(ours.is_default_client(recorder()));
    EXPECT_EQ(query_default("application/x-bittorrent"), "rival.desktop");

    ours.register_associations(recorder());

    EXPECT_TRUE(ours.is_default_client(recorder()));
    for (const char* type :
         {"application/x-bittorrent", "x-scheme-handler/magnet", "application/x-vtr"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(query_default(type), kDesktopEntryName);
    }
    const std::string entry = read_text(ours.desktop_entry_path());
    // A plain path is written unquoted, followed by the %u field code.
    EXPECT_EQ(line_starting(entry, "Exec="), "Exec=" + exe.string() + " %u");
    EXPECT_EQ(line_starting(entry, "MimeType="),
              "MimeType=application/x-bittorrent;x-scheme-handler/magnet;application/x-vtr;");
    // the package is only useful if the MIME tools accept it
    if (fs::exists("/usr/bin/update-mime-database")) {
        // The globs file is checked only where the MIME database tool exists to build it.
        EXPECT_NE(read_text(folders.data_home / "mime" / "globs2").find("application/x-vtr:*.vtr"),
                  std::string::npos);
    }
    EXPECT_TRUE(reports.empty());
}

// The user's list lives in a dotfiles folder and is linked into place, as such tools do.
TEST_F(XdgShellTest, KeepsTheUsersOtherSettingsAndWritesOurKeysOnce) {
    const fs::path users_file = dir / "dotfiles" / "mimeapps.list";
    write_text(users_file,
               "# my settings\n"
               "[Default Applications]\n"
               "text/plain=editor.desktop\n"
               "application/x-bittorrent=rival.desktop\n"
               "\n"
               "[Added Associations]\n"
               "application/x-bittorrent=rival.desktop;\n"
               "image/png=viewer.desktop;\n"
               "\n"
               "[Removed Associations]\n"
               "x-scheme-handler/magnet=velmora.desktop;browser.desktop;\n"
               "application/x-vtr=velmora.desktop;\n"
               "\n"
               "[X-Custom]\n"
               "key = value\n");
    fs::create_directories(folders.config_home);
    // mimeapps.list is a symlink, so the code must write through the link and not replace it with
    // a plain file.
    fs::create_symlink(users_file, folders.config_home / "mimeapps.list");
    auto ours = shell(exe);
    ours.register_associations(recorder());
    // Registering a second time must not add our keys again.
    ours.register_associations(recorder());

    EXPECT_TRUE(fs::is_symlink(folders.config_home / "mimeapps.list"));
    // In Default Applications our value replaces the rival's in place, and missing keys go at the
    // end of the group. In Added Associations we are put first in the existing list and new keys
    // are appended. In Removed Associations velmora.desktop is taken out of each value, and a key
    // left empty, like application/x-vtr, is dropped. Comments and unknown groups survive
    // untouched.
    EXPECT_EQ(read_text(users_file),
              "# my settings\n"
              "[Default Applications]\n"
              "text/plain=editor.desktop\n"
              "application/x-bittorrent=velmora.desktop\n"
              "x-scheme-handler/magnet=velmora.desktop\n"
              "application/x-vtr=velmora.desktop\n"
              "\n"
              "[Added Associations]\n"
              "application/x-bittorrent=velmora.desktop;rival.desktop;\n"
              "image/png=viewer.desktop;\n"
              "x-scheme-handler/magnet=velmora.desktop;\n"
              "application/x-vtr=velmora.desktop;\n"
              "\n"
              "[Removed Associations]\n"
              "x-scheme-handler/magnet=browser.desktop;\n"
              "\n"
              "[X-Custom]\n"
              "key = value\n");
    EXPECT_TRUE(reports.empty());
}

TEST_F(XdgShellTest, IsNoLongerTheDefaultOnceAnythingItReliesOnChanged) {
    // Builds a change that swaps our Default Applications line for the type with one naming
    // another entry.
    const auto own_for = [this](const char* type, const char* program) {
        return [this, type, program] {
            const fs::path list = folders.config_home / "mimeapps.list";
            std::string text = read_text(list);
            const std::string ours = std::string(type) + "=velmora.desktop\n";
            text.replace(text.find(ours), ours.size(), std::string(type) + "=" + program + "\n");
            write_text(list, text);
        };
    };
    struct Case {
        const char* change;
        std::function<void()> apply;
        fs::path checking_exe;
    };
    const fs::path moved = dir / "moved" / "velmora";
    // Each case breaks one thing the default check depends on. "the program moved" changes no
    // file; it checks with a different program path, which the Exec line does not name.
    const std::vector<Case> cases = {
        {"another program owns torrent files", own_for("application/x-bittorrent", "rival.desktop"),
         exe},
        {"another program owns magnet links", own_for("x-scheme-handler/magnet", "rival.desktop"),
         exe},
        {"the program moved", [] {}, moved},
        {"the desktop entry is gone", [this] { fs::remove(shell(exe).desktop_entry_path()); }, exe},
        {"mimeapps.list is gone", [this] { fs::remove(folders.config_home / "mimeapps.list"); },
         exe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Registering again at the start of each case rebuilds whatever the previous case removed.
        shell(exe).register_associations(recorder());
        c.apply();
        EXPECT_FALSE(shell(c.checking_exe).is_default_client(recorder()));
    }
    // the moved program registers again and is the default at its new place
    shell(moved).register_associations(recorder());
    EXPECT_TRUE(shell(moved).is_default_client(recorder()));
    EXPECT_TRUE(reports.empty());
}

TEST(ExecProgramWord, QuotesOnlyWhatTheDesktopWouldSplitOrExpandAndReadsBack) {
    struct Case {
        std::string program;
        std::string word;  // as it stands in the file
    };
    const std::vector<Case> cases = {
        {"/usr/bin/velmora", "/usr/bin/velmora"},
        {"/opt/my apps/velmora", "\"/opt/my apps/velmora\""},
        {"/opt/say \"hi\"/velmora", "\"/opt/say \\\\\"hi\\\\\"/velmora\""},
        {"/opt/$HOME/`x`/velmora", "\"/opt/\\\\$HOME/\\\\`x\\\\`/velmora\""},
        {"/opt/back\\slash/velmora", "\"/opt/back\\\\\\\\slash/velmora\""},
        {"/opt/it's/velmora", "\"/opt/it's/velmora\""},
        {"/opt/100%/velmora", "/opt/100%%/velmora"},
        {"/opt/100% done/velmora", "\"/opt/100%% done/velmora\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(exec_program_word(c.program), c.word);
        // exec_program reverses the quoting, drops the trailing field code and returns the program
        // path, so every word reads back to its program.
        EXPECT_EQ(exec_program(c.word + " %u"), c.program);
    }
    // An unclosed quote, or a line of blanks only, yields an empty program.
    EXPECT_EQ(exec_program("\"/opt/never closed %u"), "");
    EXPECT_EQ(exec_program("   "), "");
}

TEST_F(XdgShellTest, AProgramPathWithABlankAndAQuoteRoundTripsThroughTheEntry) {
    const fs::path odd = dir / "my \"odd\" dir" / "velmora";
    make_program(odd);
    auto ours = shell(odd);
    ours.register_associations(recorder());

    // The blank forces quotes around the whole path, and each quote in it is written as \\".
    EXPECT_EQ(line_starting(read_text(ours.desktop_entry_path()), "Exec="),
              "Exec=\"" + dir.path().string() + "/my \\\\\"odd\\\\\" dir/velmora\" %u");
    EXPECT_TRUE(ours.is_default_client(recorder()));
    // A shell for the plain program path is not the default, because the entry names the odd path.
    EXPECT_FALSE(shell(exe).is_default_client(recorder()));
}

// Returns the value of key inside [group] only; each header line switches in_group on or off, and
// the first match wins.
std::optional<std::string> group_value(const std::string& text,
                                       const std::string& group,
                                       const std::string& key) {
    std::istringstream lines(text);
    bool in_group = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) {
            in_group = line == "[" + group + "]";
        } else if (in_group && line.starts_with(key + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

// Each quick action starts the same program as the entry itself, with its own option.
TEST_F(XdgShellTest, TheEntryOffersTheQuickActionsAndTheDesktopAcceptsIt) {
    // A quote, a blank and a percent sign in one path exercise every kind of escaping in the
    // action lines.
    const fs::path odd = dir / "my \"odd\" 100% dir" / "velmora";
    make_program(odd);
    for (const auto& program : {exe, odd}) {
        SCOPED_TRACE(program);
        auto ours = shell(program);
        ours.register_associations(recorder());
        const std::string entry = read_text(ours.desktop_entry_path());
        // The actions are listed in this order, with a trailing semicolon.
        EXPECT_EQ(group_value(entry, "Desktop Entry", "Actions"),
                  "pause-all;resume-all;stop-all;user-guide;");
        for (const auto& action : host::kQuickActions) {
            SCOPED_TRACE(action.id);
            const std::string group = "Desktop Action " + std::string(action.id);
            EXPECT_EQ(group_value(entry, group, "Name"), action.caption);
            const auto exec = group_value(entry, group, "Exec").value_or("");
            // Each action's Exec must parse back to the same program and then add --action= with
            // the action's id.
            EXPECT_EQ(exec_program(exec), program.string());
            EXPECT_TRUE(exec.ends_with(" --action=" + std::string(action.id))) << exec;
        }
        // The validator runs only where it is present, and it must pass with no output at all,
        // warnings included.
        if (fs::exists("/usr/bin/desktop-file-validate")) {
            test::ChildProcess validate(
                {"/usr/bin/desktop-file-validate", ours.desktop_entry_path().string()}, {});
            EXPECT_EQ(validate.wait(std::chrono::seconds(8)), 0);
            EXPECT_EQ(validate.stdout_text() + validate.stderr_text(), "");
        }
    }
    EXPECT_TRUE(reports.empty());
}

// An installed client registers the package's entry, which the desktop finds first among the
// system's folders; a copy launching an earlier build would hide it, one launching us stays.
TEST_F(XdgShellTest, AnInstalledClientRegistersThePackagesEntry) {
    const fs::path old_build = dir / "build" / "velmora";
    // It differs from what the client would write only by an extra line, so it stands for a copy
    // the user edited.
    const std::string edited = desktop_entry_text(exe) + "NoDisplay=true\n";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> system_entries;  // folder, text
        std::optional<std::string> user_copy;
        bool installed;
        bool copy_kept;
        bool is_default;
    };
    // The client counts as installed only when the first system folder holding the entry names
    // this program. When installed, a user copy written for any build is removed, while an edited
    // copy is kept. When not installed, a copy is kept because registering writes it. Every case
    // ends as the default.
    const std::vector<Case> cases = {
        {"installed, an older build's copy of another form",
         {{"share2", desktop_entry_text(exe)}},
         "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" + old_build.string() + " %u\n",
         true,
         false,
         true},
        {"installed, a build's copy",
         {{"share2", desktop_entry_text(exe)}},
         desktop_entry_text(old_build),
         true,
         false,
         true},
        {"installed, no copy",
         {{"share1", desktop_entry_text(exe)}},
         std::nullopt,
         true,
         false,
         true},
        {"installed, the user's own copy",
         {{"share2", desktop_entry_text(exe)}},
         edited,
         true,
         true,
         true},
        {"an earlier folder names another program",
         {{"share1", desktop_entry_text(old_build)}, {"share2", desktop_entry_text(exe)}},
         std::nullopt,
         false,
         true,
         true},
        {"not installed", {}, desktop_entry_text(old_build), false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the folders keeps one case's entries, copies and lists from leaking into the
        // next.
        fs::remove_all(folders.data_home);
        fs::remove_all(folders.config_home);
        fs::remove_all(dir / "share1");
        fs::remove_all(dir / "share2");
        for (const auto& [folder, text] : c.system_entries) {
            write_text(dir / folder / "applications" / kDesktopEntryName, text);
        }
        if (c.user_copy) {
            write_text(folders.data_home / "applications" / kDesktopEntryName, *c.user_copy);
        }
        ShellFolders with_system = folders;
        with_system.data_dirs = {dir / "share1", dir / "share2"};
        // The shell is built directly here, because the shared helper leaves the system folders
        // empty.
        XdgShell ours(with_system, exe);

        EXPECT_EQ(ours.installed_entry_path().has_value(), c.installed);
        ours.register_associations(recorder());

        EXPECT_EQ(fs::exists(ours.desktop_entry_path()), c.copy_kept);
        // The MIME package is written only when no installed entry exists.
        EXPECT_EQ(fs::exists(ours.mime_package_path()), !c.installed);
        // mimeapps.list always names our entry, whichever entry the desktop ends up launching.
        EXPECT_EQ(line_starting(read_text(ours.mimeapps_path()), "x-scheme-handler/magnet="),
                  "x-scheme-handler/magnet=velmora.desktop");
        EXPECT_EQ(ours.is_default_client(recorder()), c.is_default);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(XdgShellTest, RunAtLogOnKeepsOneEntryAndRemovesIt) {
    auto ours = shell(exe);
    const fs::path autostart = folders.config_home / "autostart";
    EXPECT_FALSE(ours.runs_at_log_on(recorder()));
    // The return value reports whether the program runs at log-on afterwards, so turning it off
    // when it was never on gives false.
    EXPECT_FALSE(ours.set_run_at_log_on(false, recorder()));

    EXPECT_TRUE(ours.set_run_at_log_on(true, recorder()));
    EXPECT_TRUE(ours.set_run_at_log_on(true, recorder()));
    EXPECT_TRUE(ours.runs_at_log_on(recorder()));
    // Turning it on twice leaves exactly one file in the autostart folder.
    const auto entries = std::distance(fs::directory_iterator(autostart), fs::directory_iterator());
    EXPECT_EQ(entries, 1);
    const std::string entry = read_text(autostart / kDesktopEntryName);
    // The log-on entry starts the program with /m, where the association entry used %u.
    EXPECT_EQ(line_starting(entry, "Exec="), "Exec=" + exe.string() + " /m");
    // Only the presence of the line is checked; the optional is true when such a line exists.
    EXPECT_TRUE(line_starting(entry, "X-GNOME-Autostart-enabled=true"));

    EXPECT_FALSE(ours.set_run_at_log_on(false, recorder()));
    EXPECT_FALSE(fs::exists(autostart / kDesktopEntryName));

    // an entry that names no program starts nothing
    write_text(autostart / kDesktopEntryName, "[Desktop Entry]\nType=Application\nExec=\n");
    // An empty Exec value counts as not running at log-on.
    EXPECT_FALSE(ours.runs_at_log_on(recorder()));
    EXPECT_TRUE(reports.empty());
}

// Each case uses one of two traps. Either the config home lies below a regular file, so no folder
// can be made there, or the list is a symlink to itself and the autostart entry is a folder. Each
// case expects at most one report per call. Reads under the blocked config report nothing.
TEST_F(XdgShellTest, FilesThatCannotBeWrittenOrReadAreReportedOncePerCall) {
    struct Case {
        const char* setting;
        std::function<void(host::Shell&, const host::Shell::ErrorReport&)> call;
        bool config_under_a_file;  // else: mimeapps.list links to itself, the log-on entry is a
                                   // folder
        std::vector<fs::path> reported;
    };
    const fs::path blocked_config = dir / "blocker" / "config";
    // A regular file where a folder is expected makes every path below it impossible to create.
    write_text(dir / "blocker", "a file, not a folder");
    const std::vector<Case> cases = {
        {"log-on entry under a file",
         [](host::Shell& s, const auto& r) { EXPECT_FALSE(s.set_run_at_log_on(true, r)); },
         true,
         {blocked_config / "autostart" / kDesktopEntryName}},
        {"log-on state under a file",
         [](host::Shell& s, const auto& r) { EXPECT_FALSE(s.runs_at_log_on(r)); },
         true,
         {}},
        {"removing the log-on entry under a file",
         [](host::Shell& s, const auto& r) { EXPECT_FALSE(s.set_run_at_log_on(false, r)); },
         true,
         {}},
        {"registering under a file",
         [](host::Shell& s, const auto& r) { s.register_associations(r); },
         true,
         {blocked_config / "mimeapps.list"}},
        {"checking under a file",
         [](host::Shell& s, const auto& r) { EXPECT_FALSE(s.is_default_client(r)); },
         true,
         {}},
        {"a log-on entry that is a folder, failing both write and read-back",
         [](host::Shell& s, const auto& r) { EXPECT_FALSE(s.set_run_at_log_on(true, r)); },
         false,
         {folders.config_home / "autostart" / kDesktopEntryName}},
        {"registering over an unreadable list",
         [](host::Shell& s, const auto& r) { s.register_associations(r); },
         false,
         {folders.config_home / "mimeapps.list"}},
        {"checking an unreadable list",
         [](host::Shell& s, const auto& r) { EXPECT_FALSE(s.is_default_client(r)); },
         false,
         {folders.config_home / "mimeapps.list"}},
    };
    fs::create_directories(folders.config_home / "autostart" / kDesktopEntryName);
    // A relative link to its own name resolves to itself, so opening the list fails.
    fs::create_symlink("mimeapps.list", folders.config_home / "mimeapps.list");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        reports.clear();
        // A new subject for each case, pointed at either the blocked config or the trapped one,
        // with no system folders.
        XdgShell subject(
            {c.config_under_a_file ? blocked_config : folders.config_home, folders.data_home, {}},
            exe);
        c.call(subject, recorder());
        std::vector<fs::path> paths;
        for (const auto& [text, path] : reports) {
            // Each report must say something; only the paths are compared against the case.
            EXPECT_FALSE(text.empty());
            paths.emplace_back(path);
        }
        EXPECT_EQ(paths, c.reported);
    }
    // a list that could not be read is not replaced by one holding only our keys
    EXPECT_TRUE(fs::is_symlink(folders.config_home / "mimeapps.list"));
}

// Only the temporary folders are ever named, so the real home stays out of reach.
TEST(ShellFoldersFromEnvironment, FallsBackBelowHomeForUnsetOrRelativeFolders) {
    // HOME and both XDG variables are saved first and restored at the end, so later tests see the
    // environment unchanged.
    test::TempDir home;
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    struct Case {
        std::optional<std::string> config;
        std::optional<std::string> data;
        fs::path expected_config;
        fs::path expected_data;
    };
    // Unset values fall back to .config and .local/share below HOME; absolute paths are taken as
    // given; a relative path or an empty string falls back too.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, home / ".config", home / ".local/share"},
        {(home / "c").string(), (home / "d").string(), home / "c", home / "d"},
        {"relative/c", "", home / ".config", home / ".local/share"},
    };
    ::setenv("HOME", home.path().c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.value_or("(unset)"));
        for (const auto& [name, value] :
             {std::pair{"XDG_CONFIG_HOME", c.config}, std::pair{"XDG_DATA_HOME", c.data}}) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        const ShellFolders folders = shell_folders_from_environment();
        EXPECT_EQ(folders.config_home, c.expected_config);
        EXPECT_EQ(folders.data_home, c.expected_data);
    }
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
}

}  // namespace
}  // namespace velmora::platform
