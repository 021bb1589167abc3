// Flag commands and the settings the page hands back at start-up.
#include "velmora/host/settings_commands.h"

#include <cmath>
#include <limits>

#include "velmora/config/client_settings.h"
#include "velmora/engine/status_reports.h"
#include "velmora/host/app_paths.h"
#include "velmora/host/app_state.h"
#include "velmora/host/torrent_commands.h"

namespace velmora::host {
namespace {

using bridge::CommandArgs;
using bridge::CommandEntry;
using bridge::UiValue;
using bridge::UsualResult;
using config::ClientSettings;

// One row per boolean setting: the command names the page calls to write and to read it, and a
// pointer to the ClientSettings member both commands act on.
struct FlagCommand {
    const char* setter;  // nullptr: no setter
    const char* getter;  // nullptr: no getter
    bool ClientSettings::*field;
};

// Each row gives at most two commands; the last three rows give only a setter, so the page can
// write close_tray, auto_start and auto_stop but has no command here to read them back.
constexpr FlagCommand kFlagCommands[] = {
    {"set_update_only_changed_torrents", "get_update_only_changed_torrents",
     &ClientSettings::update_only_changed_torrents},
    {"set_pre_allocate_files", "get_pre_allocate_files", &ClientSettings::pre_allocate_files},
    {"set_bep53", "get_bep53", &ClientSettings::bep53},
    {"set_add_trackers_duplicate", "get_add_trackers_duplicate",
     &ClientSettings::add_trackers_duplicate},
    {"set_tray_minimize", "get_tray_minimize", &ClientSettings::tray_minimize},
    {"set_tray_close", nullptr, &ClientSettings::close_tray},
    {"set_auto_start", nullptr, &ClientSettings::auto_start},
    {"set_auto_stop", nullptr, &ClientSettings::auto_stop},
};

// The page keeps totals as numbers of any size; anything else counts as nothing.
std::int64_t read_byte_total(const UiValue& v) {
    // Starting at zero makes a value that is neither an int nor a float (text, null, an array)
    // fall through to the zero check below and count as nothing.
    double bytes = 0;
    if (v.is_int()) {
        bytes = v.as_int();
    } else if (v.is_float()) {
        bytes = v.as_float();
    }
    // NaN, both infinities, zero and negative totals all give 0; for example -5.0 gives 0.
    if (!std::isfinite(bytes) || bytes <= 0) {
        return 0;
    }
    // Clamps before the cast, because converting a double at or above 2^63 to int64 is undefined;
    // the maximum rounds up to exactly 2^63 as a double, so 1e19 gives the int64 maximum.
    // Fractions below it are cut toward zero, so 12.9 gives 12.
    if (bytes >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(bytes);
}

std::string text_or_empty(const UiValue& v) {
    return v.is_string() ? v.as_string() : std::string();
}

}  // namespace

// Each table row yields a setter entry, a getter entry or both. The lambdas hold `settings` by
// reference, so it must outlive the returned entries.
std::vector<CommandEntry> setting_flag_commands(ClientSettings& settings) {
    std::vector<CommandEntry> rows;
    for (const auto& flag : kFlagCommands) {
        // Copied into a local so that each lambda captures the member pointer by value.
        bool ClientSettings::*field = flag.field;
        if (flag.setter != nullptr) {
            rows.push_back(
                {flag.setter, 1, UsualResult::False, [&settings, field](const CommandArgs& args) {
                     // The setter answers with the value read back after the write, so the page
                     // sees what the setting now holds.
                     config::write_shared(settings.*field, args.bool_at(0));
                     return UiValue(settings.*field);
                 }});
        }
        if (flag.getter != nullptr) {
            rows.push_back(
                {flag.getter, 0, UsualResult::False,
                 [&settings, field](const CommandArgs&) { return UiValue(settings.*field); }});
        }
    }
    return rows;
}

// The number is stored as given, with no range check, and echoed back.
UiValue cmd_set_bandwith_option(ClientSettings& settings, const CommandArgs& args) {
    settings.bandwith_option = args.int_at(0);
    return UiValue(settings.bandwith_option);
}

UiValue cmd_set_logging_events(ClientSettings& settings, const CommandArgs& args) {
    const bridge::UiValue& toggles = args[0];
    // The loop runs over the settings' own toggles, not over the page's array, so every toggle is
    // written once whatever the array's length.
    for (std::size_t i = 0; i < settings.event_toggles.size(); ++i) {
        config::write_shared(settings.event_toggles[i], toggles.at_index(i).read_bool());
    }
    return UiValue(true);
}

UiValue cmd_set_default_client_check(ClientSettings& settings, const CommandArgs& args) {
    settings.default_client_check = args.bool_at(0);
    return UiValue(true);
}

// The one array argument holds the saved values by position: totals at 0 and 1, folders at 2 to 4,
// flags at 5 and 7 to 9, bandwidth at 10, window at 11 to 14 plus 25, event toggles at 15 to 22,
// tray flags at 23 and 24; index 6 is not read.
UiValue cmd_set_resumed_settings(CommandContext& ctx, const CommandArgs& args) {
    const CommandArgs saved(args.array_at(0));
    ctx.state.resumed_uploaded_bytes = read_byte_total(saved[0]);
    ctx.state.resumed_downloaded_bytes = read_byte_total(saved[1]);
    // The totals always land in the host state; the torrent services also get them, as
    // carried-over amounts, when they exist.
    if (ctx.torrents != nullptr) {
        ctx.torrents->totals.set_carried_over(ctx.state.resumed_uploaded_bytes,
                                              ctx.state.resumed_downloaded_bytes);
    }
    {
        // All three folders change under one lock, so a reader holding the lock sees either the
        // old set or the new set. The fallbacks are the record folder, the default download
        // folder, and an empty value for the completed folder.
        const std::lock_guard lock(*ctx.paths.folders_lock);
        ctx.paths.user_record_folder =
            existing_or(text_or_empty(saved[2]), ctx.paths.record_folder);
        ctx.paths.user_download_folder =
            existing_or(text_or_empty(saved[3]), ctx.paths.default_download_folder);
        ctx.paths.completed_downloads_folder = existing_or(text_or_empty(saved[4]), {});
    }
    ctx.settings.default_client_check = saved.bool_at(5);
    ctx.settings.show_tray = saved.bool_at(7);
    config::write_shared(ctx.settings.auto_stop, saved.bool_at(8));
    config::write_shared(ctx.settings.auto_start, saved.bool_at(9));
    ctx.settings.bandwith_option = saved.int_at(10);
    ctx.state.window_placement = {saved.int_at(11), saved.int_at(12), saved.int_at(13),
                                  saved.int_at(14), saved.bool_at(25)};
    // Toggles 0 to 7 come from indices 15 to 22; the fixed count of 8 needs event_toggles to have
    // at least 8 entries.
    for (std::size_t i = 0; i < 8; ++i) {
        config::write_shared(ctx.settings.event_toggles[i], saved.bool_at(15 + i));
    }
    ctx.settings.tray_minimize = saved.bool_at(23);
    ctx.settings.close_tray = saved.bool_at(24);
    return UiValue(true);
}

}  // namespace velmora::host
