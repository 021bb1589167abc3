// Desktop entries and mimeapps.list, written so that the user's own lines survive every
// registration and a failed write never leaves a half-written file behind.
#include "velmora/platform/linux/xdg_shell.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velmora/host/quick_actions.h"
#include "velmora/platform/linux/child_spawn.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// The three MIME types the client claims as default in mimeapps.list and lists in its desktop
// entry's MimeType key; the last is the client's own record files, defined by the package below.
constexpr std::string_view kTorrentType = "application/x-bittorrent";
constexpr std::string_view kMagnetType = "x-scheme-handler/magnet";
constexpr std::string_view kRecordType = "application/x-vtr";
constexpr std::string_view kDefaultsGroup = "Default Applications";
constexpr std::string_view kAddedGroup = "Added Associations";
constexpr std::string_view kRemovedGroup = "Removed Associations";
constexpr std::string_view kEntryGroup = "Desktop Entry";

// A shared-mime-info package giving the record type a comment and the "*.vtr" glob;
// register_associations writes it below the data home, and only after a successful write is the
// MIME database rebuilt.
constexpr std::string_view kMimePackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-vtr\">\n"
    "    <comment>Velmora torrent record</comment>\n"
    "    <glob pattern=\"*.vtr\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// One string from its parts, sized once and filled front to back. (Prepending a literal with
// `"x" + str` shifts the string's text, a copy GCC 12 cannot prove free of overlap at -O3.)
std::string concat(std::initializer_list<std::string_view> parts) {
    // The total is summed first so the single reserve below makes every append fit without
    // reallocating; for example, {".", "mimeapps.list", ".velmora-", "42"} reserves 27 bytes.
    std::size_t size = 0;
    for (const auto part : parts) {
        size += part.size();
    }
    std::string joined;
    joined.reserve(size);
    for (const auto part : parts) {
        joined.append(part);
    }
    return joined;
}

// Read errno at once, before any further call can overwrite it.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Within one call each file is reported at most once, however many steps fail on it.
class ReportOnce {
public:
    // Holds the report by reference, so the report must outlive this object; an empty report makes
    // every call do nothing.
    explicit ReportOnce(const host::Shell::ErrorReport& report) : report_(report) {}

    void operator()(const std::error_code& error, const fs::path& file) {
        // The set is keyed by the path as asked for, so a failed read followed by a failed write
        // of the same file yields one report, with the first error.
        if (report_ && reported_.insert(file.string()).second) {
            report_(error.message(), file.string());
        }
    }

private:
    const host::Shell::ErrorReport& report_;
    std::set<std::string> reported_;
};

enum class ReadResult { Read, Missing, Failed };

// On success `text` holds the whole file; on Missing or Failed it is left as the caller passed it,
// because it is cleared only after the open succeeds.
ReadResult read_text(const fs::path& file, std::string& text, ReportOnce& report) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Absence is not an error here: callers treat a missing file as "start empty" or "not set",
    // and it is never reported.
    if (fd < 0) {
        // a folder on the way that is a file means the file cannot exist either
        if (errno == ENOENT || errno == ENOTDIR) {
            return ReadResult::Missing;
        }
        report(last_error(), file);
        return ReadResult::Failed;
    }
    text.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            // A read interrupted by a signal is retried instead of failing the whole load.
            if (errno == EINTR) {
                continue;
            }
            report(last_error(), file);
            ::close(fd);
            return ReadResult::Failed;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ReadResult::Read;
}

// A write may take fewer bytes than offered, so the view advances by what was taken until nothing
// is left; an interrupted write is retried, and any other error leaves errno set for the caller.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Written beside the file and renamed over it, so readers see the old or the new text, never a
// part. A link (dotfile managers keep mimeapps.list as one) is written through, not replaced.
bool write_text(const fs::path& file, std::string_view text, ReportOnce& report) {
    std::error_code error;
    fs::path target = file;
    // When resolving the link fails, `target` stays the link's own path, and the rename below then
    // replaces the link with a plain file.
    if (fs::is_symlink(file, error)) {
        if (auto resolved = fs::canonical(file, error); !error) {
            target = std::move(resolved);
        }
    }
    // Creates missing parents such as ~/.config/autostart, so a first write into a fresh home
    // succeeds.
    fs::create_directories(target.parent_path(), error);
    if (error) {
        report(error, file);
        return false;
    }
    // For example "mimeapps.list" in process 4242 is staged as ".mimeapps.list.velmora-4242" in
    // the same folder, which keeps the rename within one file system.
    const fs::path temp = target.parent_path() / concat({".", target.filename().string(),
                                                         ".velmora-", std::to_string(::getpid())});
    // O_NOFOLLOW keeps a link at the temporary name from redirecting the write; a new file gets
    // 0666 less the umask, replaced below by an existing file's mode.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        report(last_error(), file);
        return false;
    }
    bool ok = write_all(fd, text);
    if (!ok) {
        error = last_error();
    }
    struct stat existing {};
    // Copied only from an existing target; a first write keeps the umask-derived mode.
    if (ok && ::stat(target.c_str(), &existing) == 0) {
        ::fchmod(fd, existing.st_mode & 07777);  // the user's choice of mode stays
    }
    // A failing close counts only when the writes succeeded, so the error reported is always the
    // first one.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = last_error();
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = last_error();
    }
    // Any failure removes the staged file, so no temporary file is left beside the target, and the
    // error is reported against the path the caller named.
    if (!ok) {
        ::unlink(temp.c_str());
        report(error, file);
    }
    return ok;
}

