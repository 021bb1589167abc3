// Prints the page API as JSON: every command list entry's name and arity in dispatch order,
// and the event names. The pages' typed wrappers are generated from it.
//   velmora_dump_bridge_api [--out FILE]
#include <exception>
#include <fstream>
#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/bridge/event_names.h"
#include "velmora/bridge/ui_event_sink.h"
#include "velmora/config/client_settings.h"
#include "velmora/host/app_paths.h"
#include "velmora/host/app_state.h"
#include "velmora/host/command_list.h"
#include "velmora/host/desktop.h"

namespace {

using velmora::bridge::UiValue;

// The list is only read, never dispatched: nothing here is ever asked for.
class NoDesktop final : public velmora::host::Desktop {
public:
    void open_file(const std::filesystem::path&) override {}
    void open_folder(const std::filesystem::path&) override {}
    void show_in_folder(const std::filesystem::path&) override {}
    void play_default_sound() override {}
    std::vector<std::filesystem::path> choose_torrent_files() override { return {}; }
};

// Event sink whose calls return a default UiValue, so building the context needs no page attached.
class NoEvents final : public velmora::bridge::UiEventSink {
public:
    UiValue ui_call(std::string_view, const UiValue&) override { return UiValue(); }
};

// Builds a CommandContext from default-constructed state, paths and settings only so command_list
// can be called; only each entry's name and arity are read.
nlohmann::ordered_json bridge_api() {
    velmora::host::AppState state;
    velmora::host::AppPaths paths;
    velmora::config::ClientSettings settings;
    NoDesktop desktop;
    NoEvents events;
    velmora::host::CommandContext ctx{state, paths, settings, desktop, events};

    // ordered_json keeps insertion order, so commands stay in dispatch order and each object lists
    // name before arity.
    auto commands = nlohmann::ordered_json::array();
    for (const auto& entry : velmora::host::command_list(ctx)) {
        commands.push_back({{"name", entry.name}, {"arity", entry.arity}});
    }
    auto event_names = nlohmann::ordered_json::array();
    // The string_view names are copied into std::string values for the JSON array.
    for (const std::string_view name : velmora::bridge::event::kAll) {
        event_names.push_back(std::string(name));
    }
    return {{"commands", std::move(commands)}, {"events", std::move(event_names)}};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Two-space indent plus a trailing newline; the same text goes to a file or stdout.
        const std::string text = bridge_api().dump(2) + "\n";
        // Only exactly "--out FILE" writes a file; no arguments prints to stdout, and any other
        // count or flag gives usage and exit 2.
        if (argc == 3 && std::string_view(argv[1]) == "--out") {
            // Binary mode keeps newlines untranslated; trunc replaces any old content.
            std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
            out << text;
            // Closing first flushes, so a failed write shows up in the stream state checked next.
            out.close();
            if (!out) {
                std::cerr << "velmora_dump_bridge_api: cannot write " << argv[2] << '\n';
                return 1;
            }
        } else if (argc == 1) {
            std::cout << text;
        } else {
            std::cerr << "usage: velmora_dump_bridge_api [--out FILE]\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "velmora_dump_bridge_api: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
