// Command-line options of the client.
#include "velmora/host/command_line.h"

#include <charconv>
#include <string_view>

namespace velmora::host {
namespace {

// Accepts only a whole decimal text from 0 to 65535. from_chars must use up every character, so
// "80x" fails and an empty text fails. A sign fails because the value is unsigned, and "70000"
// parses but is over the limit. Each of these gives nullopt, and the caller then records "bad
// --ui-port".
std::optional<std::uint16_t> read_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// An unknown id does not stop parsing. It only sets the error, and a later faulty option
// overwrites it, so only the last error is kept.
void add_action(CommandLine& out, std::string_view id) {
    if (const auto action = quick_action_named(id)) {
        out.actions.push_back(*action);
    } else {
        out.error = "unknown --action: " + std::string(id);
    }
}

}  // namespace

// Starts at index 1, so the program name is skipped. An option that takes a value consumes the
// next argument by advancing i, whatever that argument is: "--home --ui" makes "--ui" the home
// directory. Errors never stop the loop. Anything not recognised, including "/m" and unknown dash
// options, goes to args in its original order.
CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // True when another argument follows, which is all that "--home", "--ui", "--ui-port" and
        // the separate-value action form require.
        const bool has_value = i + 1 < argc;
        if (arg == "--home" && has_value) {
            out.home = argv[++i];
        } else if (arg == "--ui" && has_value) {
            // The value is consumed even when it names no known kind, so a bad kind does not spill
            // into args.
            const std::string_view kind = argv[++i];
            if (kind == "console") {
                out.ui = UiKind::Console;
            } else if (kind == "web") {
                out.ui = UiKind::Web;
            } else {
                out.error = "unknown --ui engine: " + std::string(kind);
            }
        } else if (arg.starts_with(kQuickActionOption) &&
                   arg.substr(kQuickActionOption.size()).starts_with('=')) {
            add_action(out, arg.substr(kQuickActionOption.size() + 1));
        } else if (arg == kQuickActionOption && has_value) {
            add_action(out, argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--version") {
            out.version = true;
        } else if (arg == "--no-window") {
            out.open_window = false;
        } else if (arg == "--ui-port" && has_value) {
            const auto port = read_port(argv[++i]);
            if (port) {
                out.ui_port = *port;
            } else {
                out.error = "bad --ui-port: " + std::string(argv[i]);
            }
        } else if (arg == "--home" || arg == "--ui" || arg == "--ui-port" ||
                   arg == kQuickActionOption) {
            out.error = std::string(arg) + " needs a value";
        } else {
            out.args.emplace_back(arg);
        }
    }
    return out;
}

std::string usage_text() {
    std::string text =
        "Usage: velmora [OPTION]... [TORRENT-FILE | MAGNET-LINK | RECORD-FILE | /m]...\n"
        "\n"
        "Adds the torrent files (.torrent), magnet links and record files (.vtr) given. When\n"
        "Velmora already runs, they go to the running client and this start ends.\n"
        "\n"
        "Options:\n"
        "  --action=ACTION  do ACTION, as the desktop launcher's menu does; in the running\n"
        "                   client, or in this one once its session is restored (may repeat):\n";
    // Each quick action gets one line: its id after 21 spaces, padded to 34 columns and then its
    // caption. An id of 6 characters gives 27 characters plus 7 spaces of padding. An id longer
    // than 13 characters is cut by resize.
    for (const auto& entry : kQuickActions) {
        std::string line = "                     " + std::string(entry.id);
        line.resize(34, ' ');
        text += line + std::string(entry.caption);
        // The user guide action is marked because it opens the browser and starts no client.
        text += entry.action == QuickAction::UserGuide
                    ? " (opens in the browser; starts no client)\n"
                    : "\n";
    }
    // The option column starts at the same 34th column as the action captions above.
    text +=
        "  --home DIR       keep the settings and torrents in DIR (else $VELMORA_HOME, else\n"
        "                   the client's folder in $XDG_DATA_HOME)\n"
        "  --ui KIND        web (the default): the page in the client's window, or in the\n"
        "                   browser where there is no desktop; console: the page's messages\n"
        "                   on standard input and output\n"
        "  --ui-port N      serve the page on this loopback port (0: any free one)\n"
        "  --no-window      open no window or browser for the page\n"
        "  /m               start minimised (the log-on entry passes it)\n"
        "  -h, --help       show this help and exit\n"
        "  --version        show the version and exit\n";
    return text;
}

}  // namespace velmora::host