void remove_file(const fs::path& file, ReportOnce& report) {
    // A file already gone, or a folder on its path that is a file, counts as removed.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        report(last_error(), file);
    }
}

// --- key files (desktop entries, mimeapps.list): kept as lines so untouched ones stay as they
// were, comments and odd spacing included.

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    // Only spaces, tabs and carriage returns are stripped, so CRLF files parse; "  Exec=a \r"
    // becomes "Exec=a", and an all-blank line becomes empty.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "a\n\nb\n" gives {"a", "", "b"}: blank lines are kept, a final newline adds no empty line, and
// join_lines below writes every line with a newline, so a file that lacked a final newline gains
// one.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::optional<std::string_view> group_of(std::string_view line) {
    line = trim(line);
    // "[Default Applications]" yields "Default Applications"; spaces around the brackets are
    // tolerated, and "[]" yields an empty name.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return std::nullopt;
    }
    return line.substr(1, line.size() - 2);
}

// The key a "key=value" line sets; nothing for comments, blanks and headers.
std::optional<std::string_view> key_of(std::string_view line) {
    const auto trimmed = trim(line);
    const auto equals = trimmed.find('=');
    // A line starting with '#' is a comment even when it holds '=', and "=x" yields an empty key,
    // not nothing.
    if (trimmed.empty() || trimmed.front() == '#' || equals == std::string_view::npos) {
        return std::nullopt;
    }
    return trim(trimmed.substr(0, equals));
}

std::string_view value_of_line(std::string_view line) {
    // Only called on lines key_of accepted, so the '=' is always found; "Exec = /usr/bin/a %u"
    // yields "/usr/bin/a %u".
    return trim(line.substr(line.find('=') + 1));
}

std::optional<std::string> find_value(const std::vector<std::string>& lines,
                                      std::string_view group,
                                      std::string_view key) {
    bool in_group = false;
    for (const auto& line : lines) {
        if (auto name = group_of(line)) {
            // Every header switches the state, so a group that appears twice in a file is searched
            // in both places, and the first match wins.
            in_group = *name == group;
        } else if (in_group && key_of(line) == key) {
            return std::string(value_of_line(line));
        }
    }
    return std::nullopt;
}

// Removes every line setting `key` in groups named `group`; the index the first one had.
std::optional<std::size_t> erase_key(std::vector<std::string>& lines,
                                     std::string_view group,
                                     std::string_view key) {
    // The index of the first removal is also its original index, since every line removed later
    // lies after it.
    std::optional<std::size_t> first;
    bool in_group = false;
    for (std::size_t i = 0; i < lines.size();) {
        if (auto name = group_of(lines[i])) {
            in_group = *name == group;
        } else if (in_group && key_of(lines[i]) == key) {
            if (!first) {
                first = i;
            }
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            // No advance after erasing: the next line has moved into position i.
            continue;
        }
        ++i;
    }
    return first;
}

// One line for the key, where it stood before or else at the end of the group's entries.
void set_value(std::vector<std::string>& lines,
               std::string_view group,
               std::string_view key,
               std::string_view value) {
    const std::string entry = concat({key, "=", value});
    // A key set before keeps its place, with every duplicate gone; for example a second "x="
    // further down in the same group disappears.
    if (auto at = erase_key(lines, group, key)) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at), entry);
        return;
    }
    std::size_t header = 0;
    while (header < lines.size() && group_of(lines[header]) != group) {
        ++header;
    }
    // A missing group is appended, with one blank line before it when the file does not already
    // end in one.
    if (header == lines.size()) {
        if (!lines.empty() && !trim(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.push_back(concat({"[", group, "]"}));
        lines.push_back(entry);
        return;
    }
    std::size_t end = header + 1;
    while (end < lines.size() && !group_of(lines[end])) {
        ++end;
    }
    // Back over trailing blanks, so for {"[A]", "x=1", "", "[B]"} a new key in A lands at index 2
    // and the blank line still separates the groups.
    while (end > header + 1 && trim(lines[end - 1]).empty()) {
        --end;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), entry);
}

