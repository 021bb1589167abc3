// The client's own options, separated from the texts it hands to the add flows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/host/quick_actions.h"

namespace velmora::host {

enum class UiKind { Web, Console };

struct CommandLine {
    UiKind ui = UiKind::Web;
    std::optional<std::string> home;   // --home DIR
    bool open_window = true;           // --no-window clears it
    std::uint16_t ui_port = 0;         // --ui-port N; 0 picks a free port
    std::vector<QuickAction> actions;  // --action=ID, in order; never among the args
    bool help = false;                 // --help: the usage goes out and the client does not start
    bool version = false;              // --version: the version goes out, likewise
    std::vector<std::string> args;     // everything else, in order
    std::optional<std::string> error;  // a malformed option; the client then exits with 2
};

CommandLine parse_command_line(int argc, const char* const* argv);

// What --help prints.
std::string usage_text();

}  // namespace velmora::host