std::vector<std::string> split_list(std::string_view list, char separator = ';') {
    std::vector<std::string> items;
    while (!list.empty()) {
        const auto end = list.find(separator);
        // Blank items are dropped: "a; ;b;" gives {"a", "b"}, and an empty list gives none.
        if (auto item = trim(list.substr(0, end)); !item.empty()) {
            items.emplace_back(item);
        }
        if (end == std::string_view::npos) {
            break;
        }
        list.remove_prefix(end + 1);
    }
    return items;
}

// Keeps every other item in order with a trailing ';': "velmora.desktop;other.desktop" becomes
// "other.desktop;", and a list of only the client becomes empty.
std::string list_without_us(std::string_view list) {
    std::string kept;
    for (const auto& item : split_list(list)) {
        if (item != kDesktopEntryName) {
            kept += item + ";";
        }
    }
    return kept;
}

// Default and first among the added ones; the other programs the user associated stay
// associated, and an earlier removal of the client is undone.
void make_us_default(std::vector<std::string>& lines, std::string_view type) {
    const std::string ours = kDesktopEntryName;
    set_value(lines, kDefaultsGroup, type, ours);
    const auto added = find_value(lines, kAddedGroup, type).value_or("");
    // For example an Added value "other.desktop;velmora.desktop;" becomes
    // "velmora.desktop;other.desktop;", so the client comes first with no duplicate.
    set_value(lines, kAddedGroup, type, ours + ";" + list_without_us(added));
    if (auto removed = find_value(lines, kRemovedGroup, type)) {
        // A Removed list holding only the client is erased entirely rather than left as an empty
        // value.
        if (const auto rest = list_without_us(*removed); rest.empty()) {
            erase_key(lines, kRemovedGroup, type);
        } else {
            set_value(lines, kRemovedGroup, type, rest);
        }
    }
}

bool we_are_default(const std::vector<std::string>& lines, std::string_view type) {
    const auto value = find_value(lines, kDefaultsGroup, type);
    if (!value) {
        return false;
    }
    const auto items = split_list(*value);
    // Only the first item counts, since desktops take the first installed program in the list.
    return !items.empty() && items.front() == kDesktopEntryName;
}

std::string escape_entry_string(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// A backslash at the very end is kept as is, and an unknown escape keeps both characters, so "\\q"
// stays a backslash then 'q'; "\\s" becomes a space even though escape_entry_string never writes
// it.
std::string unescape_entry_string(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        switch (const char next = text[++i]) {
            case 's':
                plain += ' ';
                break;
            case 'n':
                plain += '\n';
                break;
            case 't':
                plain += '\t';
                break;
            case 'r':
                plain += '\r';
                break;
            case '\\':
                plain += '\\';
                break;
            default:
                plain += '\\';
                plain += next;
        }
    }
    return plain;
}

// --- the desktop's cache tools

// Output is discarded and the wait is bounded, so that a stuck tool cannot hold the window;
// one that overruns is reaped in the background. A tool that is not installed is not run.
constexpr std::chrono::milliseconds kToolWait{5000};

// Each call waits at most kToolWait, so register_associations can spend about two such waits on
// the tools.
void run_tool(const std::vector<std::string>& argv) {
    spawn_quiet(argv, ProgramLookup::SearchPath, kToolWait);
}

// An entry a session would start something from: it reads and has an Exec.
bool names_a_program(const fs::path& entry_file, ReportOnce& report) {
    std::string entry;
    if (read_text(entry_file, entry, report) != ReadResult::Read) {
        return false;
    }
    // "Exec=" with nothing after it counts as no program, as does a file that failed or is
    // missing.
    const auto exec = find_value(split_lines(entry), kEntryGroup, "Exec");
    return exec && !exec->empty();
}

// With HOME unset, the fallback folders land below "/".
fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? fs::path(home) : fs::path("/");
}

fs::path xdg_folder(const char* variable, const fs::path& fallback_below_home) {
    const char* value = std::getenv(variable);
    // A relative value is ignored just like an unset one, as the XDG rules require absolute paths.
    if (value != nullptr && fs::path(value).is_absolute()) {
        return value;
    }
    return home_folder() / fallback_below_home;
}

}  // namespace

ShellFolders shell_folders_from_environment() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::vector<fs::path> data_dirs;
    for (const auto& dir : split_list(
             value != nullptr && *value != '\0' ? value : "/usr/local/share:/usr/share", ':')) {
        if (fs::path(dir).is_absolute()) {
            data_dirs.emplace_back(dir);
        }
    }
    return {xdg_folder("XDG_CONFIG_HOME", ".config"),
            xdg_folder("XDG_DATA_HOME", fs::path(".local") / "share"), std::move(data_dirs)};
}

std::string exec_program_word(const std::string& program) {
    // the characters that make the desktop split or expand an unquoted word
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    // "/opt/My App/velmora" is quoted for its space, while "/usr/bin/velmora" stays bare; an empty
    // path is quoted so the word is not lost.
    const bool quoted = program.empty() || program.find_first_of(kReserved) != std::string::npos;
    std::string word = quoted ? "\"" : "";
    for (const char c : program) {
        // Inside quotes these four characters need a backslash: a path a"b becomes "a\"b" before
        // the entry-string escaping doubles each backslash.
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            word += '\\';
        }
        if (c == '%') {
            word += '%';  // a lone one would start a field code
        }
        word += c;
    }
    if (quoted) {
        word += '"';
    }
    // The word escaping comes first and the string escaping last, the order exec_program undoes in
    // reverse.
    return escape_entry_string(word);
}

std::string exec_program(const std::string& exec_value) {
    // String escapes are removed first, then the quoting: "\"/opt/My App/velmora\" %u" yields
    // /opt/My App/velmora, and "/usr/bin/velmora %u" yields /usr/bin/velmora.
    const std::string value = unescape_entry_string(exec_value);
    std::size_t at = value.find_first_not_of(" \t\n");
    if (at == std::string::npos) {
        return {};
    }
    const bool quoted = value[at] == '"';
    if (quoted) {
        ++at;
    }
    std::string program;
    for (; at < value.size(); ++at) {
        char c = value[at];
        if (quoted ? c == '"' : (c == ' ' || c == '\t' || c == '\n')) {
            return program;
        }
        // Inside quotes a backslash takes the next character literally; in either form "%%" gives
        // one '%', matching what exec_program_word wrote.
        if ((quoted && c == '\\') || (c == '%' && value.compare(at, 2, "%%") == 0)) {
            if (++at == value.size()) {
                break;
            }
            c = value[at];
        }
        program += c;
    }
    return quoted ? std::string() : program;  // a quote left open names nothing
}

// The main Exec ends in %u, so a launcher hands over one file or URL, which covers both torrent
// files and magnet links.
std::string desktop_entry_text(const std::filesystem::path& exe) {
    const std::string program = exec_program_word(exe.string());
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Velmora\n"
        "GenericName=BitTorrent Client\n"
        "Comment=Download and share files over BitTorrent\n"
        "Keywords=torrent;magnet;download;p2p;\n"
        "Exec=" +
        program +
        " %u\n"
        "Icon=velmora\n"
        "Terminal=false\n"
        "MimeType=" +
        std::string(kTorrentType) + ";" + std::string(kMagnetType) + ";" +
        std::string(kRecordType) +
        ";\n"
        "Categories=Network;FileTransfer;P2P;\n"
        "Actions=";
    // Every quick action is listed in Actions and also given its own section below, so the two
    // stay in step.
    for (const auto& action : host::kQuickActions) {
        text.append(action.id).append(";");
    }
    text += "\n";
    // A launcher runs an action's Exec as a new start; the single-instance rule hands it to the
    // running client.
    for (const auto& action : host::kQuickActions) {
        text.append("\n[Desktop Action ").append(action.id).append("]\n");
        text.append("Name=").append(action.caption).append("\n");
        text.append("Icon=").append(action.icon).append("\n");
        // Each action launches the same program word as the main entry, so an entry that matches
        // exec_program for the main Exec matches for the actions too.
        text.append("Exec=").append(program).append(" ").append(host::kQuickActionOption);
        text.append("=").append(action.id).append("\n");
    }
    return text;
}

std::string_view record_mime_package() {
    return kMimePackage;
}

XdgShell::XdgShell(ShellFolders folders, std::filesystem::path exe)
    : folders_(std::move(folders)), exe_(std::move(exe)) {}

std::filesystem::path XdgShell::desktop_entry_path() const {
    return folders_.data_home / "applications" / kDesktopEntryName;
}

std::filesystem::path XdgShell::mime_package_path() const {
    return folders_.data_home / "mime" / "packages" / "velmora-vtr.xml";
}

std::filesystem::path XdgShell::mimeapps_path() const {
    return folders_.config_home / "mimeapps.list";
}

std::filesystem::path XdgShell::autostart_path() const {
    return folders_.config_home / "autostart" / kDesktopEntryName;
}

// Built from the same program word as the main entry, so names_a_program and the Exec checks see
// the same exe_.
std::string XdgShell::autostart_text() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora\n"
           "Exec=" +
           exec_program_word(exe_.string()) +
           " /m\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::filesystem::path> XdgShell::installed_entry_path() const {
    // An empty report: errors met while probing the system folders are never reported.
    const host::Shell::ErrorReport unreported;
    ReportOnce once(unreported);
    for (const auto& dir : folders_.data_dirs) {
        const fs::path entry_file = dir / "applications" / kDesktopEntryName;
        std::string entry;
        switch (read_text(entry_file, entry, once)) {
            case ReadResult::Missing:
                continue;
            case ReadResult::Failed:
                // An unreadable entry gives no answer, rather than looking further down where the
                // desktop would not.
                return std::nullopt;
            case ReadResult::Read:
                break;
        }
        const auto exec = find_value(split_lines(entry), kEntryGroup, "Exec");
        if (exec && exec_program(*exec) == exe_.string()) {
            return entry_file;
        }
        return std::nullopt;  // the desktop sees this one, not one further down
    }
    return std::nullopt;
}

void XdgShell::register_associations(const ErrorReport& report) {
    ReportOnce once(report);
    // The installed path needs no written entry or MIME package; only a user copy that launches
    // another program is removed, and a copy that cannot be read is left alone.
    if (installed_entry_path()) {
        // A copy that launches this program is the user's to keep; one an earlier build or
        // another copy wrote would hide the package's entry behind a program elsewhere.
        std::string copy;
        if (read_text(desktop_entry_path(), copy, once) == ReadResult::Read) {
            const auto exec = find_value(split_lines(copy), kEntryGroup, "Exec");
            if (!exec || exec_program(*exec) != exe_.string()) {
                remove_file(desktop_entry_path(), once);
            }
        }
    } else {
        write_text(desktop_entry_path(), desktop_entry_text(exe_), once);
        // The MIME database is rebuilt only when the package file was actually written.
        if (write_text(mime_package_path(), kMimePackage, once)) {
            run_tool({"update-mime-database", (folders_.data_home / "mime").string()});
        }
    }
    // an existing list that cannot be read is left alone rather than replaced by ours alone
    std::string mimeapps;
    // A missing list starts from no lines and is created; only a failed read skips the defaults.
    if (read_text(mimeapps_path(), mimeapps, once) != ReadResult::Failed) {
        auto lines = split_lines(mimeapps);
        for (const auto type : {kTorrentType, kMagnetType, kRecordType}) {
            make_us_default(lines, type);
        }
        write_text(mimeapps_path(), join_lines(lines), once);
    }
    // Runs in both branches, after mimeapps.list, so the cache reflects both the entry and the
    // defaults.
    run_tool({"update-desktop-database", "-q", (folders_.data_home / "applications").string()});
}

bool XdgShell::is_default_client(const ErrorReport& report) {
    ReportOnce once(report);
    std::string mimeapps;
    if (read_text(mimeapps_path(), mimeapps, once) != ReadResult::Read) {
        return false;
    }
    const auto lines = split_lines(mimeapps);
    // Only the magnet and torrent types are checked; the record type's default does not change the
    // answer.
    if (!we_are_default(lines, kMagnetType) || !we_are_default(lines, kTorrentType)) {
        return false;
    }
    // an entry left behind by a copy that has since moved would launch nothing; the user's
    // entry hides the package's
    std::string entry;
    switch (read_text(desktop_entry_path(), entry, once)) {
        case ReadResult::Read:
            break;
        case ReadResult::Missing:
            // With no user entry, the package's entry has to launch this program for the client to
            // count as default.
            return installed_entry_path().has_value();
        case ReadResult::Failed:
            return false;
    }
    const auto exec = find_value(split_lines(entry), kEntryGroup, "Exec");
    return exec && exec_program(*exec) == exe_.string();
}

bool XdgShell::set_run_at_log_on(bool on, const ErrorReport& report) {
    ReportOnce once(report);
    if (on) {
        write_text(autostart_path(), autostart_text(), once);
    } else {
        remove_file(autostart_path(), once);
    }
    // The answer is read back from the file, so it reports the state reached even when the write
    // or removal failed.
    return names_a_program(autostart_path(), once);
}

bool XdgShell::runs_at_log_on(const ErrorReport& report) {
    ReportOnce once(report);
    return names_a_program(autostart_path(), once);
}

}  // namespace velmora::platform
